// The whole signed-in window against the development backend when its session ends: signed in as
// Ann through the sign-in store, a dialog, menu or popup of the window open, then the account
// signs in elsewhere (the chat service's single-sign-on notice, or its refusal of the stream) or
// Ann logs out. Nothing of the signed-in window may be left over the login screen: after a
// kick-out only the kicked-out dialog, on the application's own window, and once that is confirmed
// the login form takes what is typed.

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "chromium/kit/fake_backend.h"
#include "chromium/plugin/chromium_plugin.h"
#include "chromium/plugin/kit_lifecycle.h"
#include "dorvel/app/main_window.h"
#include "dorvel/main/start_up.h"
#include "dorvel/view/account_view/account_store.h"
#include "dorvel/view/account_view/login_view.h"
#include "dorvel/view/main_view/mobx/main_page_store.h"
#include "dorvel/view/main_view/my_project_view/batch_manage_draft.h"
#include "dorvel/view/main_view/my_project_view/my_project_view.h"
#include "dorvel/view/main_view/my_project_view/project_list_view.h"
#include "dorvel/view/main_view/space_view/checkout_view.h"
#include "dorvel/view/main_view/space_view/mobile_ready_alert.h"
#include "dorvel/view/main_view/space_view/new_screen_shot_card.h"
#include "dorvel/view/main_view/space_view/publish_confirm_alert.h"
#include "dorvel/view/main_view/space_view/space_info_view.h"
#include "dorvel/view/main_view/space_view/space_state_card.h"
#include "dorvel/view/main_view/space_view/space_view.h"
#include "dorvel/view/main_view/space_view/unable_publish_alert.h"
#include "dorvel/view/main_view/tutorial_view/tutorial_view.h"
#include "dorvel/view/main_view/view/nav_left.h"
#include "dorvel/widgets/dialogs.h"
#include "dorvel/widgets/input_boxes.h"
#include "dorvel/widgets/overlay_host.h"
#include "engine/async/async.h"
#include "engine/plugins/plugin_registrar.h"
#include "tests/support/test_support.h"
#include "tests/view/account_view/backend_fixture.h"
#include "tests/widgets/widget_test_support.h"
#include "tools/devbackend/chat/chat_peer.h"
#include "zyn_vellix/src/zyn_binding.h"

namespace {

using namespace std::chrono_literals;
using namespace dorvel::main_view;
using dorvel::account::LoginError;
using dorvel::account::LoginView;
using dorvel::widgets::KickedOutAlert;
using dorvel::widgets::OverlayHost;
using dorvel::widgets::OverlayLayer;
using vellix::test::await;
using vellix::test::moveTo;
using vellix::test::shownModalDialog;
using vellix::test::waitUntil;

enum class Ending { kickOut, logout };

// A popup or a modal dialog of the toolkit: a window of its own, running a loop of its own.
bool toolkitWindowOpen() { return QApplication::activePopupWidget() != nullptr || shownModalDialog() != nullptr; }

class SessionEndTest : public vellix::test::BackendFixture {
 public:
  // The pages and controls the cases open their dialogs from.
  QWidget* window() const { return window_.get(); }
  PageStores stores() { return app().pageStores(); }
  ProjectListView* grid() const {
    auto* page = window_->findChild<MyProjectView*>();
    return page ? page->grid() : nullptr;
  }
  // Hovers the grid's first card of a space with content (which has both icons); answers its cell.
  int hoverFilledCard() const {
    const std::vector<Game>& games = grid()->games();
    for (std::size_t index = 0; index < games.size(); ++index) {
      if (games[index].emptygame()) continue;
      const int cell = static_cast<int>(index) + 1;
      moveTo(grid()->viewport(), grid()->cellRect(cell).center());
      return cell;
    }
    return -1;
  }
  NavLeft* nav() const { return window_->findChild<NavLeft*>("NavLeft"); }
  void click(const char* name) const {
    QWidget* control = window_->findChild<QWidget*>(name);
    ASSERT_TRUE(control) << name;
    QTest::mouseClick(control, Qt::LeftButton);
  }
  void openUserMenu() const {
    click("userBadge");
    ASSERT_TRUE(nav()->userMenuOpen());
  }
  // The page of Ann's Forest, with its published version and its draft.
  SpaceView* openForest() {
    for (const Game& game : grid()->games()) {
      if (game.id() == "g-forest") app().mainPageStore().setSelectedGame(game);
    }
    app().mainPageStore().switchTo(PageEnum::space);
    SpaceView* page = nullptr;
    EXPECT_TRUE(waitUntil([&] {
      page = window_->findChild<SpaceView*>();
      return page && page->isVisible() && page->body() == SpaceView::Body::list;
    }));
    return page;
  }
  SpaceStateCard* card(const std::string& status) {
    SpaceView* page = openForest();
    if (!page) return nullptr;
    for (SpaceStateCard* shown : page->list()->cards()) {
      if (shown->inputs().version->status() == status) return shown;
    }
    return nullptr;
  }
  SpaceInfoView* openSpaceInfo() {
    if (!openForest()) return nullptr;
    click("editInfoButton");
    return window_->findChild<SpaceInfoView*>("editSpaceInfoView");
  }

 protected:
  void SetUp() override {
    BackendFixture::SetUp();
    // The file dialog is libzyn's, shown for real.
    ASSERT_EQ(::zyn::openLibrary(), std::nullopt);
    noFileAnswer_.emplace("VELLIX_TEST_OPEN_FILE_ANSWER", std::nullopt);
    window_ = std::make_unique<QWidget>();
    window_->setObjectName("applicationWindow");
    // The tutorial page's browser on the kit's fake backend, with the plugin as the host registers it.
    ASSERT_EQ(chromium::startKit(kit_, {"Vellix"}), 0);
    registry_ = std::make_unique<engine::PluginRegistry>(link_.plugins(), textures_, window_.get());
    registry_->registerPlugin<chromium::ChromiumPlugin>("ChromiumPlugin");
    context_.messenger = &link_.application();
    context_.textures = &textures_;
    context_.window = window_.get();
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(
        new dorvel::MainWindow(app().globalStore(), app().accountStore(), dorvel::applicationPages(context_, app())));
    window_->resize(600, 500);
    window_->show();
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    app().globalStore().switchTo(dorvel::Current::account);
    ASSERT_TRUE(waitUntil([&] { return login() != nullptr; }));
    const LoginError signedIn =
        await(app().accountStore().onLogin({{"email", "ann@example.test"}, {"password", "vellix-dev-ann"}}));
    ASSERT_EQ(signedIn, LoginError::non);
    token_ = app().globalStore().accessToken().value_or("");
    ASSERT_TRUE(waitUntil([&] {
      auto* page = window_->findChild<MyProjectView*>();
      return page && page->isVisible() && page->body() == MyProjectView::Body::grid;
    }));
  }

  void TearDown() override {
    window_.reset();
    vellix::test::pumpFor(20ms);
    chromium::stopKit(0ms);
    registry_.reset();
    peer_.reset();
    BackendFixture::TearDown();
  }

  // The login page once it is the page shown, or null.
  LoginView* login() const {
    auto* view = window_->findChild<LoginView*>();
    return view && view->isVisible() ? view : nullptr;
  }
  std::vector<QWidget*> entries(OverlayLayer layer) const {
    OverlayHost* host = OverlayHost::find(window_.get());
    return host ? host->entries(layer) : std::vector<QWidget*>{};
  }
  bool overlayOpen() const { return !entries(OverlayLayer::dialogs).empty() || !entries(OverlayLayer::menus).empty(); }

  // The account signs in elsewhere with Ann's token: the service sends this client the notice.
  void signInElsewhere() {
    peer_ = std::make_unique<vellix::devbackend::ChatPeer>(
        murmel::ChatEndpoint{"127.0.0.1", chat_->port(), tls_.caCertificatePem});
    engine::async::fireAndForget(peer_->signIn("u-ann", token_));
  }
  void end(Ending ending) {
    if (ending == Ending::kickOut) {
      signInElsewhere();
    } else {
      engine::async::fireAndForget(app().accountStore().onLogout());
    }
  }

  // Only the kicked-out dialog after a kick-out, nothing at all after a logout.
  void expectOnlyTheNotice(Ending ending) const {
    EXPECT_TRUE(entries(OverlayLayer::menus).empty());
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_EQ(shownModalDialog(), nullptr);
    const std::vector<QWidget*> dialogs = entries(OverlayLayer::dialogs);
    if (ending == Ending::logout) {
      EXPECT_TRUE(dialogs.empty());
      return;
    }
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_NE(dialogs[0]->findChild<KickedOutAlert*>(), nullptr);
  }

  void confirmTheNotice() {
    auto* notice = window_->findChild<KickedOutAlert*>();
    ASSERT_TRUE(notice);
    QTest::mouseClick(notice->findChild<QWidget*>("confirmButton"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return entries(OverlayLayer::dialogs).empty(); }));
  }

  // The e-mail box is what the pointer finds at its place, and it takes what is typed.
  void expectTheLoginFormTakesTyping() {
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    auto* box = login()->findChild<dorvel::widgets::InputBoxBase*>("emailInput");
    ASSERT_TRUE(box);
    // The login page is laid out in the window's new size a moment after it shows.
    QPoint at;
    QWidget* found = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      at = box->mapTo(window_.get(), box->rect().center());
      found = window_->childAt(at);
      return found == box || box->isAncestorOf(found);
    })) << (found ? found->objectName().toStdString() : "nothing");
    QTest::mouseClick(found, Qt::LeftButton, {}, found->mapFrom(window_.get(), at));
    ASSERT_TRUE(waitUntil([&] { return box->hasInputFocus(); }));
    QTest::keyClicks(QApplication::focusWidget(), "bob@example.test");
    EXPECT_EQ(box->field()->shownText(), "bob@example.test");
  }

  std::unique_ptr<QWidget> window_;
  std::optional<vellix::test::ScopedVariable> noFileAnswer_;
  engine::MessengerLink link_;
  engine::TextureRegistry textures_;
  std::shared_ptr<chromium::kit::FakeBackend> kit_ = std::make_shared<chromium::kit::FakeBackend>();
  std::unique_ptr<engine::PluginRegistry> registry_;
  engine::EngineContext context_;
  std::string token_;
  std::unique_ptr<vellix::devbackend::ChatPeer> peer_;
};

struct LeftOverCase {
  const char* name;
  // Opens the dialog, menu or popup on the signed-in window.
  std::function<void(SessionEndTest&)> open;
  // The opening shows a popup or a modal dialog of the toolkit and returns only once it is closed.
  bool ownLoop = false;
};
void PrintTo(const LeftOverCase& each, std::ostream* out) { *out << each.name; }
void PrintTo(Ending ending, std::ostream* out) { *out << (ending == Ending::kickOut ? "kick-out" : "logout"); }

class LeftOverTest : public SessionEndTest, public ::testing::WithParamInterface<std::tuple<LeftOverCase, Ending>> {};

TEST_P(LeftOverTest, TheSessionsEndClosesItAndTheLoginFormTakesTyping) {
  const LeftOverCase& shown = std::get<0>(GetParam());
  const Ending ending = std::get<1>(GetParam());
  bool ended = false;
  if (!shown.ownLoop) {
    shown.open(*this);
    ASSERT_TRUE(waitUntil([&] { return overlayOpen(); })) << "nothing opened";
    end(ending);
    ended = true;
  } else {
    // The session ends while the toolkit's loop runs, as the service's notice would arrive.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      if (ended || !toolkitWindowOpen()) return;
      ended = true;
      end(ending);
    });
    watch.start(10);
    // Should the end leave it open, the test closes it itself rather than hang.
    bool rescued = false;
    QTimer rescue;
    rescue.setSingleShot(true);
    QObject::connect(&rescue, &QTimer::timeout, [&] {
      rescued = toolkitWindowOpen();
      if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
      if (QDialog* dialog = shownModalDialog()) dialog->reject();
    });
    rescue.start(30s);
    shown.open(*this);
    EXPECT_FALSE(rescued) << "it stayed open after the session ended";
  }
  ASSERT_TRUE(ended) << "nothing opened";
  ASSERT_TRUE(waitUntil([&] {
    return login() != nullptr && (ending == Ending::logout || window_->findChild<KickedOutAlert*>() != nullptr);
  }));
  // What the closing queued runs before the look.
  vellix::test::pumpFor(50ms);
  expectOnlyTheNotice(ending);
  if (ending == Ending::kickOut) confirmTheNotice();
  expectTheLoginFormTakesTyping();
}

std::vector<GameAssetItem> unpaidItems() {
  GameAssetItem lantern;
  lantern.set_id("item-lantern");
  lantern.set_name("Lantern");
  lantern.set_price(1.99);
  return {lantern};
}

// A dialog that a step of the publish flow opens on the draft's card.
LeftOverCase onDraft(const char* name, std::function<void(SessionEndTest&, SpaceStateCard*)> open) {
  return {name, [open](SessionEndTest& test) {
            SpaceStateCard* draft = test.card("DRAFT");
            ASSERT_TRUE(draft);
            open(test, draft);
          }};
}

const std::vector<LeftOverCase> kLeftOvers = {
    // My Spaces.
    {"TemplateChooser",
     [](SessionEndTest& test) {
       QTest::mouseClick(test.grid()->viewport(), Qt::LeftButton, {}, test.grid()->cellRect(0).center());
     }},
    {"ManageEmptySpaces", [](SessionEndTest& test) { test.click("manageEmptySpacesButton"); }},
    {"ManageEmptySpacesDeleteQuestion",
     [](SessionEndTest& test) {
       test.click("manageEmptySpacesButton");
       auto* manage = test.window()->findChild<BatchManageDraftView*>();
       ASSERT_TRUE(manage);
       manage->toggle(0);
       test.click("deleteButton");
     }},
    {"EditSpaceInfoOfACard",
     [](SessionEndTest& test) {
       const int cell = test.hoverFilledCard();
       ASSERT_GT(cell, 0);
       QTest::mouseClick(test.grid()->viewport(), Qt::LeftButton, {}, test.grid()->editIconRect(cell).center());
     }},
    {"DeleteSpaceQuestionOfACard",
     [](SessionEndTest& test) {
       const int cell = test.hoverFilledCard();
       ASSERT_GT(cell, 0);
       QTest::mouseClick(test.grid()->viewport(), Qt::LeftButton, {}, test.grid()->deleteIconRect(cell).center());
     }},
    {"LabelOfACardsIcon",
     [](SessionEndTest& test) {
       const int cell = test.hoverFilledCard();
       ASSERT_GT(cell, 0);
       moveTo(test.grid()->viewport(), test.grid()->deleteIconRect(cell).center());
     }},
    {"TooltipOfManageEmptySpaces",
     [](SessionEndTest& test) { test.window()->findChild<QWidget*>("manageEmptySpacesButton")->setFocus(); }},
    // The user menu and what it opens.
    {"UserMenu", [](SessionEndTest& test) { test.openUserMenu(); }},
    {"Feedback",
     [](SessionEndTest& test) {
       test.openUserMenu();
       test.click("feedbackEntry");
     }},
    {"LogoutQuestion",
     [](SessionEndTest& test) {
       test.openUserMenu();
       test.click("logOutEntry");
     }},
    // The space page.
    {"SpaceCornerMenu",
     [](SessionEndTest& test) {
       SpaceView* page = test.openForest();
       ASSERT_TRUE(page);
       page->toggleMenu();
     }},
    {"DeleteSpaceQuestionOfTheCornerMenu",
     [](SessionEndTest& test) {
       SpaceView* page = test.openForest();
       ASSERT_TRUE(page);
       page->toggleMenu();
       page->pressDeleteSpace();
     }},
    {"SpaceInfo", [](SessionEndTest& test) { ASSERT_TRUE(test.openSpaceInfo()); }},
    onDraft("PublishSpaceInfo", [](SessionEndTest&, SpaceStateCard* draft) { draft->publish(); }),
    onDraft("Share", [](SessionEndTest&, SpaceStateCard* draft) { draft->share(); }),
    onDraft("DeleteDraftQuestion", [](SessionEndTest&, SpaceStateCard* draft) { draft->deleteDraft(); }),
    {"RemovePublishedQuestion",
     [](SessionEndTest& test) {
       SpaceStateCard* published = test.card("PUBLISHED");
       ASSERT_TRUE(published);
       published->removePublished();
     }},
    {"ReplaceDraftQuestion",
     [](SessionEndTest& test) {
       SpaceStateCard* published = test.card("PUBLISHED");
       ASSERT_TRUE(published);
       published->backupToDraft();
     }},
    onDraft("Checkout",
            [](SessionEndTest& test, SpaceStateCard* draft) {
              showCheckoutAlert(draft, test.stores(), *draft->inputs().version, true, unpaidItems(), {});
            }),
    onDraft("MobileReadyWarning",
            [](SessionEndTest&, SpaceStateCard* draft) {
              showMobileReadyAlert(
                  draft, [] {}, [] {});
            }),
    onDraft("PublishReplaceQuestion",
            [](SessionEndTest&, SpaceStateCard* draft) {
              showPublishConfirmAlert(
                  draft, *draft->inputs().version, [] {}, [] {});
            }),
    onDraft("UnablePublishNotice", [](SessionEndTest&, SpaceStateCard* draft) { showUnablePublishAlert(draft); }),
    // The toolkit's own windows over a dialog: a text field's menu and the file dialog.
    {"ContextMenuOfATextField",
     [](SessionEndTest& test) {
       SpaceInfoView* info = test.openSpaceInfo();
       ASSERT_TRUE(info);
       QWidget* editor = info->findChild<dorvel::widgets::InputBoxBase*>("nameBox")->field()->editor();
       QContextMenuEvent request(QContextMenuEvent::Mouse, QPoint(5, 5), editor->mapToGlobal(QPoint(5, 5)));
       QApplication::sendEvent(editor, &request);
     },
     true},
    {"FileDialogOfAScreenshot",
     [](SessionEndTest& test) {
       SpaceInfoView* info = test.openSpaceInfo();
       ASSERT_TRUE(info);
       auto* tile = info->findChild<NewScreenShotCard*>("newScreenShotCard");
       ASSERT_TRUE(tile);
       emit tile->clicked();
     },
     true},
};

INSTANTIATE_TEST_SUITE_P(Window, LeftOverTest,
                         ::testing::Combine(::testing::ValuesIn(kLeftOvers),
                                            ::testing::Values(Ending::kickOut, Ending::logout)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == Ending::kickOut ? "KickOut" : "Logout");
                         });

// The tutorial's browser lives in windows of its own that may be the active one; the notice goes
// to the application's window all the same, over the chooser the tutorial opened.
TEST_F(SessionEndTest, AKickOutOverTheTutorialWhileAnotherWindowIsActiveShowsTheNoticeOnTheApplicationsWindow) {
  app().mainPageStore().switchTo(PageEnum::tutorial);
  ASSERT_TRUE(waitUntil([&] {
    auto* page = window_->findChild<TutorialView*>();
    return page && page->isVisible() && page->controller().has_value();
  }));
  click("createSpaceButton");
  ASSERT_TRUE(waitUntil([&] { return !entries(OverlayLayer::dialogs).empty(); }));
  // A window of the browser's, shown and active: the application's window is not.
  QWidget browserWindow;
  browserWindow.setObjectName("browserViewWindow");
  browserWindow.resize(320, 200);
  browserWindow.show();
  browserWindow.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&browserWindow));
  ASSERT_NE(QApplication::activeWindow(), window_.get());

  chat_->kick("u-ann");
  ASSERT_TRUE(waitUntil([&] { return login() != nullptr && window_->findChild<KickedOutAlert*>() != nullptr; }));
  vellix::test::pumpFor(50ms);
  expectOnlyTheNotice(Ending::kickOut);
  EXPECT_EQ(browserWindow.findChild<KickedOutAlert*>(), nullptr);
  EXPECT_EQ(OverlayHost::find(&browserWindow), nullptr);
  confirmTheNotice();
  expectTheLoginFormTakesTyping();
}

}  // namespace
