/*
 * Checks the tutorial page without a real browser: a plain widget takes the browser view's place,
 * and the test plays the browser's part. The page hands its handlers and callbacks to the factory
 * in openPage(), and the tests call these to report that a page is ready, that a load ended or
 * that a link was clicked. In the other direction, the commands the page sends to its view travel
 * over a method channel and are recorded in calls_. These commands arrive while the event loop
 * runs, so tests wait for them, whereas the handlers act at once. openPage() therefore has to come
 * before request() or onLoadEnd_().
 */
#include "dorvel/view/main_view/tutorial_view/tutorial_view.h"
#include "dorvel/utils/configuration.h"
#include "dorvel/view/main_view/choose_template/choose_template.h"
#include "dorvel/view/main_view/mobx/main_page_store.h"
#include "dorvel/widgets/overlay_host.h"
#include "engine/channels/binary_messenger.h"
#include "engine/channels/method_channel.h"
#include "tests/view/main_view/discovery_fixture.h"

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

using namespace dorvel::main_view;
using vellix::test::ScopedVariable;
using vellix::test::waitUntil;

// Receives the links the application opens in the system browser.
class LinkCatcher : public QObject {
  Q_OBJECT
 public:
  std::vector<QUrl> opened;
 public slots:
  // Has to be a slot with this name, since QDesktopServices calls its handler by name through the
  // meta-object. That is also why the class has Q_OBJECT and the generated moc file is included at
  // the end.
  void open(const QUrl& url) { opened.push_back(url); }
};

struct PluginCall {
  std::string method;
  engine::EncodableValue arguments;
};

// The controller made in openPage() sends from the application's end of link_, and the handler set
// in SetUp() listens at the plugins' end.
class TutorialViewTest : public vellix::test::DiscoveryFixture {
 protected:
  void SetUp() override {
    DiscoveryFixture::SetUp();
    engine::MethodChannel("vellix/chromium", link_.plugins())
        .setMethodCallHandler([this](const engine::MethodCall& call, std::unique_ptr<engine::MethodReply> reply) {
          calls_.push_back({call.method, call.arguments});
          // Each command is answered with success, so the page's call completes as if a view had
          // carried it out.
          reply->success(engine::EncodableValue());
        });
    // The file scheme is caught as well, so a link that should be refused would show up in links_
    // instead of opening on the desktop.
    for (const char* scheme : {"https", "http", "file"}) QDesktopServices::setUrlHandler(scheme, &links_, "open");
  }
  void TearDown() override {
    // The handlers are global to the process and point at links_, a member of this fixture, so
    // they must be removed before it is destroyed.
    for (const char* scheme : {"https", "http", "file"}) QDesktopServices::unsetUrlHandler(scheme);
    DiscoveryFixture::TearDown();
  }

  // A page whose browser view is a stand-in that keeps what the page gave it; `created` hands the
  // page a controller on the test's plugin channel.
  TutorialView* openPage(bool created = true) {
    auto* page =
        show(new TutorialView(app().globalStore(), app().mainPageStore(),
                              [this](std::string url, std::vector<std::string> hosts, chromium::PageHandlers handlers,
                                     chromium::ControllerCallback onCreated, std::function<void()> onLoadEnd) {
                                firstUrl_ = url;
                                hosts_ = hosts;
                                handlers_ = std::move(handlers);
                                onCreated_ = std::move(onCreated);
                                onLoadEnd_ = std::move(onLoadEnd);
                                return new QWidget;
                              }));
    // The factory has run by now and stored onCreated_. Passing false for created leaves the page
    // without a controller, as before the view exists.
    if (created) onCreated_(chromium::ChromiumController(link_.application(), 7));
    return page;
  }

  // Calls a handler the way the shown web page would. A handler that returns nothing and one that
  // returns an empty map look the same here, so the tests read an empty result as accepted and a
  // filled one as refused. The method must be one the page registered.
  engine::EncodableMap request(const std::string& method, engine::EncodableMap arguments = {}) {
    auto reply = handlers_.at(method)(arguments);
    return reply.value_or(engine::EncodableMap{});
  }

  std::vector<std::string> methods() const {
    std::vector<std::string> names;
    for (const auto& call : calls_) names.push_back(call.method);
    return names;
  }

  engine::MessengerLink link_;
  std::vector<PluginCall> calls_;
  LinkCatcher links_;
  std::string firstUrl_;
  std::vector<std::string> hosts_;
  chromium::PageHandlers handlers_;
  chromium::ControllerCallback onCreated_;
  std::function<void()> onLoadEnd_;
};

// The first two addresses are checked before the variable is set, because it stays in force until
// the end of the test. The port is part of the address but not of the allowed hosts:
// localhost:47013 gives tutorial-int.localhost. Staging adds -stg to the site's name and
// integration -int, while production and development add nothing.
TEST(TutorialAddressTest, TheSitesFollowTheEnvironmentAndTheSettings) {
  EXPECT_EQ(tutorialVideoAddress("production"), "https://tutorial.vellix.com/desktop/tutorial");
  EXPECT_EQ(tutorialDocsAddress("staging"), "https://docs-stg.vellix.com/?from=desktop");
  ScopedVariable domain("VELLIX_WEBSITE_DOMAIN", "localhost:47013");
  EXPECT_EQ(tutorialVideoAddress("development"), "https://tutorial.localhost:47013/desktop/tutorial");
  EXPECT_EQ(tutorialHosts("integration"), (std::vector<std::string>{"tutorial-int.localhost", "docs-int.localhost"}));
}

TEST_F(TutorialViewTest, TheViewStartsOnTheVideoSiteAndAllowsOnlyTheTwoSites) {
  TutorialView* page = openPage();
  EXPECT_EQ(firstUrl_, tutorialVideoAddress(dorvel::configuration().environment()));
  EXPECT_EQ(hosts_, tutorialHosts(dorvel::configuration().environment()));
  EXPECT_EQ(page->tab(), TutorialView::Tab::video);
  EXPECT_FALSE(page->pageReady());
  EXPECT_TRUE(page->controller().has_value());
}

// The header is 67 px high: the prompt ends 30 px and "Create Space" 19 px above its bottom; the
// divider lies 63 px below its top, across the page body.
TEST_F(TutorialViewTest, ThePromptCreateSpaceAndTheDividerStandWhereTheHeaderPutsThem) {
  TutorialView* page = openPage();
  vellix::test::pumpFor(std::chrono::milliseconds(20));
  // Despite its name it returns the whole rectangle, moved into the page's coordinates so that
  // children at different depths can be compared. A missing child fails the test and gives an
  // empty rectangle instead of a null access.
  const auto top = [page](const char* name) {
    QWidget* child = page->findChild<QWidget*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child == nullptr ? QRect() : QRect(child->mapTo(page, QPoint(0, 0)), child->size());
  };
  // QRect::bottom() is the last row inside the rectangle, top + height - 1, so 1 is added to get
  // the edge. The prompt's edge is then at 37 and the button's at 48, which with its height of 40
  // puts the button's top at 8.
  EXPECT_EQ(top("readyPrompt").bottom() + 1, 67 - 30);
  EXPECT_EQ(top("createSpaceButton").bottom() + 1, 67 - 19);
  EXPECT_EQ(top("createSpaceButton").height(), 40);
  const QRect divider = top("tutorialDivider");
  EXPECT_EQ(divider.top(), 63);
  EXPECT_EQ(divider.height(), 1);
  EXPECT_EQ(divider.left(), 0);
  EXPECT_EQ(divider.width(), page->width());
}

TEST_F(TutorialViewTest, ClickingTheShownTabDoesNothing) {
  TutorialView* page = openPage();
  request("document_ready");
  ASSERT_TRUE(page->pageReady());
  QTest::mouseClick(page->findChild<QWidget*>("videoTab"), Qt::LeftButton);
  // A click handled as a switch would have set this back to false and sent view_change_url, so
  // both are checked, the second after time for a command to arrive.
  EXPECT_TRUE(page->pageReady());
  vellix::test::pumpFor(std::chrono::milliseconds(20));
  EXPECT_TRUE(calls_.empty());
}

TEST_F(TutorialViewTest, AfterATabSwitchTheSpinnerShowsUntilTheNewPageIsReady) {
  TutorialView* page = openPage();
  EXPECT_TRUE(request("document_ready").empty());
  ASSERT_TRUE(page->pageReady());
  QTest::mouseClick(page->findChild<QWidget*>("docsTab"), Qt::LeftButton);
  EXPECT_EQ(page->tab(), TutorialView::Tab::docs);
  // The switch clears the ready state at once, before the view has received the new address, so
  // the old page's report does not count for the new one.
  EXPECT_FALSE(page->pageReady());
  ASSERT_TRUE(waitUntil([&] { return calls_.size() == 1; }));
  EXPECT_EQ(calls_[0].method, "view_change_url");
  const auto& arguments = calls_[0].arguments.get<engine::EncodableMap>();
  EXPECT_EQ(arguments.at(engine::EncodableValue("url")).get<std::string>(),
            tutorialDocsAddress(dorvel::configuration().environment()));
  request("document_ready");
  EXPECT_TRUE(page->pageReady());
}

TEST_F(TutorialViewTest, APageThatLoadedButNeverReportsIsShownAfterTheFallback) {
  // Set before the page opens, so that the short limit is in place whenever the page reads it.
  ScopedVariable bound("VELLIX_TUTORIAL_READY_TIMEOUT_MS", "200");
  TutorialView* page = openPage();
  onLoadEnd_();
  // The end of the load alone does not make the page ready; it only starts the wait for its
  // report.
  EXPECT_FALSE(page->pageReady());
  EXPECT_TRUE(waitUntil([&] { return page->pageReady(); }, std::chrono::seconds(5)));
}

// However long a page takes to load, it gets the whole fallback time after its load ended to report
// ready: the first page, and the page of a tab switched to.
struct LateLoadCase {
  const char* name;
  bool switchTab;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LateLoadCase. Without it a failure would print the row as raw bytes.
void PrintTo(const LateLoadCase& row, std::ostream* out) { *out << row.name; }

class TutorialLateLoadTest : public TutorialViewTest, public ::testing::WithParamInterface<LateLoadCase> {};

TEST_P(TutorialLateLoadTest, TheFallbackCountsFromTheEndOfTheLoad) {
  constexpr auto kBound = std::chrono::milliseconds(300);
  ScopedVariable bound("VELLIX_TUTORIAL_READY_TIMEOUT_MS", std::to_string(kBound.count()));
  TutorialView* page = openPage();
  if (GetParam().switchTab) {
    // The first page reports ready before the switch, so what is measured afterwards belongs to
    // the second page alone.
    request("document_ready");
    QTest::mouseClick(page->findChild<QWidget*>("docsTab"), Qt::LeftButton);
    ASSERT_FALSE(page->pageReady());
  }
  // The load takes twice the fallback time.
  vellix::test::pumpFor(2 * kBound);
  // After 600 ms a limit of 300 ms counted from the opening or from the tab switch would have run
  // out, and the page would already be ready.
  EXPECT_FALSE(page->pageReady());
  QElapsedTimer sinceLoadEnd;
  // Started just before the load ends, so the measured time cannot come out shorter than the
  // page's own wait.
  sinceLoadEnd.start();
  onLoadEnd_();
  ASSERT_TRUE(waitUntil([&] { return page->pageReady(); }, std::chrono::seconds(5)));
  // The toolkit's coarse timers may fire up to 5 % early.
  EXPECT_GE(sinceLoadEnd.elapsed(), kBound.count() * 95 / 100);
}

// The names contain spaces, which GoogleTest does not allow in test names, so the suffix is chosen
// from switchTab.
INSTANTIATE_TEST_SUITE_P(Pages, TutorialLateLoadTest,
                         ::testing::Values(LateLoadCase{"first page", false}, LateLoadCase{"after a tab switch", true}),
                         [](const auto& info) { return info.param.switchTab ? "AfterATabSwitch" : "FirstPage"; });

TEST_F(TutorialViewTest, AnHttpsLinkOpensInTheSystemBrowserAndOthersDoNot) {
  openPage();
  EXPECT_TRUE(request("launch_url_external",
                      {{engine::EncodableValue("url"), engine::EncodableValue("https://www.vellix.com/help")}})
                  .empty());
  ASSERT_EQ(links_.opened.size(), 1u);
  EXPECT_EQ(links_.opened[0], QUrl("https://www.vellix.com/help"));
  const auto refused =
      request("launch_url_external", {{engine::EncodableValue("url"), engine::EncodableValue("file:///etc/passwd")}});
  // The refusal is reported to the web page as a filled answer, and the count below stays at one
  // because nothing was opened.
  EXPECT_FALSE(refused.empty());
  EXPECT_EQ(links_.opened.size(), 1u);
}

TEST_F(TutorialViewTest, CreateSpaceTakesTheViewsInputUntilTheChooserCloses) {
  TutorialView* page = openPage();
  QTest::mouseClick(page->findChild<QWidget*>("createSpaceButton"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return calls_.size() == 1; }));
  EXPECT_EQ(calls_[0].method, "view_set_events_enabled");
  // A reference into calls_: it has to be read before the second command is recorded, since a
  // growing vector may move its elements.
  const auto& off = calls_[0].arguments.get<engine::EncodableMap>();
  EXPECT_FALSE(off.at(engine::EncodableValue("enabled")).get<bool>());
  // The chooser is looked up in the window, not in the page.
  auto* chooser = window_->findChild<ChooseTemplateView*>();
  ASSERT_NE(chooser, nullptr);
  QWidget* close = chooser->findChild<QWidget*>("closeButton");
  ASSERT_NE(close, nullptr);
  QTest::mouseClick(close, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return calls_.size() == 2; }));
  const auto& on = calls_[1].arguments.get<engine::EncodableMap>();
  EXPECT_TRUE(on.at(engine::EncodableValue("enabled")).get<bool>());
}

TEST_F(TutorialViewTest, LeavingBeforeTheCreationAnswersTouchesNothing) {
  signInAsAnn();
  GetTemplateReply templates;
  Template* offered = templates.add_values();
  offered->set_id("t-0");
  offered->set_name("Template 0");
  templates.set_total(1);
  answer("GetTemplates", templates);
  CreateDraftGameReply created;
  created.set_succeed(true);
  created.set_gameid("g-new");
  gateway_->script("CreateDraftGame", vellix::devbackend::Script{std::nullopt, created.SerializeAsString(), {}, true});
  TutorialView* page = openPage();
  QTest::mouseClick(page->findChild<QWidget*>("createSpaceButton"), Qt::LeftButton);
  auto* chooser = window_->findChild<ChooseTemplateView*>();
  ASSERT_NE(chooser, nullptr);
  // The chooser loads its templates first, so there is no card to click until it reaches the grid
  // state.
  ASSERT_TRUE(waitUntil([&] { return chooser->state() == ChooseTemplateView::State::grid; }));
  QTest::mouseClick(chooser->grid()->viewport(), Qt::LeftButton, {}, chooser->grid()->cellRect(0).center());
  QTest::mouseClick(chooser->findChild<QWidget*>("createButton"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return gateway_->calls("CreateDraftGame").size() == 1; }));
  // Only the page is deleted, with the creation still unanswered. In contrast to the templates
  // page, the work goes on without it.
  delete page;
  EXPECT_EQ(gateway_->release("CreateDraftGame"), 1u);
  // The space exists, so the studio is still asked for (and, with none installed here, fails to
  // start); the page that is gone is not asked to minimise its window.
  ASSERT_TRUE(
      waitUntil([&] { return !gateway_->calls("RequestToken").empty() && !app().mainPageStore().studioRunning(); },
                std::chrono::seconds(5)));
  EXPECT_FALSE(window_->isMinimized());
}

TEST_F(TutorialViewTest, WhileTheStudioRunsCreateSpaceOnlyShowsTheToast) {
  TutorialView* page = openPage();
  app().mainPageStore().setStudioRunning(true);
  QTest::mouseClick(page->findChild<QWidget*>("createSpaceButton"), Qt::LeftButton);
  EXPECT_EQ(shownToast(), "Studio is running.");
  EXPECT_EQ(window_->findChild<ChooseTemplateView*>(), nullptr);
  // Gives a wrongly sent view_set_events_enabled time to arrive: with no chooser to close, nothing
  // would give the view its input back.
  vellix::test::pumpFor(std::chrono::milliseconds(20));
  EXPECT_TRUE(calls_.empty());
}

}  // namespace

#include "tutorial_view_test.moc"
