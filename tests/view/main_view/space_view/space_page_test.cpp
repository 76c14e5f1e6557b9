// The space page against the development backend: which cards it shows with which arguments, the
// studio-save rule, the action controls per status, the developer link (kept out of the log),
// backing up over a draft, deleting the space, the main view's end clearing `publishing`, and
// answers that arrive late.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>

#include "dorvel/main/start_up.h"
#include "dorvel/murmel_message/date_format.h"
#include "dorvel/utils/paths.h"
#include "dorvel/utils/zyn/sdk.h"
#include "dorvel/view/main_view/mobx/main_page_store.h"
#include "dorvel/view/main_view/space_view/space_state_card.h"
#include "dorvel/view/main_view/space_view/space_view.h"
#include "dorvel/view/main_view/space_view/unable_publish_alert.h"
#include "dorvel/view/main_view/view/main_view.h"
#include "dorvel/widgets/overlay_host.h"
#include "engine/async/uncaught_error.h"
#include "tests/view/main_view/space_view/space_fixture.h"

namespace {

using namespace dorvel::main_view;
using namespace vellix::test;
using Body = SpaceView::Body;

// Adds nothing to the shared fixture; it gives the tests below a suite name of their own and
// serves as the base of each parameterised suite.
class SpacePageTest : public SpaceScreenTest {};

// `hasDraft` holds one entry per expected card, so its length is also the expected number of
// cards. It can be shorter than `statuses`, since the page makes cards for two versions at most.
struct CardsCase {
  const char* name;
  std::vector<std::string> statuses;
  std::vector<bool> hasDraft;
  bool mainIsPublished;
};

class SpaceCardsTest : public SpacePageTest, public ::testing::WithParamInterface<CardsCase> {};

TEST_P(SpaceCardsTest, CardsForTheFirstTwoVersionsWithTheirArguments) {
  std::vector<Game> versions;
  for (const std::string& status : GetParam().statuses) versions.push_back(version(status));
  SpaceView* page = openPage(versions);
  ASSERT_TRUE(settled(page));
  ASSERT_EQ(page->body(), Body::list);
  const auto cards = page->list()->cards();
  // Fatal on purpose: the loop indexes `hasDraft` by card, so a surplus card would read past its
  // end.
  ASSERT_EQ(cards.size(), GetParam().hasDraft.size());
  for (std::size_t i = 0; i < cards.size(); ++i) {
    SCOPED_TRACE(i);
    // Compares addresses, not contents: a card must hold the page's own version object, and both
    // cards share the first version as their main one. An equal copy would fail here.
    EXPECT_EQ(cards[i]->inputs().version.get(), page->versions()[i].get());
    EXPECT_EQ(cards[i]->inputs().mainVersion.get(), page->versions()[0].get());
    EXPECT_EQ(cards[i]->inputs().hasDraft, GetParam().hasDraft[i]);
    EXPECT_EQ(cards[i]->inputs().mainIsPublished, GetParam().mainIsPublished);
    // The header is 820 px wide in the 1160-px window, and a card reaches 16 px past each of its
    // edges, which makes 852.
    EXPECT_DOUBLE_EQ(cards[i]->inputs().width, 820 + 32);
    EXPECT_DOUBLE_EQ(cards[i]->inputs().height, 100);
  }
  // The page fits the smallest window; it never pushes it wider.
  EXPECT_EQ(window()->width(), 1160);
}

// A draft counts as its own draft, so a lone "DRAFT" expects `hasDraft` true. With three versions,
// the two cards both expect true because the second version is a draft, and the third version gets
// no card.
INSTANTIATE_TEST_SUITE_P(
    Spaces, SpaceCardsTest,
    ::testing::Values(CardsCase{"OnePublished", {"PUBLISHED"}, {false}, true},
                      CardsCase{"OneDraft", {"DRAFT"}, {true}, false},
                      CardsCase{"ThreeVersions", {"PUBLISHED", "DRAFT", "DEPRECATED"}, {true, true}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SpacePageTest, AnEmptySpaceShowsTheTemplatePromptAndANarrowCornerBox) {
  Game empty = version("DRAFT");
  // A version made by the fixture comes with a scene; having none is what makes the page treat the
  // space as empty.
  empty.clear_scenes();
  SpaceView* page = openPage({empty});
  ASSERT_TRUE(settled(page));
  EXPECT_EQ(page->body(), Body::empty);
  EXPECT_TRUE(window()->findChild<EmptyStateView*>());
  QWidget* corner = page->header()->findChild<QWidget*>("cornerBox");
  ASSERT_TRUE(corner);
  EXPECT_EQ(corner->width(), 50);
  QWidget* edit = page->header()->findChild<QWidget*>("editInfoButton");
  // The button is hidden, not removed: it must still be found as a child, and only its visibility
  // changes.
  ASSERT_TRUE(edit);
  EXPECT_FALSE(edit->isVisible());
}

TEST_F(SpacePageTest, FirstLoadReportsThePageAndAFailureShowsReload) {
  // Scripted before the page exists, because the page starts its first load by itself and would
  // otherwise ask before the failure is in place.
  gateway().script("GetGameById", unavailable());
  app().mainPageStore().setSelectedGame(version("DRAFT"));
  auto* page = new SpaceView(app().pageStores());
  window()->layout()->addWidget(page);
  ASSERT_TRUE(settled(page));
  EXPECT_EQ(page->body(), Body::failed);
  // An earlier test's page may report late; this page's report is the failed one.
  EXPECT_TRUE(waitUntil([&] {
    // Searches all the recorded events instead of looking at the last one, so a report from
    // another page, before or after, cannot hide the one expected.
    for (const auto& event : events("page_loaded")) {
      if (event.attributes.at("page_name") == "space_detail" && event.attributes.at("load_success") == "false")
        return true;
    }
    return false;
  }));
}

// A reload needs both conditions at once: the page's space is empty and the notice carries that
// space's id. Every case but the last breaks one of them.
struct StudioSaveCase {
  const char* name;
  bool emptySpace;
  std::string noticeId;
  bool reloads;
};

class StudioSaveTest : public SpacePageTest, public ::testing::WithParamInterface<StudioSaveCase> {};

TEST_P(StudioSaveTest, OnlyASaveOfThisEmptySpaceReloadsWithoutTheLoadingDisplay) {
  Game first = version("DRAFT");
  if (GetParam().emptySpace) first.clear_scenes();
  SpaceView* page = openPage({first});
  ASSERT_TRUE(settled(page));
  // The saved space now has a scene: the studio made one.
  Game saved = version("DRAFT", "Saved Space");
  // Held, so that the page can be examined while the reload is still under way. It is scripted
  // after the page has settled, which leaves the first load untouched.
  gateway().script("GetGameById", held(versionsReply({saved})));
  const std::size_t loads = callsOf("GetGameById");
  // The id is set and cleared again without the event loop running in between, so the page has to
  // take it up at the moment of the notice; reading the notifier later would find it gone.
  dorvel::zyn::gameIdNotifier().setValue(GetParam().noticeId);
  dorvel::zyn::gameIdNotifier().setValue(std::string());
  if (!GetParam().reloads) {
    // That no load happens cannot be waited for, so the loop runs for a fixed time in which an
    // unwanted request would show up in the count.
    pumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(callsOf("GetGameById"), loads);
    return;
  }
  ASSERT_TRUE(waitUntil([&] { return callsOf("GetGameById") == loads + 1; }));
  // The request is out but its answer is held: the page must keep its empty body on screen and
  // must not report that it is loading.
  EXPECT_FALSE(page->isLoading());
  EXPECT_EQ(page->body(), Body::empty);
  // Returns how many held answers were let go; exactly one shows that a single reload was waiting.
  EXPECT_EQ(gateway().release("GetGameById"), 1u);
  ASSERT_TRUE(waitUntil([&] { return page->body() == Body::list; }));
  // The reload also writes the answer to the store, so other views that read the selected game see
  // the new name.
  EXPECT_EQ(app().mainPageStore().selectedGame().name(), "Saved Space");
}

INSTANTIATE_TEST_SUITE_P(Notices, StudioSaveTest,
                         ::testing::Values(StudioSaveCase{"AnotherSpace", true, "g-other", false},
                                           StudioSaveCase{"NotEmpty", false, "g-space", false},
                                           StudioSaveCase{"ResetOnly", true, "", false},
                                           StudioSaveCase{"ThisEmptySpace", true, "g-space", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// `controls` is compared as a whole list, so the order of the controls counts as well as their
// presence.
struct ButtonsCase {
  const char* name;
  std::string status;
  std::vector<QString> controls;
};

class CardButtonsTest : public SpacePageTest, public ::testing::WithParamInterface<ButtonsCase> {};

TEST_P(CardButtonsTest, StatusDecidesTheControls) {
  // Fixes the flag for this test, so that a value set on the machine running it cannot add a copy
  // button to the expected lists.
  vellix::test::ScopedVariable noCopyFlag("VELLIX_DESKTOP_SHOW_GAME_COPY_LINK_BUTTON", std::nullopt);
  SpaceView* page = openPage({version(GetParam().status)});
  ASSERT_TRUE(settled(page));
  ASSERT_EQ(page->list()->cards().size(), 1u);
  SpaceStateCard* card = page->list()->cards()[0];
  EXPECT_EQ(card->controlNames(), GetParam().controls);
  // Checked for every status, in both directions: the hint must exist on a rejected card and must
  // not exist on any other.
  EXPECT_EQ(card->findChild<QWidget*>("rejectedHint") != nullptr, card->status() == SpaceStatus::Rejected);
}

// A status word the client does not know is no error: the card falls back to offering the backup
// alone, just as for a deprecated or rejected version.
INSTANTIATE_TEST_SUITE_P(
    Statuses, CardButtonsTest,
    ::testing::Values(ButtonsCase{"Draft", "DRAFT", {"deleteDraftIcon", "publishControl", "editButton", "shareButton"}},
                      ButtonsCase{"Published", "PUBLISHED", {"removeIcon", "backupButton", "shareButton"}},
                      ButtonsCase{"Deprecated", "DEPRECATED", {"backupButton"}},
                      ButtonsCase{"Rejected", "REJECTED", {"backupButton"}},
                      ButtonsCase{"UnknownWord", "ON_HOLD", {"backupButton"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct CopyFlagCase {
  const char* name;
  const char* value;
  bool shown;
};

class CopyFlagTest : public SpacePageTest, public ::testing::WithParamInterface<CopyFlagCase> {};

TEST_P(CopyFlagTest, OnlyTheExactWordTRUEShowsCopy) {
  vellix::test::ScopedVariable copyFlag("VELLIX_DESKTOP_SHOW_GAME_COPY_LINK_BUTTON", GetParam().value);
  SpaceView* page = openPage({version("DRAFT")});
  ASSERT_TRUE(settled(page));
  const auto names = page->list()->cards()[0]->controlNames();
  // Counts the entries instead of searching for one, so a button added twice fails too.
  EXPECT_EQ(std::count(names.begin(), names.end(), "copyButton"), GetParam().shown ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Values, CopyFlagTest,
                         ::testing::Values(CopyFlagCase{"Upper", "TRUE", true}, CopyFlagCase{"Lower", "true", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SpacePageTest, CopyPutsTheEncodedDeveloperLinkOnTheClipboard) {
  vellix::test::ScopedVariable copyFlag("VELLIX_DESKTOP_SHOW_GAME_COPY_LINK_BUTTON", "TRUE");
  Game draft = version("DRAFT");
  // Put into the link unencoded, this scene name would end the `sceneId` parameter at its
  // ampersand and add a second `token` parameter.
  draft.mutable_scenes(0)->set_name("main&token=x");
  SpaceView* page = openPage({draft});
  ASSERT_TRUE(settled(page));
  SpaceStateCard* card = page->list()->cards()[0];
  // Clears what an earlier test may have copied, so the link read below can only come from this
  // call.
  QApplication::clipboard()->clear();
  card->copyDeveloperLink();
  // The copy ends some time after the call returns, and the toast marks its end. Waiting for any
  // text, then comparing it, makes a failure message show up at once instead of as a timeout.
  ASSERT_TRUE(waitUntil([] { return !toastText().isEmpty(); }));
  ASSERT_EQ(toastText(), "Copy Success!");
  const QString link = QApplication::clipboard()->text();
  EXPECT_TRUE(link.startsWith("vellixstudio://game?id=g-space&uid=u-ann&token=")) << link.toStdString();
  EXPECT_TRUE(link.contains("&sceneId=main%26token%3Dx&pid=")) << link.toStdString();
  // The ampersand becomes %26 and the equals sign %3D, so the scene name adds no further match;
  // unencoded, the count would be 2.
  EXPECT_EQ(link.count("&token="), 1);
  EXPECT_EQ(toastText(), "Copy Success!");
}

TEST_F(SpacePageTest, TheDeveloperLinkAndItsTokenNeverReachTheLog) {
  vellix::test::ScopedVariable copyFlag("VELLIX_DESKTOP_SHOW_GAME_COPY_LINK_BUTTON", "TRUE");
  SpaceView* page = openPage({version("DRAFT")});
  ASSERT_TRUE(settled(page));
  const std::filesystem::path logFile = dorvel::paths::applicationSupportDirectory() / "log.txt";
  // The log file may not exist before the first line is written; that counts as an empty log.
  auto logText = [&] { return std::filesystem::exists(logFile) ? readFile(logFile) : std::string(); };
  // Remembers where the log ends now, so that only what the copy adds is searched. This relies on
  // the file growing only: `substr` throws if the log has become shorter than this.
  const std::size_t logged = logText().size();
  QApplication::clipboard()->clear();
  page->list()->cards()[0]->copyDeveloperLink();
  ASSERT_TRUE(waitUntil([] { return toastText() == "Copy Success!"; }));
  const QUrl link(QApplication::clipboard()->text());
  // Decoded fully, to search the log for the token itself and not for its form inside the link.
  const std::string token = QUrlQuery(link).queryItemValue("token", QUrl::FullyDecoded).toStdString();
  // An empty token would make the last search meaningless, since `find` reports an empty string as
  // found at position 0.
  ASSERT_FALSE(token.empty()) << link.toString().toStdString();
  const std::string written = logText().substr(logged);
  EXPECT_EQ(written.find("vellixstudio://"), std::string::npos) << written;
  EXPECT_EQ(written.find(token), std::string::npos) << written;
}

TEST_F(SpacePageTest, BackupOverAnExistingDraftAsksFirstAndCancelCallsNothing) {
  SpaceView* page = openPage({version("PUBLISHED"), version("DRAFT")});
  ASSERT_TRUE(settled(page));
  // Looks the card up anew at each use, so no pointer to a card is kept while the event loop runs
  // and the page may rebuild its list.
  auto published = [&] { return page->list()->cards()[0]; };
  ASSERT_TRUE(published()->inputs().hasDraft);
  const std::size_t before = callsOf("BackupToDraftGame");
  // Nothing is awaited before the check below: the question has to be open by the time this call
  // returns.
  published()->backupToDraft();
  EXPECT_EQ(dialogs(), std::vector<std::string>{"replaceDraftView"});
  ASSERT_TRUE(press("replaceDraftView", "cancelButton"));
  pumpFor(std::chrono::milliseconds(50));
  EXPECT_EQ(callsOf("BackupToDraftGame"), before);
  EXPECT_TRUE(dialogs().empty());

  // The second half takes the other answer to the same question. The count in `before` still
  // holds, because cancelling has just been shown to call nothing.
  gateway().script("BackupToDraftGame", answer(accepting<BackupToDraftGameReply>()));
  const std::size_t loads = callsOf("GetGameById");
  published()->backupToDraft();
  ASSERT_TRUE(press("replaceDraftView", "replaceButton"));
  ASSERT_TRUE(waitUntil([&] { return callsOf("BackupToDraftGame") == before + 1; }));
  // Success reloads the page through its loading display.
  ASSERT_TRUE(waitUntil([&] { return callsOf("GetGameById") == loads + 1; }));
}

// The publish form's save writes the selected game; the main view keeps the page (and with it the
// card the flow started on) rather than making a new one.
TEST_F(SpacePageTest, PublishFromThePageInTheMainViewGoesOnAfterTheInfoSave) {
  Game draft = version("DRAFT");
  draft.add_defaultfeatured()->set_url("d0");
  draft.add_featured()->set_url("k0");
  draft.add_mobilefeatured()->set_url("m0");
  // The draft comes second, so its card is `cards()[1]` below, while the selected game is the
  // published version.
  gateway().script("GetGameById", answer(versionsReply({version("PUBLISHED"), draft})));
  gateway().script("UpdateGameInfo", answer(accepting<UpdateGameInfoReply>()));
  gateway().script("GetGameItems", answer(accepting<GetGameItemsReply>()));
  gateway().script("PublishDraftGame", answer(accepting<PublishDraftGameReply>()));
  app().mainPageStore().setSelectedGame(version("PUBLISHED"));
  window()->layout()->addWidget(new MainView(
      app().pageStores(), {{PageEnum::space, [stores = app().pageStores()] { return new SpaceView(stores); }}}));
  app().mainPageStore().switchTo(PageEnum::space);
  // Turns null when the page is destroyed, which is how the check further down notices that the
  // main view has replaced it.
  QPointer<SpaceView> page;
  ASSERT_TRUE(waitUntil([&] {
    page = window()->findChild<SpaceView*>();
    return page && !page->isLoading() && page->body() == Body::list;
  }));
  page->list()->cards()[1]->publish();
  ASSERT_TRUE(press("publishSpaceInfoView", "publishButton"));
  // Neither version is mobile ready.
  ASSERT_TRUE(waitUntil([&] { return dialog("mobileReadyAlert") != nullptr; }));
  // Gives a rebuild caused by the store's new selected game time to happen; checked at once, the
  // old page might still be there.
  pumpFor(std::chrono::milliseconds(30));
  EXPECT_TRUE(page) << "the page was made anew";
  ASSERT_TRUE(press("mobileReadyAlert", "publishAnywayButton"));
  ASSERT_TRUE(waitUntil([&] { return dialog("publishConfirmAlert") != nullptr; }));
  const std::size_t published = callsOf("PublishDraftGame");
  ASSERT_TRUE(press("publishConfirmAlert", "confirmButton"));
  // The flow has ended only when the request was sent and `publishing` is false again, so both are
  // awaited together.
  ASSERT_TRUE(
      waitUntil([&] { return callsOf("PublishDraftGame") == published + 1 && !app().mainPageStore().publishing(); }));
}

// Logging out takes the application's main view away; a publish flow still under way ends with it.
TEST_F(SpacePageTest, TheMainViewGoingAwayClearsPublishing) {
  gateway().script("GetGameById", answer(versionsReply({version("DRAFT")})));
  app().mainPageStore().setSelectedGame(version("DRAFT"));
  engine::EngineContext context;
  QPointer<QWidget> main = dorvel::applicationPages(context, app()).main();
  window()->layout()->addWidget(main);
  app().mainPageStore().switchTo(PageEnum::space);
  ASSERT_TRUE(waitUntil([&] {
    auto* page = window()->findChild<SpaceView*>();
    return page && !page->isLoading();
  }));
  // Stands in for a running flow: the flag is set by hand, so nothing but the main view's end can
  // clear it.
  app().mainPageStore().setPublishing(true);
  // The flag is checked right after this with no event loop in between, so the destruction itself
  // has to clear it. It also ends the view before `context`, which it was built with, goes out of
  // scope.
  delete main;
  EXPECT_FALSE(app().mainPageStore().publishing());
}

TEST_F(SpacePageTest, BackupOfTheOnlyPublishedVersionRunsAtOnce) {
  SpaceView* page = openPage({version("PUBLISHED")});
  ASSERT_TRUE(settled(page));
  // Makes the request fail, so that one test covers both the missing question and the message
  // shown after a failure.
  gateway().script("BackupToDraftGame", unavailable());
  const std::size_t before = callsOf("BackupToDraftGame");
  page->list()->cards()[0]->backupToDraft();
  EXPECT_TRUE(dialogs().empty());
  ASSERT_TRUE(waitUntil([&] { return callsOf("BackupToDraftGame") == before + 1; }));
  ASSERT_TRUE(waitUntil([] { return toastText() == "Backup to draft failed, please retry."; }));
}

TEST_F(SpacePageTest, DeleteSpaceClosesTheMenuFirstAndAFailureLeavesThePage) {
  SpaceView* page = openPage({version("DRAFT")});
  ASSERT_TRUE(settled(page));
  page->toggleMenu();
  ASSERT_TRUE(page->menu());
  page->pressDeleteSpace();
  // The menu must be gone when the call returns, so it never stands beside the dialog that the
  // same press opens.
  EXPECT_FALSE(page->menu());
  ASSERT_TRUE(dialog("deleteProjectAlert"));
  gateway().script("DeleteGame", unavailable());
  ASSERT_TRUE(press("deleteProjectAlert", "deleteButton"));
  ASSERT_TRUE(waitUntil([] { return toastText() == "Delete game failed, please retry."; }));
  EXPECT_EQ(app().mainPageStore().page(), PageEnum::mySpace);  // unchanged: the test never switched
}

// Whether the "Delete Space" menu is shown over `window`.
bool deleteMenuShown(QWidget* window) {
  auto* host = dorvel::widgets::OverlayHost::find(window);
  // A window without an overlay host has nothing laid over it, so no menu is shown.
  if (!host) return false;
  const auto menus = host->entries(dorvel::widgets::OverlayLayer::menus);
  return std::any_of(menus.begin(), menus.end(),
                     [](QWidget* menu) { return menu->objectName() == "deleteSpaceMenu" && menu->isVisible(); });
}

// Makes `window` the active one and waits for it.
bool activate(QWidget* window) {
  QApplication::setActiveWindow(window);
  // Activation may take effect only after events have been handled, so the loop runs until Qt
  // reports this window as the active one.
  return waitUntil([&] { return QApplication::activeWindow() == window; });
}

TEST_F(SpacePageTest, TheThreeDotsOpenAndCloseTheMenuAndItsEntryStillActs) {
  SpaceView* page = openPage({version("PUBLISHED")});
  ASSERT_TRUE(settled(page));
  // Keyboard focus exists only in the active window, and the menu lives by the focus, so without
  // this it could close by itself.
  ASSERT_TRUE(activate(window()));
  auto* dots = page->findChild<QWidget*>("ellipseButton");
  ASSERT_TRUE(dots);
  click(dots);
  ASSERT_TRUE(deleteMenuShown(window()));
  click(dots);
  EXPECT_FALSE(deleteMenuShown(window())) << "a second click closes it";
  click(dots);
  ASSERT_TRUE(deleteMenuShown(window()));
  // Clicking the entry must do both things, close the menu and open the dialog; if the menu
  // vanished before the click was handled, no dialog would appear.
  click(page->menu());
  EXPECT_FALSE(deleteMenuShown(window()));
  EXPECT_TRUE(dialog("deleteProjectAlert"));
}

struct MenuLeftCase {
  const char* name;
  // Takes the focus away from the open menu; `other` is a second window, not yet shown.
  std::function<void(SpaceView* page, QWidget* window, QWidget* other)> leave;
};
// GoogleTest finds this by the argument's type, so it has to stay in the same namespace; failures
// then print the name instead of the struct's bytes.
void PrintTo(const MenuLeftCase& each, std::ostream* out) { *out << each.name; }

class DeleteMenuTest : public SpacePageTest, public ::testing::WithParamInterface<MenuLeftCase> {};

// The menu stays only while the three dots hold the focus.
TEST_P(DeleteMenuTest, TheMenuGoesWhenTheFocusLeavesIt) {
  gateway().script("GetGameById", answer(versionsReply({version("PUBLISHED"), version("DRAFT")})));
  app().mainPageStore().setSelectedGame(version("PUBLISHED"));
  engine::EngineContext context;
  QPointer<QWidget> main = dorvel::applicationPages(context, app()).main();
  window()->layout()->addWidget(main);
  app().mainPageStore().switchTo(PageEnum::space);
  SpaceView* page = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    page = window()->findChild<SpaceView*>();
    // Waits for visibility too, as the clicks below need a page that is on the screen.
    return page && !page->isLoading() && page->isVisible();
  }));
  ASSERT_TRUE(activate(window()));
  click(page->findChild<QWidget*>("ellipseButton"));
  ASSERT_TRUE(deleteMenuShown(window()));
  QWidget other;
  other.resize(200, 100);
  GetParam().leave(page, window(), &other);
  // A change of focus or of the active window can arrive through the event loop, so the menu's end
  // is awaited rather than checked at once.
  EXPECT_TRUE(waitUntil([&] { return !deleteMenuShown(window()); }));
  // The test's window belongs to the fixture and outlives `context`, a local here, so the view is
  // ended first instead of being left to the window.
  delete main;
}

INSTANTIATE_TEST_SUITE_P(
    Ways, DeleteMenuTest,
    ::testing::Values(
        MenuLeftCase{"AClickOnThePage",
                     [](SpaceView* page, QWidget*, QWidget*) { click(page->findChild<QWidget*>("spaceStateTitle")); }},
        MenuLeftCase{"AClickOnTheNavigation",
                     [](SpaceView* page, QWidget*, QWidget*) { click(page->findChild<QWidget*>("versionLine")); }},
        MenuLeftCase{"ADialogOpening", [](SpaceView* page, QWidget*, QWidget*) { showUnablePublishAlert(page); }},
        MenuLeftCase{"AnotherWindowActivated",
                     [](SpaceView*, QWidget*, QWidget* other) {
                       other->show();
                       ASSERT_TRUE(activate(other));
                     }},
        MenuLeftCase{"LeavingThePage",
                     [](SpaceView* page, QWidget*, QWidget*) { click(page->findChild<QWidget*>("backButton")); }}),
    vellix::test::CaseName());

TEST_F(SpacePageTest, OnlyTheLatestLoadIsApplied) {
  SpaceView* page = openPage({version("DRAFT")});
  ASSERT_TRUE(settled(page));
  gateway().script("GetGameById", held(versionsReply({version("PUBLISHED", "Older")})));
  const std::size_t loads = callsOf("GetGameById");
  // Not awaited: its answer is held until the end of the test, so waiting here would never finish.
  engine::async::fireAndForget(page->reload());
  // Makes sure the first request has taken the held script before the next line replaces it;
  // otherwise the two loads could get each other's answers.
  ASSERT_TRUE(waitUntil([&] { return callsOf("GetGameById") == loads + 1; }));
  gateway().script("GetGameById", answer(versionsReply({version("DRAFT", "Newest")})));
  await(page->reload());
  EXPECT_EQ(page->versions().front()->name(), "Newest");
  // The older answer, released now, is dropped.
  EXPECT_EQ(gateway().release("GetGameById"), 1u);
  pumpFor(std::chrono::milliseconds(100));
  EXPECT_EQ(page->versions().front()->name(), "Newest");
}

TEST_F(SpacePageTest, AnAnswerArrivingAfterThePageIsGoneTouchesNothing) {
  gateway().script("GetGameById", held(versionsReply({version("DRAFT")})));
  app().mainPageStore().setSelectedGame(version("DRAFT"));
  auto* page = new SpaceView(app().pageStores());
  window()->layout()->addWidget(page);
  ASSERT_TRUE(waitUntil([&] { return callsOf("GetGameById") >= 1; }));
  delete page;
  std::size_t released = 0;
  // The call is counted before its answer is necessarily on hold, so `release` is tried again
  // until it has let go of at least one. The sum keeps a success from an earlier try.
  ASSERT_TRUE(waitUntil([&] { return (released += gateway().release("GetGameById")) >= 1; }));
  pumpFor(std::chrono::milliseconds(100));
  // A finished first load reports `page_loaded`, so the absence of that event shows that the late
  // answer did not carry the load on to its end.
  EXPECT_TRUE(events("page_loaded").empty());
}

// `seconds` and `nanos` go unchanged into the game's timestamp, and may lie far outside what a
// valid one would hold.
struct StampCase {
  const char* name;
  std::int64_t seconds;
  std::int32_t nanos;
  QDateTime shown;  // what the card and the header show
};

class StampTest : public SpacePageTest, public ::testing::WithParamInterface<StampCase> {};

// Times come from the gateway; one past what a date can hold shows the nearest date it can, never
// a wrapped one.
TEST_P(StampTest, TheCardAndTheHeaderShowADateWithinRange) {
  Game game = version("PUBLISHED");
  game.mutable_updatedtime()->set_seconds(GetParam().seconds);
  game.mutable_updatedtime()->set_nanos(GetParam().nanos);
  *game.mutable_createdtime() = game.updatedtime();
  SpaceView* page = openPage({game});
  ASSERT_TRUE(settled(page));
  ASSERT_EQ(page->list()->cards().size(), 1u);
  // Formatted by the application's own function, so this test is about which moment is shown and
  // not about how a date is written. Both labels share it because the created time is a copy of
  // the updated one.
  const QString expected = QString::fromStdString(dorvel::dateTimeToUtcFormat(GetParam().shown));
  auto* time = page->list()->cards()[0]->findChild<QLabel*>("time");
  ASSERT_TRUE(time);
  EXPECT_EQ(time->text(), expected);
  auto* created = page->header()->findChild<QLabel*>("createdTime");
  ASSERT_TRUE(created);
  EXPECT_EQ(created->text(), "Created time : " + expected);
}

const QDateTime kLatest(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC);
const QDateTime kEarliest(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);

// The ordinary case gives 1700000000 s plus 500 ms, 1700000000500 ms. In "PastMillisecondRange"
// the seconds still fit 64 bits, but times 1000 they come to 9223372036854776000, just above the
// limit of 9223372036854775807, so a plain multiplication would overflow. "NegativeNanos" is
// -999.999999 ms and is cut towards zero, giving -999 rather than -1000.
INSTANTIATE_TEST_SUITE_P(
    Stamps, StampTest,
    ::testing::Values(
        StampCase{"Ordinary", 1700000000, 500000000, QDateTime::fromMSecsSinceEpoch(1700000000500, Qt::UTC)},
        StampCase{"Largest", std::numeric_limits<std::int64_t>::max(), 999999999, kLatest},
        StampCase{"PastMillisecondRange", std::numeric_limits<std::int64_t>::max() / 1000 + 1, 0, kLatest},
        StampCase{"Smallest", std::numeric_limits<std::int64_t>::min(), 0, kEarliest},
        StampCase{"NegativeNanos", 0, -999999999, QDateTime::fromMSecsSinceEpoch(-999, Qt::UTC)}),
    [](const auto& info) { return std::string(info.param.name); });

// `tail` is the id as it must appear at the end of the link, already percent-encoded.
struct ShareLinkCase {
  const char* name;
  std::string id;
  const char* tail;
};

class ShareLinkTest : public SpacePageTest, public ::testing::WithParamInterface<ShareLinkCase> {};

// The id comes from the gateway; encoded, it can add no path, query or fragment to the link.
TEST_P(ShareLinkTest, ThePublishedSpacesLinkCarriesItsIdAsOneEncodedComponent) {
  Game game = version("PUBLISHED");
  game.set_id(GetParam().id);
  SpaceView* page = openPage({game});
  ASSERT_TRUE(settled(page));
  QApplication::clipboard()->clear();
  page->list()->cards()[0]->share();
  // Read with no wait: for a published space, the link is on the clipboard when `share` returns.
  const QString link = QApplication::clipboard()->text();
  EXPECT_TRUE(link.startsWith("https://www")) << link.toStdString();
  EXPECT_TRUE(link.endsWith(QString("/app/spaces/") + GetParam().tail)) << link.toStdString();
}

// In the second id the slash, question mark and hash become %2F, %3F and %23, while the dots stay.
// The third already looks encoded: its percent sign becomes %25, so "a%2F b" turns into
// "a%252F%20b" and decodes back to the same id, not to one with a slash.
INSTANTIATE_TEST_SUITE_P(Ids, ShareLinkTest,
                         ::testing::Values(ShareLinkCase{"Plain", "g-space", "g-space"},
                                           ShareLinkCase{"PathAndQuery", "../x?y#z", "..%2Fx%3Fy%23z"},
                                           ShareLinkCase{"PercentAndSpace", "a%2F b", "a%252F%20b"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
