// The Manage Empty Spaces dialog: selection, the count on the delete button, the confirmation,
// exactly the selected ids reaching the backend once, and My Spaces reloading after a deletion.
#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

#include <QLayout>
#include <QPointer>
#include <QTest>
#include <cstdlib>

#include "dorvel/view/main_view/my_project_view/batch_manage_draft.h"
#include "dorvel/view/main_view/my_project_view/my_project_view.h"
#include "dorvel/widgets/buttons.h"
#include "korvan/src/game.pb.h"
#include "tests/view/main_view/my_project_view/screen_fixture.h"

namespace {

using namespace dorvel::main_view;
using vellix::devbackend::Script;
using vellix::test::waitUntil;

// Builds draft spaces whose id number equals their place in the list, so selection index 3 stands
// for "g-3" and a list of 4 runs from "g-0" to "g-3". The tests rely on this to turn toggled
// indexes into expected ids.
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

// Lets the deletion tests reach the two ends of the flow: the confirmation currently on the window
// and the ids the gateway last received. The dialog itself is opened by each test, as its list and
// callback differ.
class BatchManageTest : public vellix::test::ScreenTest {
 protected:
  // Goes by visibility and not by mere existence, since a dismissed alert may remain a hidden
  // child of the window for a while. Returns null when no alert is showing, which the tests use as
  // "no confirmation is open".
  BatchDeleteAlert* alert() const {
    for (auto* shown : window()->findChildren<BatchDeleteAlert*>()) {
      if (shown->isVisible()) return shown;
    }
    return nullptr;
  }

  // Reads the newest recorded request, so at least one deletion must have reached the gateway:
  // back() on an empty list is undefined. The tests first wait for the call or for its outcome.
  std::vector<std::string> lastDeleted() const {
    const auto args = gateway().calls("BatchDeleteGame").back().requestAs<BatchDeleteGameArgs>();
    return {args.gameids().begin(), args.gameids().end()};
  }
};

TEST_F(BatchManageTest, TheCountFollowsTheSelectionAndSelectAllTogglesEverything) {
  int deleted = 0;
  QPointer<BatchManageDraftView> dialog =
      showBatchManageDraft(window(), app().mainPageStore(), emptySpaces(4), [&] { ++deleted; });
  // Four cards in two rows: the last row is partly filled or just full, and still counts as a row.
  EXPECT_EQ(dialog->grid()->cardRowCount(), 2);
  EXPECT_EQ(dialog->deleteButton()->label(), "Delete (0)");
  EXPECT_FALSE(dialog->deleteButton()->isActive());
  EXPECT_EQ(dialog->selectAll()->state(), SelectAllState::none);

  EmptySpacesGrid* grid = dialog->grid();
  // The click goes to the viewport because cellRect() is in its coordinates. This drives the
  // grid's own hit testing, which toggle() would bypass.
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->cellRect(1).center());
  EXPECT_EQ(dialog->deleteButton()->label(), "Delete (1)");
  EXPECT_TRUE(dialog->deleteButton()->isActive());
  EXPECT_EQ(dialog->selectAll()->state(), SelectAllState::some);

  // From a partial selection the first press completes it and the second clears it: some, all,
  // none. The label follows with 1, 4, 0.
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
  QPointer<BatchManageDraftView> dialog =
      showBatchManageDraft(window(), app().mainPageStore(), emptySpaces(5), [&] { ++deleted; });
  // The toggles run 3, 0, 4 on purpose. The selection is kept as one flag per list position, so
  // the ids must come out as g-0, g-3, g-4 and not in the order of tapping.
  dialog->toggle(3);
  dialog->toggle(0);
  dialog->toggle(4);
  QTest::mouseClick(dialog->deleteButton(), Qt::LeftButton);
  ASSERT_TRUE(alert());
  QTest::mouseClick(alert()->findChild<dorvel::widgets::CancelButton*>("noButton"), Qt::LeftButton);
  // Gives the event loop a moment to finish closing the alert before its absence is checked.
  vellix::test::pumpFor(std::chrono::milliseconds(20));
  EXPECT_FALSE(alert());
  EXPECT_EQ(dialog->selected(), (std::vector<bool>{true, false, false, true, true}));

  // A failure keeps the dialog and the selection; the retry sends the same ids.
  gateway().script("BatchDeleteGame", Script{grpc::Status(grpc::StatusCode::UNAVAILABLE, "down"), std::nullopt});
  // Calls are counted from here, so the check below sees exactly what this one confirmation sent.
  const std::size_t before = gateway().calls("BatchDeleteGame").size();
  QTest::mouseClick(dialog->deleteButton(), Qt::LeftButton);
  QTest::mouseClick(alert()->findChild<dorvel::widgets::ConfirmButton*>("yesButton"), Qt::LeftButton);
  // The toast shows that the failure has travelled all the way back to the dialog. Only after it
  // do the checks on the kept dialog, the selection and the untouched callback mean anything.
  ASSERT_TRUE(waitUntil([] { return toastText() == "Delete failed, please retry."; }));
  ASSERT_EQ(gateway().calls("BatchDeleteGame").size(), before + 1);
  EXPECT_EQ(lastDeleted(), (std::vector<std::string>{"g-0", "g-3", "g-4"}));
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->selected(), (std::vector<bool>{true, false, false, true, true}));
  EXPECT_EQ(deleted, 0);

  BatchDeleteGameReply done;
  done.set_success(true);
  // Replaces the failing answer before the retry. The selection is not touched in between, so the
  // second request has to repeat the three ids from what the dialog kept.
  gateway().scriptReply("BatchDeleteGame", done);
  vellix::test::pumpFor(std::chrono::milliseconds(20));
  QTest::mouseClick(dialog->deleteButton(), Qt::LeftButton);
  QTest::mouseClick(alert()->findChild<dorvel::widgets::ConfirmButton*>("yesButton"), Qt::LeftButton);
  // The callback must have run exactly once over both attempts, as the failed one left the counter
  // at 0.
  ASSERT_TRUE(waitUntil([&] { return deleted == 1; }));
  EXPECT_EQ(lastDeleted(), (std::vector<std::string>{"g-0", "g-3", "g-4"}));
  // The QPointer turns null when the dialog is destroyed, which may happen in a later turn of the
  // event loop, hence the wait.
  EXPECT_TRUE(waitUntil([&] { return !dialog; })) << "success closes the dialog";
}

// A card of a space without a picture shows the application's default image, covering the area.
TEST_F(BatchManageTest, ACardWithoutAPictureShowsTheDefaultImage) {
  // VELLIX_SOURCE_DIR must be set for this test: getenv returns null otherwise, and a std::string
  // cannot be built from null.
  const std::string sources = std::getenv("VELLIX_SOURCE_DIR");
  // Set before the dialog is created so that its cards are drawn with this folder in effect; the
  // variable lasts for this test's scope.
  vellix::test::ScopedVariable assets("VELLIX_ASSETS_DIR", sources);
  QPointer<BatchManageDraftView> dialog = showBatchManageDraft(window(), app().mainPageStore(), emptySpaces(1), [] {});
  EmptySpacesGrid* grid = dialog->grid();
  const QRect cell = grid->cellRect(0);
  // Grabs the picture area one pixel inside the cell's left, top and right edges, so the card's
  // outline does not enter the comparison.
  const QImage shown = grid->viewport()->grab(QRect(cell.left() + 1, cell.top() + 1, cell.width() - 2, 117)).toImage();
  const QImage asset(QString::fromStdString(sources + "/assets/images/default_image.png"));
  ASSERT_FALSE(asset.isNull());
  // Rebuilds what a covering picture looks like: the asset is scaled, keeping its proportions,
  // until both sides reach the area, so one side may stick out. The size is divided by the pixel
  // ratio because a grabbed image is measured in device pixels.
  const QImage expected =
      asset.scaled(shown.size() / shown.devicePixelRatio(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
  // Centres the overhang. For an area of 200 by 117 and a square asset, the scaled image is 200 by
  // 200 and the offset is (0, 41), so row 40 of the card is compared with row 81 of the image.
  const QPoint offset((expected.width() - shown.width()) / 2, (expected.height() - shown.height()) / 2);
  double difference = 0;
  int samples = 0;
  // Away from the rounded corners and the badge and tick drawn over the picture.
  for (int y = 40; y < 100; y += 4) {
    // Leaves 60 pixels free on both sides, so the area must be wider than 120 to give samples at
    // all. Without samples the mean below is 0/0, which is not less than 6, and the test fails
    // instead of passing on nothing.
    for (int x = 60; x < shown.width() - 60; x += 4) {
      const QColor a = shown.pixelColor(x, y);
      const QColor b = expected.pixelColor(x + offset.x(), y + offset.y());
      difference += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
      ++samples;
    }
  }
  // The mean difference per colour channel: a sample that is off by 4, 5 and 6 adds 15, which is 5
  // per channel. The margin absorbs small differences in scaling and rounding.
  EXPECT_LT(difference / (3.0 * samples), 6) << "the placeholder colour instead of the default image";
}

TEST_F(BatchManageTest, TheCloseIconClosesWithoutDeleting) {
  int deleted = 0;
  QPointer<BatchManageDraftView> dialog =
      showBatchManageDraft(window(), app().mainPageStore(), emptySpaces(2), [&] { ++deleted; });
  const std::size_t before = gateway().calls("BatchDeleteGame").size();
  // One space is selected, so a request would have something to delete if closing were taken for
  // confirming.
  dialog->toggle(0);
  QTest::mouseClick(dialog->findChild<dorvel::widgets::CloseIconWidget*>("closeButton"), Qt::LeftButton);
  EXPECT_TRUE(waitUntil([&] { return !dialog; }));
  EXPECT_EQ(gateway().calls("BatchDeleteGame").size(), before);
  EXPECT_EQ(deleted, 0);
}

// Confirming again, by a second press of "Yes" or by "Delete" while the batch runs, sends nothing
// more; once the batch failed, "Delete" can send it again.
TEST_F(BatchManageTest, ARunningDeletionCannotBeConfirmedAgain) {
  QPointer<BatchManageDraftView> dialog = showBatchManageDraft(window(), app().mainPageStore(), emptySpaces(2), [] {});
  dialog->toggle(1);
  const std::size_t before = gateway().calls("BatchDeleteGame").size();
  // The last value holds the answer until release() is called, so the batch keeps running for as
  // long as the presses below need.
  gateway().script("BatchDeleteGame", Script{grpc::Status(grpc::StatusCode::UNAVAILABLE, "down"), std::nullopt,
                                             std::chrono::milliseconds(0), true});
  QTest::mouseClick(dialog->deleteButton(), Qt::LeftButton);
  ASSERT_TRUE(alert());
  // A QPointer, because the first press may destroy the alert together with this button. The
  // second press is made only if the button is still there and visible.
  QPointer<dorvel::widgets::ConfirmButton> yes = alert()->findChild<dorvel::widgets::ConfirmButton*>("yesButton");
  QTest::mouseClick(yes, Qt::LeftButton);
  if (yes && yes->isVisible()) QTest::mouseClick(yes, Qt::LeftButton);
  EXPECT_FALSE(dialog->deleteButton()->isActive()) << "while the batch runs";
  QTest::mouseClick(dialog->deleteButton(), Qt::LeftButton);
  // Either outcome is accepted here, an alert or none. If one does open, confirming it must not
  // send a second batch.
  if (BatchDeleteAlert* again = alert()) {
    QTest::mouseClick(again->findChild<dorvel::widgets::ConfirmButton*>("yesButton"), Qt::LeftButton);
  }
  // Waits for the first call, then leaves time for a surplus one to arrive. Checking the count at
  // once would miss a duplicate still on its way.
  ASSERT_TRUE(waitUntil([&] { return gateway().calls("BatchDeleteGame").size() > before; }));
  vellix::test::pumpFor(std::chrono::milliseconds(200));
  EXPECT_EQ(gateway().calls("BatchDeleteGame").size(), before + 1);

  std::size_t released = 0;
  // release() returns how many parked calls it let go. It is repeated until it finds one, since a
  // call can be recorded slightly before it is parked.
  ASSERT_TRUE(waitUntil([&] { return (released += gateway().release("BatchDeleteGame")) >= 1; }));
  ASSERT_TRUE(waitUntil([] { return toastText() == "Delete failed, please retry."; }));
  vellix::test::pumpFor(std::chrono::milliseconds(100));
  // Picks up a further call that parked late. The total of 1 confirms from the gateway's side that
  // a single batch was running.
  released += gateway().release("BatchDeleteGame");
  EXPECT_EQ(released, 1u);
  ASSERT_TRUE(dialog);
  EXPECT_TRUE(dialog->deleteButton()->isActive()) << "a failed batch can be sent again";
}

// One answer to the held deletion and whether My Spaces must fetch its list again because of it.
struct ClosedCase {
  const char* name;
  Script answer;
  bool reloads;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ClosedCase. Failures then show the row's name instead of its raw bytes.
void PrintTo(const ClosedCase& row, std::ostream* out) { *out << row.name; }

class ClosedWhileDeletingTest : public BatchManageTest, public ::testing::WithParamInterface<ClosedCase> {};

// The dialog closed by its close icon while the batch runs: My Spaces still learns of the deletion
// and reloads, so the deleted spaces leave the page.
TEST_P(ClosedWhileDeletingTest, MySpacesReloadsExactlyWhenTheSpacesWereDeleted) {
  const ClosedCase& c = GetParam();
  // Both spaces start as "g-0", so this one gets its own id and loses the empty flag. The dialog
  // then lists just the other one, which makes index 0 below "g-0".
  Game full = emptySpaces(1)[0];
  full.set_id("g-full");
  full.set_emptygame(false);
  const Game empty = emptySpaces(1)[0];
  GetGamesReply both;
  *both.add_values() = full;
  *both.add_values() = empty;
  gateway().scriptReply("GetGames", both);
  auto* page = new MyProjectView(app().pageStores());
  window()->layout()->addWidget(page);
  ASSERT_TRUE(waitUntil([&] { return page->body() == MyProjectView::Body::grid && !page->isLoading(); }));
  ASSERT_FALSE(page->manageButton()->isHidden());
  QTest::mouseClick(page->manageButton(), Qt::LeftButton);
  QPointer<BatchManageDraftView> dialog = window()->findChild<BatchManageDraftView*>();
  ASSERT_TRUE(dialog);
  dialog->toggle(0);
  // The parameter is const and shared, so the hold is added to a copy. It keeps the deletion
  // unanswered until the dialog has gone.
  Script held = c.answer;
  held.hold = true;
  gateway().script("BatchDeleteGame", held);
  const std::size_t before = gateway().calls("BatchDeleteGame").size();
  QTest::mouseClick(dialog->deleteButton(), Qt::LeftButton);
  ASSERT_TRUE(alert());
  QTest::mouseClick(alert()->findChild<dorvel::widgets::ConfirmButton*>("yesButton"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return gateway().calls("BatchDeleteGame").size() == before + 1; }));
  QTest::mouseClick(dialog->findChild<dorvel::widgets::CloseIconWidget*>("closeButton"), Qt::LeftButton);
  // The dialog must really be destroyed before the answer is released; otherwise the test would
  // cover an ordinary deletion with the dialog open.
  ASSERT_TRUE(waitUntil([&] { return !dialog; }));

  GetGamesReply left;
  *left.add_values() = full;
  // Scripted before the release, because a successful answer makes the page ask again at once, and
  // that request has to find the shortened list.
  gateway().scriptReply("GetGames", left);
  const std::size_t loads = gateway().calls("GetGames").size();
  ASSERT_TRUE(waitUntil([&] { return gateway().release("BatchDeleteGame") == 1u; }));
  if (c.reloads) {
    // The count shows that one reload was sent, and the loading flag that its answer has been
    // applied, so the page's lists can be read.
    ASSERT_TRUE(waitUntil([&] { return gateway().calls("GetGames").size() == loads + 1 && !page->isLoading(); }));
    EXPECT_EQ(gameIdsOf(page->games()), std::vector<std::string>{"g-full"});
    EXPECT_TRUE(page->emptySpaces().empty());
    EXPECT_TRUE(page->manageButton()->isHidden());
  } else {
    // A refused deletion gives no event to wait for, so the test allows a fixed time in which a
    // wrong reload would show up.
    vellix::test::pumpFor(std::chrono::milliseconds(300));
    EXPECT_EQ(gateway().calls("GetGames").size(), loads);
    EXPECT_EQ(page->emptySpaces().size(), 1u);
  }
}

// Used while the parameter list is built; the reply is serialized there because a Script carries
// its answer as bytes.
BatchDeleteGameReply deletedReply() {
  BatchDeleteGameReply reply;
  reply.set_success(true);
  return reply;
}

// The row names become the test name suffixes, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Answers, ClosedWhileDeletingTest,
    ::testing::Values(ClosedCase{"Deleted", Script{std::nullopt, deletedReply().SerializeAsString()}, true},
                      ClosedCase{"Refused", Script{grpc::Status(grpc::StatusCode::UNAVAILABLE, "down"), std::nullopt},
                                 false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
