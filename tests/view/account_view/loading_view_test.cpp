// The loading screen's start-up decision against the development backend: the version query, the
// comparison of the installed files, the session restore, and the retry dialog.

#include "dorvel/view/loading_view/loading_view.h"
#include "dorvel/global/store/global_store.h"
#include "dorvel/session/session_store.h"
#include "dorvel/utils/analytics.h"
#include "dorvel/utils/paths.h"
#include "dorvel/view/account_view/account_store.h"
#include "dorvel/widgets/buttons.h"
#include "korvan/src/gateway.pb.h"
#include "tests/support/test_servers.h"
#include "tests/update/update_test_support.h"
#include "tests/view/account_view/backend_fixture.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QTest>

#include <map>
#include <memory>
#include <string>

namespace {

using dorvel::Current;
using dorvel::LoadingView;
using vellix::test::await;
using vellix::test::waitUntil;

// Nothing to install: every component absent from the manifest.
GetDesktopVersionReply upToDate() {
  using dorvel::update::test::absent;
  return dorvel::update::test::manifestReply(absent(), absent(), absent(), absent());
}

// A studio file that is not installed.
GetDesktopVersionReply studioOutdated() {
  // Starts from the empty manifest, so the studio component is the one possible reason for an
  // update.
  GetDesktopVersionReply reply = upToDate();
  *reply.mutable_studiobitsversioninfo() =
      dorvel::update::test::component({dorvel::update::test::fileEntry({"VellixStudio"}, "studio 2\n")});
  return reply;
}

// The analytics events the program sent, by name with their parameters; one collector for the
// suite, as the sender keeps the address it started with. It stops after the suite's last test:
// left running, its server would still be parsing a late event while the program's statics are
// destroyed at exit.
class AnalyticsCollector {
 public:
  static AnalyticsCollector& instance() {
    // The constructor is private, which rules out std::make_unique here. A call after stop() would
    // build a new collector.
    if (!running()) running().reset(new AnalyticsCollector);
    return *running();
  }
  static void stop() { running().reset(); }
  // The "login_status" of every "desktop_launch" sent so far.
  std::vector<std::string> desktopLaunches() const {
    // Keeps the order in which the requests arrived, so callers can remember a size and look at
    // the entries after it.
    std::vector<std::string> statuses;
    for (const auto& request : server_.requests()) {
      const auto name = request.parameters.find("en");
      if (name == request.parameters.end() || name->second != "desktop_launch") continue;
      const auto status = request.parameters.find("ep.login_status");
      // A launch without a status is kept as an empty string, so the number of entries still
      // equals the number of launches.
      statuses.push_back(status == request.parameters.end() ? "" : status->second);
    }
    return statuses;
  }

 private:
  AnalyticsCollector()
      : server_(true), host_("VELLIX_ANALYTICS_HOST", server_.hostAndPort()), ca_("VELLIX_CA_FILE", server_.caFile()) {
    // The members are built before this body runs, so both variables already point at the
    // recording server when the sender reads its settings.
    dorvel::GAEvent::initialize(std::nullopt);
  }
  // Returns the holder itself by reference, so that instance() can fill it and stop() can empty
  // it. The static inside the function is created on first use.
  static std::unique_ptr<AnalyticsCollector>& running() {
    static std::unique_ptr<AnalyticsCollector> collector;
    return collector;
  }
  // Must stay the first member: host_ and ca_ are initialized from its address and certificate
  // file, and members are built in declaration order.
  vellix::test::RecordingServer server_;
  vellix::test::ScopedVariable host_;
  vellix::test::ScopedVariable ca_;
};

class LoadingViewTest : public vellix::test::BackendFixture {
 protected:
  static void TearDownTestSuite() { AnalyticsCollector::stop(); }
  void SetUp() override {
    // Comes before the backend is set up, so the analytics address is in place before the case can
    // send an event.
    AnalyticsCollector::instance();
    BackendFixture::SetUp();
    app().globalStore().switchTo(Current::loading);
  }
  void TearDown() override {
    // The screen goes first, because it was given the stores and the session scope by the
    // application object. The stored session is removed so that the next case doesn't start with
    // somebody remembered.
    view_.reset();
    dorvel::session::removeSession();
    app().globalStore().setUpdateFilesManager(nullptr);
    BackendFixture::TearDown();
  }

  // Creating and showing the screen sets the version query going without a further call, so a case
  // has to script the gateway before it calls this.
  LoadingView& start() {
    view_ = std::make_unique<LoadingView>(app().globalStore(), app().mainPageStore(), app().userSession().scope());
    view_->show();
    return *view_;
  }

  // Signs ann in with "Remember me" and signs the process out again, leaving her stored session.
  void rememberAnn() {
    // Has to be on before the login, which is when the session is stored. It is turned off
    // afterwards so that just the stored session is left of it.
    app().accountStore().setRememberMe(true);
    ASSERT_EQ(await(app().accountStore().onLogin({{"email", "ann@example.test"}, {"password", "vellix-dev-ann"}})),
              dorvel::account::LoginError::non);
    app().accountStore().setRememberMe(false);
    // Closes the signed-in scope, then clears the token and the user, as if the program had just
    // been started. The last assertion makes sure the stored session survived all this; without it
    // the session cases would test nothing.
    app().userSession().scope().close();
    app().globalStore().setAccessToken(std::nullopt);
    app().globalStore().setCurrentUser(User{});
    app().globalStore().switchTo(Current::loading);
    ASSERT_TRUE(dorvel::session::recoverSession());
  }

  // Searches from the top-level window, since the dialog need not be a child of the screen. Gives
  // null while no dialog is open, which the waits below rely on.
  QWidget* retryAlert() const { return view_->window()->findChild<QWidget*>("retryAlert"); }

  std::unique_ptr<LoadingView> view_;
};

TEST_F(LoadingViewTest, TheProgressLineCountsFromZeroToTheInstalledFiles) {
  // The last field holds the answer back until release() is called. It is not called here, so the
  // screen stays at its starting count of 0.
  gateway_->script("GetDesktopVersion", vellix::devbackend::Script{std::nullopt, std::nullopt, {}, true});
  LoadingView& view = start();
  auto* line = view.findChild<QLabel*>("loadingProgress");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->text(), QString("Building the VELLIX universe... 0/%1").arg(view.totalFiles()));
  EXPECT_EQ(view.loadingProgress(), 0);
}

TEST_F(LoadingViewTest, ANetworkFailureShowsTheErrorDialogAndRetryQueriesAgain) {
  // The scripted failure is not used up by one call: the first retry below meets it again.
  gateway_->script("GetDesktopVersion",
                   vellix::devbackend::Script{grpc::Status(grpc::StatusCode::UNAVAILABLE, "down"), std::nullopt});
  start();
  ASSERT_TRUE(waitUntil([&] { return retryAlert() != nullptr; }));
  QStringList texts;
  for (const QLabel* label : retryAlert()->findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.contains("Initialization Error")) << texts.join("|").toStdString();

  // Still down: the dialog closes and opens anew.
  QPointer<QWidget> first = retryAlert();
  QTest::mouseClick(first->findChild<QWidget*>("retryButton"), Qt::LeftButton);
  // The QPointer turns null once the old dialog is destroyed. Asking for that as well as for a
  // dialog keeps the old one from being taken for the new one.
  ASSERT_TRUE(waitUntil([&] { return first.isNull() && retryAlert() != nullptr; }));
  EXPECT_EQ(gateway_->calls("GetDesktopVersion").size(), 2u);

  // The network is back: nothing to update and nobody remembered, so the login screen.
  gateway_->scriptReply("GetDesktopVersion", upToDate());
  QTest::mouseClick(retryAlert()->findChild<QWidget*>("retryButton"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([this] { return app().globalStore().current() == Current::account; }));
  EXPECT_EQ(retryAlert(), nullptr);
  // One query from the start and one from each of the two retries make 3.
  EXPECT_EQ(gateway_->calls("GetDesktopVersion").size(), 3u);
}

TEST_F(LoadingViewTest, AnOutdatedInstallGoesToTheUpdateScreenWithoutCheckingTheSession) {
  // Leaves a valid session behind, so that the absence of a CheckToken call shows the update was
  // decided first, and not that there was nothing to check.
  rememberAnn();
  gateway_->scriptReply("GetDesktopVersion", studioOutdated());
  start();
  ASSERT_TRUE(waitUntil([this] { return app().globalStore().current() == Current::update; }));
  ASSERT_NE(app().globalStore().updateFilesManager(), nullptr);
  EXPECT_TRUE(app().globalStore().updateFilesManager()->needUpdate());
  EXPECT_TRUE(gateway_->calls("CheckToken").empty());
}

TEST_F(LoadingViewTest, AValidSessionShowsMainOnceTheUserIsFetchedAndReportsTheLaunchAfterTheGreeting) {
  rememberAnn();
  // The collector is shared by the whole suite, so launches of earlier cases may be in it. Only
  // growth beyond this number counts as this case's launch.
  const std::size_t launchesBefore = AnalyticsCollector::instance().desktopLaunches().size();
  gateway_->scriptReply("GetDesktopVersion", upToDate());
  gateway_->script("GetUser", vellix::devbackend::Script{std::nullopt, std::nullopt, {}, true});
  start();
  ASSERT_TRUE(waitUntil([&] { return gateway_->calls("GetUser").size() == 1; }));
  vellix::test::pumpFor(std::chrono::milliseconds(50));
  EXPECT_EQ(app().globalStore().current(), Current::loading) << "main waits for the user";
  // Clearing the script first keeps later GetUser calls from being held; the release then lets a
  // waiting one go.
  gateway_->clearScripts();
  gateway_->release("GetUser");
  ASSERT_TRUE(waitUntil([this] { return app().globalStore().current() == Current::main; }));
  EXPECT_EQ(app().globalStore().currentUser().id(), "u-ann");
  ASSERT_TRUE(waitUntil([&] { return AnalyticsCollector::instance().desktopLaunches().size() > launchesBefore; }));
  EXPECT_EQ(AnalyticsCollector::instance().desktopLaunches().back(), "true");
  EXPECT_EQ(chat_->openStreams("u-ann"), 1u) << "the launch is reported once the chat has greeted";
}

TEST_F(LoadingViewTest, WithoutTheGreetingMainShowsAndNoSignedInLaunchIsReported) {
  rememberAnn();
  const std::size_t launchesBefore = AnalyticsCollector::instance().desktopLaunches().size();
  // Has to follow rememberAnn(), whose own sign-in needs the chat's greeting to succeed.
  withholdGreeting();
  gateway_->scriptReply("GetDesktopVersion", upToDate());
  start();
  // A restored session reaches main without the greeting, unlike a sign-in from the login screen,
  // which is rolled back.
  ASSERT_TRUE(waitUntil([this] { return app().globalStore().current() == Current::main; }));
  // Past the greeting's bound (1.5 s in these tests), with room for the event to travel.
  vellix::test::pumpFor(std::chrono::milliseconds(2500));
  // Looks just at launches added since the start of the case. One with another status would pass;
  // a "true" would not.
  for (std::size_t i = launchesBefore; i < AnalyticsCollector::instance().desktopLaunches().size(); ++i) {
    EXPECT_NE(AnalyticsCollector::instance().desktopLaunches()[i], "true");
  }
}

TEST_F(LoadingViewTest, ATokenTheGatewayCallsInvalidIsRemovedAndTheLoginScreenShows) {
  // Stores a token directly, without a sign-in, so the gateway has no user for it. CheckToken is
  // then asked once and the user is not fetched.
  ASSERT_TRUE(dorvel::session::persistSession("u-ann", "no-such-token"));
  gateway_->scriptReply("GetDesktopVersion", upToDate());
  start();
  ASSERT_TRUE(waitUntil([this] { return app().globalStore().current() == Current::account; }));
  EXPECT_EQ(gateway_->calls("CheckToken").size(), 1u);
  EXPECT_TRUE(gateway_->calls("GetUser").empty());
  // Recovery fails because the refused session was deleted, so the next start would not try the
  // same token again.
  EXPECT_FALSE(dorvel::session::recoverSession());
}

TEST_F(LoadingViewTest, AnAnswerAfterTheScreenIsGoneTouchesNothing) {
  gateway_->script("GetDesktopVersion", vellix::devbackend::Script{std::nullopt, std::nullopt, {}, true});
  start();
  // The request must have reached the gateway before the screen is destroyed, or there would be no
  // held answer to release.
  ASSERT_TRUE(waitUntil([&] { return gateway_->calls("GetDesktopVersion").size() == 1; }));
  view_.reset();
  gateway_->release("GetDesktopVersion");
  // Gives the late answer time to arrive and run its continuation. With an up-to-date manifest or
  // a failure the page or a dialog would otherwise have changed too late to be noticed.
  vellix::test::pumpFor(std::chrono::milliseconds(300));
  EXPECT_EQ(app().globalStore().current(), Current::loading);
}

TEST_F(LoadingViewTest, RetryAfterAFailedComparisonCountsTheFilesFromZeroAgain) {
  // Two installed studio files are compared, then the launcher's folder cannot be made.
  using dorvel::update::test::fileEntry;
  std::filesystem::create_directories(dorvel::paths::studioDirectory());
  vellix::test::writeFile(dorvel::paths::studioDirectory() / "VellixStudio", "studio 1\n");
  vellix::test::writeFile(dorvel::paths::studioDirectory() / "data.pak", "data\n");
  // A plain file at the folder's path makes creating the folder fail, which turns the comparison
  // into an error after files have been counted.
  vellix::test::writeFile(dorvel::paths::launcherDirectory(), "not a folder");
  GetDesktopVersionReply reply = upToDate();
  *reply.mutable_studiobitsversioninfo() =
      dorvel::update::test::component({fileEntry({"VellixStudio"}, "studio 1\n"), fileEntry({"data.pak"}, "data\n")});
  gateway_->scriptReply("GetDesktopVersion", reply);
  LoadingView& view = start();
  ASSERT_TRUE(waitUntil([&] { return retryAlert() != nullptr; }));
  // Lets counter updates that are still queued arrive, so that the number read next is the final
  // one of this run.
  vellix::test::pumpFor(std::chrono::milliseconds(50));
  // Taken from the first run rather than written as a constant. If it is 2, a retry that kept the
  // old count would end at 4 and fail the comparison below.
  const int examined = view.loadingProgress();
  ASSERT_GT(examined, 0);

  // Retries twice, so a count that is reset just once would also be found.
  for (int attempt = 0; attempt < 2; ++attempt) {
    QPointer<QWidget> shown = retryAlert();
    QTest::mouseClick(shown->findChild<QWidget*>("retryButton"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return shown.isNull() && retryAlert() != nullptr; }));
    vellix::test::pumpFor(std::chrono::milliseconds(50));
    // The run before the loop was the first, so the message numbers these as attempts 2 and 3.
    EXPECT_EQ(view.loadingProgress(), examined) << "attempt " << attempt + 2;
    EXPECT_EQ(view.findChild<QLabel*>("loadingProgress")->text(),
              QString("Building the VELLIX universe... %1/%2").arg(examined).arg(view.totalFiles()));
  }
}

TEST_F(LoadingViewTest, ShowsTheLogoTextPictureFromTheAssets) {
  const std::filesystem::path images = std::filesystem::path(VELLIX_SOURCE_ASSETS) / "images";
  std::filesystem::create_directories(home_.root() / "resources" / "assets" / "images");
  // Copies into the folder that VELLIX_ASSETS_DIR leads to, before start() creates the screen that
  // shows the picture.
  std::filesystem::copy_file(images / "logo_text.png",
                             home_.root() / "resources" / "assets" / "images" / "logo_text.png");
  gateway_->script("GetDesktopVersion", vellix::devbackend::Script{std::nullopt, std::nullopt, {}, true});
  LoadingView& view = start();
  auto* logo = view.findChild<QLabel*>("logoText");
  ASSERT_NE(logo, nullptr);
  const QImage expected(QString::fromStdString((images / "logo_text.png").string()));
  // Two pictures that both failed to load would have equal, empty sizes, so the expected one must
  // be proven to have loaded.
  ASSERT_FALSE(expected.isNull());
  EXPECT_EQ(logo->pixmap().size(), expected.size());
  // An empty text shows that the label holds the picture and not words in its place.
  EXPECT_TRUE(logo->text().isEmpty());
}

}  // namespace
