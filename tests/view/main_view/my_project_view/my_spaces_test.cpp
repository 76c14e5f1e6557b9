// My Spaces against the development backend: the body states, the reloads and "page_loaded",
// the My Spaces tab, creating a space from the tile (also twice in quick succession) and from the
// empty panel with the stand-in studio, deleting a space from its card, and only the latest load
// counting.
#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

#include <QLayout>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>

#include "dorvel/utils/zyn/sdk.h"
#include "dorvel/view/main_view/choose_template/choose_template.h"
#include "dorvel/view/main_view/mobx/main_page_store.h"
#include "dorvel/view/main_view/my_project_view/batch_manage_draft.h"
#include "dorvel/view/main_view/my_project_view/delete_project_alert.h"
#include "dorvel/view/main_view/my_project_view/my_project_view.h"
#include "dorvel/view/main_view/my_project_view/project_list_view.h"
#include "dorvel/view/main_view/view/main_view.h"
#include "dorvel/widgets/buttons.h"
#include "dorvel/widgets/toast.h"
#include "korvan/src/game.pb.h"
#include "korvan/src/template.pb.h"
#include "tests/view/main_view/my_project_view/screen_fixture.h"

namespace {

using namespace dorvel::main_view;
using Body = MyProjectView::Body;
using vellix::devbackend::Script;
using vellix::test::waitUntil;

// Builds a space the way the backend would list it: a DRAFT whose name follows from its id, so
// "g-1" becomes "Space g-1". The empty flag decides whether the page counts it among
// emptySpaces().
Game gameNamed(const std::string& id, bool empty = false) {
  Game game;
  game.set_id(id);
  game.set_name("Space " + id);
  game.set_status("DRAFT");
  game.set_emptygame(empty);
  return game;
}

// Keeps the order of the games, which the tests rely on when they address cards by cell. An empty
// vector gives a reply without values, the answer that leads to the empty panel.
GetGamesReply gamesReply(const std::vector<Game>& games) {
  GetGamesReply reply;
  for (const Game& game : games) *reply.add_values() = game;
  return reply;
}

void click(QWidget* widget, QPoint at) { QTest::mouseClick(widget, Qt::LeftButton, {}, at); }
void click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }

// Delivers the move with sendEvent(), so the handler has run when this returns and the hover state
// can be checked on the next line. The event lives on the stack, which postEvent() would not
// allow.
void moveTo(QWidget* widget, QPoint at) {
  QMouseEvent move(QEvent::MouseMove, QPointF(at), widget->mapToGlobal(QPointF(at)), Qt::NoButton, {}, {});
  QCoreApplication::sendEvent(widget, &move);
}

// Adds the page and the template chooser to the shared screen fixture. Where a test needs a known
// list it scripts GetGames before makePage(); without a script the backend answers from its own
// data, which lets some creation tests find the new draft in the reloaded list.
class MySpacesTest : public vellix::test::ScreenTest {
 protected:
  // The layout makes the window the page's parent, so the page dies with the window in TearDown()
  // and the caller must not delete it. A second call adds another page beside the first; a test
  // with two has to search below the page it means rather than below the window.
  MyProjectView* makePage() {
    auto* page = new MyProjectView(app().pageStores());
    window()->layout()->addWidget(page);
    return page;
  }

  // Asks for isLoading() too, so a page whose load is still open does not count as settled even
  // when its body already matches.
  static bool waitForBody(MyProjectView* page, Body body) {
    return waitUntil([&] { return page->body() == body && !page->isLoading(); });
  }

  // Looks for a visible chooser, as the window may still own one that has been closed, for
  // instance when a second creation follows the first. Null means that none is open.
  ChooseTemplateView* chooser() const {
    for (auto* view : window()->findChildren<ChooseTemplateView*>()) {
      if (view->isVisible()) return view;
    }
    return nullptr;
  }

  // Picks the first template in the open chooser and presses "Create".
  void chooseFirstTemplate() {
    // chooser() is called afresh on each poll and tested for null before its state is read, as the
    // dialog may not be up yet. The click below needs cell 0, hence the wait for the grid.
    ASSERT_TRUE(waitUntil([&] { return chooser() && chooser()->state() == ChooseTemplateView::State::grid; }));
    TemplateGrid* grid = chooser()->grid();
    click(grid->viewport(), grid->cellRect(0).center());
    auto* create = chooser()->findChild<dorvel::widgets::ConfirmButton*>("createButton");
    ASSERT_TRUE(create);
    ASSERT_TRUE(create->isActive());
    click(create);
  }

  // The backend is shared by all cases of the program, so a test can take this count before an
  // action and expect, for example, loads + 1 afterwards.
  std::size_t callsOf(const std::string& method) const { return gateway().calls(method).size(); }
};

TEST_F(MySpacesTest, FirstLoadShowsTheTileAndOneCardPerSpaceAndReportsIt) {
  const std::vector<Game> games = {gameNamed("g-1"), gameNamed("g-2", true), gameNamed("g-3")};
  // The four values are a status, the reply bytes, a delay and whether to hold the answer. Holding
  // it keeps the page in its loading body until release(), so that state can be checked without
  // racing the backend.
  gateway().script("GetGames",
                   Script{std::nullopt, gamesReply(games).SerializeAsString(), std::chrono::milliseconds(0), true});
  MyProjectView* page = makePage();
  EXPECT_EQ(page->body(), Body::loading);
  // release() returns how many held calls it let go. While the request has not arrived there is
  // nothing to free, so it is polled until it has freed exactly one.
  ASSERT_TRUE(waitUntil([&] { return gateway().release("GetGames") == 1; }));
  ASSERT_TRUE(waitForBody(page, Body::grid));
  ASSERT_TRUE(page->grid());
  // Three spaces and the creation tile in cell 0 make four cells.
  EXPECT_EQ(page->grid()->cellCount(), 4);
  EXPECT_EQ(gameIdsOf(page->games()), (std::vector<std::string>{"g-1", "g-2", "g-3"}));
  EXPECT_EQ(gameIdsOf(page->emptySpaces()), (std::vector<std::string>{"g-2"}));
  EXPECT_TRUE(page->manageButton()->isHidden() == false);
  EXPECT_EQ(page->grid()->geometry().columns, 4);
  EXPECT_DOUBLE_EQ(page->grid()->geometry().cardWidth, 190);
  const auto request = gateway().calls("GetGames").back().requestAs<GetGamesArgs>();
  EXPECT_EQ(request.userid(), "u-ann");
  // Events reach the collector through a sender of their own, so they are awaited. The wait is
  // satisfied by one or more; the size check below rules out a second.
  ASSERT_TRUE(waitForEvents("page_loaded", 1));
  const auto loaded = events("page_loaded");
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].attributes.at("page_name"), "my_spaces");
  EXPECT_EQ(loaded[0].attributes.at("load_success"), "true");
}

TEST_F(MySpacesTest, AUserWithoutSpacesSeesTheEmptyPanelAndNoManageButton) {
  gateway().scriptReply("GetGames", gamesReply({}));
  MyProjectView* page = makePage();
  ASSERT_TRUE(waitForBody(page, Body::empty));
  EXPECT_TRUE(window()->findChild<EmptyProjectView*>());
  EXPECT_FALSE(page->manageButton()->isHidden() == false);
}

TEST_F(MySpacesTest, AFailedLoadShowsReloadWhichLoadsAgain) {
  gateway().script("GetGames", failure());
  MyProjectView* page = makePage();
  ASSERT_TRUE(waitForBody(page, Body::failed));
  ASSERT_TRUE(waitForEvents("page_loaded", 1));
  EXPECT_EQ(events("page_loaded")[0].attributes.at("load_success"), "false");
  // Replaces the failing script before the click, and holds the answer so that the change from the
  // failed body to the loading one can be seen.
  gateway().script("GetGames", Script{std::nullopt, gamesReply({gameNamed("g-1")}).SerializeAsString(),
                                      std::chrono::milliseconds(0), true});
  auto* reload = window()->findChild<dorvel::widgets::ReloadButton*>();
  ASSERT_TRUE(reload);
  const std::size_t loads = callsOf("GetGames");
  click(reload);
  ASSERT_TRUE(waitUntil([&] { return callsOf("GetGames") == loads + 1; }));
  EXPECT_EQ(page->body(), Body::loading);
  EXPECT_EQ(gateway().release("GetGames"), 1u);
  ASSERT_TRUE(waitForBody(page, Body::grid));
  ASSERT_TRUE(waitForEvents("page_loaded", 2));
  EXPECT_EQ(events("page_loaded")[1].attributes.at("load_success"), "true");
}

TEST_F(MySpacesTest, AStudioSaveReloadsThroughTheLoadingPanelAndAFailedReloadKeepsTheManageButton) {
  gateway().scriptReply("GetGames", gamesReply({gameNamed("g-1", true)}));
  MyProjectView* page = makePage();
  ASSERT_TRUE(waitForBody(page, Body::grid));
  ASSERT_TRUE(page->manageButton()->isHidden() == false);
  gateway().script("GetGames", Script{grpc::Status(grpc::StatusCode::UNAVAILABLE, "down"), std::nullopt,
                                      std::chrono::milliseconds(0), true});
  const std::size_t before = callsOf("GetGames");
  auto& notifier = dorvel::zyn::saveNotifier();
  // Flips the value instead of setting a fixed one, so it is a change whatever an earlier test
  // left behind.
  notifier.setValue(!notifier.value());
  ASSERT_TRUE(waitUntil([&] { return callsOf("GetGames") == before + 1; }));
  EXPECT_EQ(page->body(), Body::loading);
  EXPECT_EQ(gateway().release("GetGames"), 1u);
  ASSERT_TRUE(waitForBody(page, Body::failed));
  EXPECT_EQ(callsOf("GetGames"), before + 1);
  EXPECT_TRUE(page->manageButton()->isHidden() == false);
  // The failed reload leaves the empty spaces of the last good load in place, so the button that
  // stays visible still has a list behind it.
  EXPECT_EQ(gameIdsOf(page->emptySpaces()), (std::vector<std::string>{"g-1"}));
  ASSERT_TRUE(waitForEvents("page_loaded", 2));
}

TEST_F(MySpacesTest, OnlyTheLatestLoadIsApplied) {
  // The first load answers late with one space; the reload after a studio save answers at once.
  gateway().script("GetGames", Script{std::nullopt, gamesReply({gameNamed("g-old")}).SerializeAsString(),
                                      std::chrono::milliseconds(600)});
  MyProjectView* page = makePage();
  ASSERT_TRUE(waitUntil([&] { return callsOf("GetGames") >= 1; }));
  gateway().scriptReply("GetGames", gamesReply({gameNamed("g-new-1"), gameNamed("g-new-2")}));
  auto& notifier = dorvel::zyn::saveNotifier();
  notifier.setValue(!notifier.value());
  ASSERT_TRUE(waitForBody(page, Body::grid));
  EXPECT_EQ(gameIdsOf(page->games()), (std::vector<std::string>{"g-new-1", "g-new-2"}));
  // 900 ms outlasts the 600 ms delay of the first answer, so g-old has had time to come in.
  // Without this wait the test would pass even if a late reply overwrote the list.
  vellix::test::pumpFor(std::chrono::milliseconds(900));
  EXPECT_EQ(gameIdsOf(page->games()), (std::vector<std::string>{"g-new-1", "g-new-2"}));
  EXPECT_EQ(events("page_loaded").size(), 1u);
}

TEST_F(MySpacesTest, AnEmptySpaceShowsOnlyTheDeleteIcon) {
  gateway().scriptReply("GetGames", gamesReply({gameNamed("g-full"), gameNamed("g-empty", true)}));
  MyProjectView* page = makePage();
  ASSERT_TRUE(waitForBody(page, Body::grid));
  ProjectListView* grid = page->grid();
  // Cell 0 is the creation tile, so the games start at cell 1: g-full is cell 1 and g-empty is
  // cell 2.
  moveTo(grid->viewport(), grid->cellRect(1).center());
  // The hover is asserted before the icon rectangles are read; an empty rectangle then means that
  // the card lacks the icon, not that the move missed the card.
  ASSERT_EQ(grid->hoveredCell(), 1);
  EXPECT_FALSE(grid->deleteIconRect(1).isEmpty());
  EXPECT_FALSE(grid->editIconRect(1).isEmpty());
  moveTo(grid->viewport(), grid->cellRect(2).center());
  ASSERT_EQ(grid->hoveredCell(), 2);
  EXPECT_FALSE(grid->deleteIconRect(2).isEmpty());
  EXPECT_TRUE(grid->editIconRect(2).isEmpty());
  // Hovering the delete icon shows its label, and only one label at a time.
  moveTo(grid->viewport(), grid->deleteIconRect(2).center());
  EXPECT_EQ(grid->hoveredIcon(), ProjectListView::HoverIcon::remove);
  ASSERT_TRUE(grid->floatingLabel());
  EXPECT_EQ(grid->floatingLabel()->accessibleName(), "Delete Space");
  EXPECT_EQ(grid->floatingLabel()->size(), QSize(100, 40));
  moveTo(grid->viewport(), grid->cellRect(2).topLeft() + QPoint(5, 5));
  EXPECT_FALSE(grid->floatingLabel());
}

TEST_F(MySpacesTest, TappingACardOpensItsSpacePage) {
  gateway().scriptReply("GetGames", gamesReply({gameNamed("g-1"), gameNamed("g-2")}));
  MyProjectView* page = makePage();
  ASSERT_TRUE(waitForBody(page, Body::grid));
  ProjectListView* grid = page->grid();
  click(grid->viewport(), grid->cellRect(2).topLeft() + QPoint(10, 10));
  EXPECT_EQ(app().mainPageStore().page(), PageEnum::space);
  EXPECT_EQ(app().mainPageStore().selectedGame().id(), "g-2");
}

TEST_F(MySpacesTest, DeletingASpaceFromItsCardAsksThenDeletesAndReturnsToMySpaces) {
  gateway().scriptReply("GetGames", gamesReply({gameNamed("g-1"), gameNamed("g-2")}));
  MyProjectView* page = makePage();
  ASSERT_TRUE(waitForBody(page, Body::grid));
  ProjectListView* grid = page->grid();
  moveTo(grid->viewport(), grid->cellRect(2).center());
  click(grid->viewport(), grid->deleteIconRect(2).center());
  auto* alert = window()->findChild<DeleteProjectAlert*>();
  ASSERT_TRUE(alert);
  // A refusal keeps the card and says so.
  gateway().script("DeleteGame", failure());
  click(alert->findChild<dorvel::widgets::ConfirmButton*>("deleteButton"));
  ASSERT_TRUE(waitUntil([] { return toastText() == "Delete game failed, please retry."; }));
  EXPECT_EQ(gateway().calls("DeleteGame").back().requestAs<DeleteGameArgs>().id(), "g-2");
  EXPECT_EQ(app().mainPageStore().page(), PageEnum::mySpace);

  // Drops the scripted refusal. The list is scripted again because clearing removes it too, and a
  // later load would otherwise get the backend's own data.
  gateway().clearScripts();
  gateway().scriptReply("GetGames", gamesReply({gameNamed("g-1"), gameNamed("g-2")}));
  DeleteGameReply deleted;
  deleted.set_succeed(true);
  gateway().scriptReply("DeleteGame", deleted);
  // Leaves My Spaces in the store first, so that arriving there again can be put down to the
  // deletion. Without this the wait at the end would be satisfied at once.
  app().mainPageStore().switchTo(PageEnum::play);
  moveTo(grid->viewport(), grid->cellRect(1).center());
  click(grid->viewport(), grid->deleteIconRect(1).center());
  // The alert of the refused attempt can still be a child of the window, so findChild() might
  // return the old one; the visible one is taken instead.
  alert = nullptr;
  for (auto* shown : window()->findChildren<DeleteProjectAlert*>()) {
    if (shown->isVisible()) alert = shown;
  }
  ASSERT_TRUE(alert);
  click(alert->findChild<dorvel::widgets::ConfirmButton*>("deleteButton"));
  ASSERT_TRUE(waitUntil([&] { return app().mainPageStore().page() == PageEnum::mySpace; }));
  EXPECT_EQ(gateway().calls("DeleteGame").back().requestAs<DeleteGameArgs>().id(), "g-1");
}

TEST_F(MySpacesTest, CreatingFromTheTileStartsTheStudioOnTheNewSpaceAfterTheReload) {
  installStudio();
  MyProjectView* page = makePage();
  ASSERT_TRUE(waitForBody(page, Body::grid));
  // Nothing is scripted here, so the ids come from the backend's own data and the new draft can be
  // recognised as an id missing from this list.
  const std::vector<std::string> before = gameIdsOf(page->games());
  const std::size_t loads = callsOf("GetGames");
  ProjectListView* grid = page->grid();
  click(grid->viewport(), grid->cellRect(0).center());
  ASSERT_TRUE(waitForEvents("start_creation", 1));
  EXPECT_EQ(events("start_creation")[0].attributes.at("user_id"), "u-ann");
  chooseFirstTemplate();
  const auto environment = recordedEnvironment();
  ASSERT_FALSE(environment.empty()) << "the studio did not start";
  ASSERT_TRUE(environment.contains("id"));
  EXPECT_EQ(std::count(before.begin(), before.end(), environment.at("id")), 0) << "a new space";
  // The studio's id has to be new to the old list and present in the grid's, which shows that the
  // reload brought in the draft.
  const auto shown = gameIdsOf(page->grid()->games());
  EXPECT_EQ(std::count(shown.begin(), shown.end(), environment.at("id")), 1) << "the grid reloaded the list itself";
  EXPECT_EQ(callsOf("GetGames"), loads + 1);
  EXPECT_FALSE(environment.at("templateId").empty());
  EXPECT_EQ(environment.count("sceneId"), 0u);
  const auto created = events("create_space");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].attributes.at("create_from"), "my_spaces");
  EXPECT_EQ(created[0].attributes.at("template_id"), environment.at("templateId"));
  // The page was not reloaded through its loading panel: one "page_loaded", the first.
  EXPECT_EQ(events("page_loaded").size(), 1u);
}

TEST_F(MySpacesTest, TheStudioStillStartsWhenTheReloadAfterCreationFails) {
  installStudio();
  gateway().scriptReply("GetGames", gamesReply({gameNamed("g-1")}));
  MyProjectView* page = makePage();
  ASSERT_TRUE(waitForBody(page, Body::grid));
  gateway().script("GetGames", failure());
  ProjectListView* grid = page->grid();
  click(grid->viewport(), grid->cellRect(0).center());
  // Taken before the template is chosen, so the measured span covers the choice, the creation and
  // the wait before the start. One second is a lower bound, which a slow machine cannot break.
  const auto started = std::chrono::steady_clock::now();
  chooseFirstTemplate();
  const auto environment = recordedEnvironment();
  ASSERT_FALSE(environment.empty()) << "the studio did not start";
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << "the wait comes first";
  EXPECT_EQ(gameIdsOf(page->grid()->games()), (std::vector<std::string>{"g-1"}));
  EXPECT_NE(environment.at("id"), "g-1");
}

TEST_F(MySpacesTest, CreatingFromTheEmptyPanelReloadsThePageThenStartsTheStudio) {
  installStudio();
  gateway().scriptReply("GetGames", gamesReply({}));
  MyProjectView* page = makePage();
  ASSERT_TRUE(waitForBody(page, Body::empty));
  // Were the scripted empty list kept, the reload after the creation would show the empty panel
  // again and the new draft would not appear.
  gateway().clearScripts();
  click(window()->findChild<dorvel::widgets::ConfirmButton*>("createSpaceButton"));
  chooseFirstTemplate();
  const auto environment = recordedEnvironment();
  ASSERT_FALSE(environment.empty()) << "the studio did not start";
  ASSERT_TRUE(waitForBody(page, Body::grid));
  const auto ids = gameIdsOf(page->games());
  EXPECT_EQ(std::count(ids.begin(), ids.end(), environment.at("id")), 1);
  EXPECT_EQ(environment.count("sceneId"), 0u);
  EXPECT_FALSE(environment.at("templateId").empty());
  // Here the page itself reloads and reports a second load, unlike a creation from the tile, which
  // refreshes the grid alone and sends start_creation.
  ASSERT_TRUE(waitForEvents("page_loaded", 2));
  EXPECT_TRUE(events("start_creation").empty());
}

TEST_F(MySpacesTest, WhileTheStudioRunsCreatingShowsOnlyTheToast) {
  gateway().scriptReply("GetGames", gamesReply({gameNamed("g-1")}));
  MyProjectView* page = makePage();
  ASSERT_TRUE(waitForBody(page, Body::grid));
  app().mainPageStore().setStudioRunning(true);
  const std::size_t templateCalls = callsOf("GetTemplates");
  const std::size_t drafts = callsOf("CreateDraftGame");
  ProjectListView* grid = page->grid();
  click(grid->viewport(), grid->cellRect(0).center());
  EXPECT_EQ(toastText(), "Studio is running.");
  EXPECT_FALSE(chooser());
  // Clears the first toast, so the text read after the second click has to come from a new one.
  dorvel::widgets::Toast::closeToastCallback();

  gateway().scriptReply("GetGames", gamesReply({}));
  app().mainPageStore().switchTo(PageEnum::mySpace);
  MyProjectView* empty = makePage();
  ASSERT_TRUE(waitForBody(empty, Body::empty));
  click(empty->findChild<dorvel::widgets::ConfirmButton*>("createSpaceButton"));
  EXPECT_EQ(toastText(), "Studio is running.");
  EXPECT_FALSE(chooser());
  EXPECT_EQ(callsOf("GetTemplates"), templateCalls);
  EXPECT_EQ(callsOf("CreateDraftGame"), drafts);
}

TEST_F(MySpacesTest, TheManageButtonOpensTheDialogWithItsOwnCopyOfTheEmptySpaces) {
  gateway().scriptReply("GetGames", gamesReply({gameNamed("g-1", true), gameNamed("g-2"), gameNamed("g-3", true)}));
  MyProjectView* page = makePage();
  ASSERT_TRUE(waitForBody(page, Body::grid));
  click(page->manageButton());
  auto* dialog = window()->findChild<BatchManageDraftView*>();
  ASSERT_TRUE(dialog);
  // Index 1 of the dialog's list g-1, g-3 is g-3. The page's list shrinks to the single g-9
  // afterwards, so a request for g-3 proves that the selection stays tied to the dialog's copy.
  dialog->toggle(1);
  // A studio save reloads the page underneath with other empty spaces.
  gateway().scriptReply("GetGames", gamesReply({gameNamed("g-9", true)}));
  auto& notifier = dorvel::zyn::saveNotifier();
  notifier.setValue(!notifier.value());
  ASSERT_TRUE(waitForBody(page, Body::grid));
  EXPECT_EQ(gameIdsOf(page->emptySpaces()), (std::vector<std::string>{"g-9"}));
  EXPECT_EQ(gameIdsOf(dialog->spaces()), (std::vector<std::string>{"g-1", "g-3"}));
  BatchDeleteGameReply done;
  done.set_success(true);
  gateway().scriptReply("BatchDeleteGame", done);
  const std::size_t loads = callsOf("GetGames");
  click(dialog->deleteButton());
  auto* alert = window()->findChild<BatchDeleteAlert*>();
  ASSERT_TRUE(alert);
  click(alert->findChild<dorvel::widgets::ConfirmButton*>("yesButton"));
  ASSERT_TRUE(waitUntil([&] { return !gateway().calls("BatchDeleteGame").empty(); }));
  const auto sent = gateway().calls("BatchDeleteGame").back().requestAs<BatchDeleteGameArgs>();
  EXPECT_EQ(std::vector<std::string>(sent.gameids().begin(), sent.gameids().end()), (std::vector<std::string>{"g-3"}));
  // Success closes the dialog and reloads the page, which reports that load like the first one and
  // the one after the studio save.
  ASSERT_TRUE(waitUntil([&] { return callsOf("GetGames") == loads + 1; }));
  ASSERT_TRUE(waitForBody(page, Body::grid));
  ASSERT_TRUE(waitForEvents("page_loaded", 3));
  const auto loaded = events("page_loaded");
  EXPECT_EQ(loaded.size(), 3u);
  EXPECT_EQ(loaded.back().attributes.at("load_success"), "true");
}

TEST_F(MySpacesTest, TheMySpacesTabMakesThePageAnewWhichLoadsAndReportsAgain) {
  gateway().scriptReply("GetGames", gamesReply({gameNamed("g-1")}));
  // MainView gets a factory instead of a page, which lets it build a second page when the tab is
  // pressed. The lambda keeps its own copy of the stores for that later run.
  window()->layout()->addWidget(new MainView(
      app().pageStores(), {{PageEnum::mySpace, [stores = app().pageStores()] { return new MyProjectView(stores); }}}));
  // QPointer turns null when its object is destroyed, so it can tell a page that was replaced from
  // one that merely reloaded.
  QPointer<MyProjectView> first = window()->findChild<MyProjectView*>();
  ASSERT_TRUE(first);
  ASSERT_TRUE(waitForBody(first, Body::grid));
  ASSERT_TRUE(waitForEvents("page_loaded", 1));
  const std::size_t loads = callsOf("GetGames");
  auto* tab = first->findChild<dorvel::widgets::Tab*>("mySpacesTab");
  ASSERT_TRUE(tab);
  click(tab);
  ASSERT_TRUE(waitUntil([&] { return !first; })) << "the selected tab replaces the page";
  auto* second = window()->findChild<MyProjectView*>();
  ASSERT_TRUE(second);
  ASSERT_TRUE(waitForBody(second, Body::grid));
  EXPECT_EQ(callsOf("GetGames"), loads + 1);
  ASSERT_TRUE(waitForEvents("page_loaded", 2));
  const auto loaded = events("page_loaded");
  EXPECT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded.back().attributes.at("page_name"), "my_spaces");
  EXPECT_EQ(loaded.back().attributes.at("load_success"), "true");
}

TEST_F(MySpacesTest, TwoQuickCreationsFromTheTileMakeTwoDrafts) {
  installStudio();
  MyProjectView* page = makePage();
  ASSERT_TRUE(waitForBody(page, Body::grid));
  const std::vector<std::string> before = gameIdsOf(page->games());
  const std::size_t drafts = callsOf("CreateDraftGame");
  const std::size_t loads = callsOf("GetGames");
  // The backend makes each draft at once but holds its answer, so the second creation starts
  // while the first still waits for its draft.
  gateway().script("CreateDraftGame", Script{std::nullopt, std::nullopt, std::chrono::milliseconds(0), true});
  ProjectListView* grid = page->grid();
  click(grid->viewport(), grid->cellRect(0).center());
  chooseFirstTemplate();
  ASSERT_TRUE(waitUntil([&] { return callsOf("CreateDraftGame") == drafts + 1; }));
  click(grid->viewport(), grid->cellRect(0).center());
  chooseFirstTemplate();
  ASSERT_TRUE(waitUntil([&] { return callsOf("CreateDraftGame") == drafts + 2; }));
  // Both answers are let go together; 2 confirms that the first was still held when the second was
  // asked for.
  EXPECT_EQ(gateway().release("CreateDraftGame"), 2u);
  // Each creation reloads the grid's list itself, once both drafts exist.
  std::vector<std::string> added;
  ASSERT_TRUE(waitUntil([&] {
    // The predicate runs repeatedly, so the list is rebuilt on each pass; otherwise ids from
    // earlier polls would be counted again.
    added.clear();
    for (const std::string& id : gameIdsOf(page->grid()->games())) {
      if (std::count(before.begin(), before.end(), id) == 0) added.push_back(id);
    }
    // Two new ids alone could already show after the first reload, as both drafts exist by then;
    // the call count waits for the second reload too.
    return added.size() == 2 && callsOf("GetGames") == loads + 2;
  }));
  EXPECT_NE(added[0], added[1]);
  const auto environment = recordedEnvironment();
  ASSERT_FALSE(environment.empty()) << "the studio did not start";
  // Either draft may be the one whose studio start is recorded, so the id is looked for among
  // both.
  EXPECT_EQ(std::count(added.begin(), added.end(), environment.at("id")), 1);
  EXPECT_EQ(events("create_space").size(), 2u);
}

}  // namespace
