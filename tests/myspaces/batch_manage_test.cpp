// The Manage Empty Spaces dialog: selection, the count on the delete button, the confirmation and
// exactly the selected ids reaching the backend.
#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

#include <QTest>

#include "dorvel/view/main_view/my_project_view/batch_manage_draft.h"
#include "dorvel/widgets/buttons.h"
#include "korvan/src/game.pb.h"
#include "tests/myspaces/screen_fixture.h"

namespace {

using namespace dorvel::main_view;
using vellix::devbackend::Script;
using vellix::test::waitUntil;

// Ids follow list positions, g-0 up to g-(count-1), so a position given to toggle() names its id
// directly: toggle(3) selects g-3. A count of zero gives an empty list.
std::vector<Game> emptySpaces(int count) {
  std::vector<Game> games;
  for (int i = 0; i < count; ++i) {
    Game game;
    game.set_id("g-" + std::to_string(i));
    game.set_name("Empty " + std::to_string(i));
    game.set_status("DRAFT");
    game.set_emptygame(true);
    games.push_back(game);
  }
  return games;
}

class BatchManageTest : public vellix::test::ScreenTest {
 protected:
  // Searches the window's whole child tree on each call and skips hidden alerts, so one that has
  // been dismissed but not yet destroyed doesn't count. Null means no alert is showing.
  BatchDeleteAlert* alert() const {
    for (auto* shown : window()->findChildren<BatchDeleteAlert*>()) {
      if (shown->isVisible()) return shown;
    }
    return nullptr;
  }

  // Reads the newest recorded call and keeps the order of the ids in it. At least one call must
  // have been recorded, because back() on an empty list is undefined, so wait for the outcome of a
  // deletion first.
  std::vector<std::string> lastDeleted() const {
    const auto args = gateway().calls("BatchDeleteGame").back().requestAs<BatchDeleteGameArgs>();
    return {args.gameids().begin(), args.gameids().end()};
  }
};

TEST_F(BatchManageTest, TheCountFollowsTheSelectionAndSelectAllTogglesEverything) {
  int deleted = 0;
  // The QPointer turns null when the dialog is destroyed, which is how the tests here notice that
  // it has closed.
  QPointer<BatchManageDraftView> dialog = showBatchManageDraft(window(), emptySpaces(4), [&] { ++deleted; });
  EXPECT_EQ(dialog->grid()->cardRowCount(), 2);
  EXPECT_EQ(dialog->deleteButton()->label(), "Delete (0)");
  EXPECT_FALSE(dialog->deleteButton()->isActive());
  EXPECT_EQ(dialog->selectAll()->state(), SelectAllState::none);

  EmptySpacesGrid* grid = dialog->grid();
  // The click goes to the viewport, not the grid, because cellRect() answers in the viewport's
  // coordinates.
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->cellRect(1).center());
  EXPECT_EQ(dialog->deleteButton()->label(), "Delete (1)");
  EXPECT_TRUE(dialog->deleteButton()->isActive());
  EXPECT_EQ(dialog->selectAll()->state(), SelectAllState::some);

  // From a partial selection the first click fills it up to all four; only the second click, from
  // the full state, clears it.
  QTest::mouseClick(dialog->selectAll(), Qt::LeftButton);
  EXPECT_EQ(dialog->selectAll()->state(), SelectAllState::all);
  EXPECT_EQ(dialog->deleteButton()->label(), "Delete (4)");
  QTest::mouseClick(dialog->selectAll(), Qt::LeftButton);
  EXPECT_EQ(dialog->selectAll()->state(), SelectAllState::none);
  EXPECT_EQ(dialog->deleteButton()->label(), "Delete (0)");
  EXPECT_FALSE(dialog->deleteButton()->isActive());
  QTest::mouseClick(dialog->deleteButton(), Qt::LeftButton);
  EXPECT_FALSE(alert()) << "a disabled button opens nothing";
  EXPECT_EQ(deleted, 0);
}

TEST_F(BatchManageTest, NoKeepsTheSelectionAndYesSendsExactlyTheSelectedIdsInListOrder) {
  int deleted = 0;
  QPointer<BatchManageDraftView> dialog = showBatchManageDraft(window(), emptySpaces(5), [&] { ++deleted; });
  // The toggles run 3, 0, 4, so a request that kept the click order would carry g-3, g-0, g-4 and
  // fail the comparison with g-0, g-3, g-4 below.
  dialog->toggle(3);
  dialog->toggle(0);
  dialog->toggle(4);
  QTest::mouseClick(dialog->deleteButton(), Qt::LeftButton);
  ASSERT_TRUE(alert());
  QTest::mouseClick(alert()->findChild<dorvel::widgets::CancelButton*>("noButton"), Qt::LeftButton);
  vellix::test::pumpFor(std::chrono::milliseconds(20));
  EXPECT_FALSE(alert());
  EXPECT_EQ(dialog->selected(), (std::vector<bool>{true, false, false, true, true}));

  // A failure keeps the dialog and the selection; the retry sends the same ids.
  gateway().script("BatchDeleteGame", Script{grpc::Status(grpc::StatusCode::UNAVAILABLE, "down"), std::nullopt});
  // Counting from here keeps the check independent of earlier calls: exactly one more may be
  // recorded after the confirmation.
  const std::size_t before = gateway().calls("BatchDeleteGame").size();
  QTest::mouseClick(dialog->deleteButton(), Qt::LeftButton);
  QTest::mouseClick(alert()->findChild<dorvel::widgets::ConfirmButton*>("yesButton"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([] { return toastText() == "Delete failed, please retry."; }));
  ASSERT_EQ(gateway().calls("BatchDeleteGame").size(), before + 1);
  EXPECT_EQ(lastDeleted(), (std::vector<std::string>{"g-0", "g-3", "g-4"}));
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->selected(), (std::vector<bool>{true, false, false, true, true}));
  EXPECT_EQ(deleted, 0);

  // The success reply has to be scripted before the next confirmation, or the retry would not get
  // it.
  BatchDeleteGameReply done;
  done.set_success(true);
  gateway().scriptReply("BatchDeleteGame", done);
  vellix::test::pumpFor(std::chrono::milliseconds(20));
  QTest::mouseClick(dialog->deleteButton(), Qt::LeftButton);
  QTest::mouseClick(alert()->findChild<dorvel::widgets::ConfirmButton*>("yesButton"), Qt::LeftButton);
  // Waiting for the callback comes before lastDeleted(), so that the newest recorded call is the
  // retry and not the failed attempt.
  ASSERT_TRUE(waitUntil([&] { return deleted == 1; }));
  EXPECT_EQ(lastDeleted(), (std::vector<std::string>{"g-0", "g-3", "g-4"}));
  // The callback may run before the dialog object is gone, so its destruction gets a wait of its
  // own.
  EXPECT_TRUE(waitUntil([&] { return !dialog; })) << "success closes the dialog";
}

TEST_F(BatchManageTest, TheCloseIconClosesWithoutDeleting) {
  int deleted = 0;
  QPointer<BatchManageDraftView> dialog = showBatchManageDraft(window(), emptySpaces(2), [&] { ++deleted; });
  const std::size_t before = gateway().calls("BatchDeleteGame").size();
  // With one space selected, closing has something to lose: the selection must be dropped without
  // a request or a callback.
  dialog->toggle(0);
  QTest::mouseClick(dialog->findChild<dorvel::widgets::CloseIconWidget*>("closeButton"), Qt::LeftButton);
  EXPECT_TRUE(waitUntil([&] { return !dialog; }));
  EXPECT_EQ(gateway().calls("BatchDeleteGame").size(), before);
  EXPECT_EQ(deleted, 0);
}

}  // namespace
