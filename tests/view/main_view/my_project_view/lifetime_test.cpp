// Answers that arrive after the page, the grid or a dialog went away touch nothing that was freed
// (this program also runs in the sanitizer tree).
#include <gtest/gtest.h>

#include <QLayout>
#include <QPointer>
#include <QTest>

#include "dorvel/view/main_view/choose_template/choose_template.h"
#include "dorvel/view/main_view/mobx/main_page_store.h"
#include "dorvel/view/main_view/my_project_view/batch_manage_draft.h"
#include "dorvel/view/main_view/my_project_view/my_project_view.h"
#include "dorvel/view/main_view/my_project_view/project_list_view.h"
#include "dorvel/widgets/buttons.h"
#include "engine/async/uncaught_error.h"
#include "korvan/src/game.pb.h"
#include "tests/view/main_view/my_project_view/screen_fixture.h"

namespace {

using namespace dorvel::main_view;
using vellix::devbackend::Script;
using vellix::test::waitUntil;

// A script whose answer stays parked until release(), which lets a test delete the receiver in
// between. An empty string means no scripted reply body, which is not the same as a reply of zero
// bytes.
Script held(const std::string& reply = {}) {
  return Script{std::nullopt, reply.empty() ? std::nullopt : std::optional<std::string>(reply),
                std::chrono::milliseconds(0), true};
}

// Each test follows the same order: start a call that is held, delete the object that waits for
// it, release the answer, then let the event loop run so that a stale access would happen inside
// the test.
class LifetimeTest : public vellix::test::ScreenTest {};

TEST_F(LifetimeTest, ALoadAnsweringAfterThePageIsGoneChangesNothing) {
  gateway().script("GetGames", held());
  const std::size_t before = gateway().calls("GetGames").size();
  QPointer<MyProjectView> page = new MyProjectView(app().pageStores());
  window()->layout()->addWidget(page);
  // The request must be under way before the page is deleted, or there would be no answer left to
  // arrive late.
  ASSERT_TRUE(waitUntil([&] { return gateway().calls("GetGames").size() == before + 1; }));
  delete page;
  // The backend records a call a moment before it parks it: release once it is parked.
  EXPECT_TRUE(waitUntil([&] { return gateway().release("GetGames") == 1u; }));
  vellix::test::pumpFor(std::chrono::milliseconds(200));
  // The page's load event belongs to a finished load, so it must be missing when the page went
  // away first.
  EXPECT_TRUE(events("page_loaded").empty());
}

TEST_F(LifetimeTest, ACreationWhoseGridWentAwayStillStartsTheStudioAndTouchesNoGrid) {
  // Needed before the creation, which ends by starting the studio; recordedEnvironment() later
  // shows whether that start took place.
  installStudio();
  Game game;
  game.set_id("g-1");
  game.set_name("Space");
  // The callback fails the test if it runs: once the grid is deleted, its page must not be handed
  // a changed list.
  QPointer<ProjectListView> grid = new ProjectListView(
      app().globalStore(), app().mainPageStore(), {game},
      [](const std::vector<Game>&) { ADD_FAILURE() << "no page is told of a list after its grid went away"; });
  window()->layout()->addWidget(grid);
  gateway().script("CreateDraftGame", held());
  Template chosen;
  chosen.set_id("t-forest");
  chosen.set_name("Forest");
  bool done = false;
  bool created = false;
  // Runs until the held call and then returns here. The coroutine writes to `done` and `created`
  // by reference, so the test has to wait for `done` before these locals go out of scope.
  engine::async::guarded([&]() -> QCoro::Task<> {
    // A static function that is given the grid as a QPointer, so the creation can go on after the
    // grid is destroyed and can tell that it is gone.
    created = co_await ProjectListView::createFromTile(app().globalStore(), app().mainPageStore(), grid,
                                                       QPointer<QWidget>(window()), chosen);
    done = true;
  });
  ASSERT_TRUE(waitUntil([&] { return !gateway().calls("CreateDraftGame").empty(); }));
  delete grid;
  // Drops the holding script for later calls while the one already parked stays parked, as the
  // count of 1 from the release shows.
  gateway().clearScripts();
  EXPECT_EQ(gateway().release("CreateDraftGame"), 1u);
  ASSERT_TRUE(waitUntil([&] { return done; }));
  EXPECT_TRUE(created);
  EXPECT_FALSE(recordedEnvironment().empty()) << "the studio started all the same";
}

TEST_F(LifetimeTest, PagesOfTemplatesAndABatchDeletionAnsweringAfterTheirDialogsClosed) {
  // A full page of 39, so that the chooser has a reason to ask for a further one.
  GetTemplateReply page;
  for (int i = 0; i < 39; ++i) page.add_values()->set_id("t-" + std::to_string(i));
  gateway().scriptReply("GetTemplates", page);
  QPointer<ChooseTemplateView> chooser = showChooseTemplate(
      window(), app().globalStore(), app().mainPageStore(), [] {},
      [](Template) -> QCoro::Task<bool> { co_return true; });
  ASSERT_TRUE(waitUntil([&] { return chooser && chooser->state() == ChooseTemplateView::State::grid; }));
  gateway().script("GetTemplates", held());
  chooser->grid()->scrollByDelta(-100000);
  // Confirms that the second page is being loaded, so the deletion of the chooser falls in the
  // middle of a request.
  ASSERT_TRUE(waitUntil([&] { return chooser->grid()->loadingMore(); }));
  delete chooser;

  Game empty;
  empty.set_id("g-empty");
  empty.set_emptygame(true);
  bool deleted = false;
  QPointer<BatchManageDraftView> dialog =
      showBatchManageDraft(window(), app().mainPageStore(), {empty}, [&] { deleted = true; });
  BatchDeleteGameReply accepted;
  accepted.set_success(true);
  // Unlike the template page, this answer carries a body, because the outcome depends on its
  // success flag.
  gateway().script("BatchDeleteGame", held(accepted.SerializeAsString()));
  dialog->toggle(0);
  QTest::mouseClick(dialog->deleteButton(), Qt::LeftButton);
  auto* alert = window()->findChild<BatchDeleteAlert*>();
  ASSERT_TRUE(alert);
  QTest::mouseClick(alert->findChild<dorvel::widgets::ConfirmButton*>("yesButton"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return !gateway().calls("BatchDeleteGame").empty(); }));
  // Deleted after the request was recorded and before it is answered, so the result finds no
  // dialog.
  delete dialog;

  // Both answers are released after both dialogs are gone. Each count of 1 proves that a call
  // really was waiting; a 0 would mean the test had exercised nothing.
  EXPECT_EQ(gateway().release("GetTemplates"), 1u);
  EXPECT_EQ(gateway().release("BatchDeleteGame"), 1u);
  vellix::test::pumpFor(std::chrono::milliseconds(200));
  // The dialog is gone, but the spaces were deleted: its caller still hears of it.
  EXPECT_TRUE(deleted);
}

}  // namespace
