// The template chooser against the development backend: the first page, paging at the end of the
// grid, failures, the selection and the order of the callbacks.
#include <gtest/gtest.h>

#include <QTest>

#include "dorvel/view/main_view/choose_template/choose_template.h"
#include "dorvel/widgets/buttons.h"
#include "korvan/src/template.pb.h"
#include "tests/view/main_view/my_project_view/screen_fixture.h"

namespace {

using namespace dorvel::main_view;
using State = ChooseTemplateView::State;
using vellix::devbackend::Script;
using vellix::test::waitUntil;

// Numbers the ids from `first`, so a further page continues the earlier one: templates(1, 39)
// holds just "t-39". The total is 200 whatever the count, so a short page ends the paging in these
// tests even though the total promises more.
GetTemplateReply templates(int count, int first = 0) {
  GetTemplateReply reply;
  for (int i = 0; i < count; ++i) {
    Template* added = reply.add_values();
    added->set_id("t-" + std::to_string(first + i));
    added->set_name("Template " + std::to_string(first + i));
  }
  reply.set_total(200);
  return reply;
}

// Opens the chooser with callbacks that write into a shared list, and reads the paging back from
// the requests the gateway recorded. Together they show both what the dialog told its caller and
// what it asked of the backend.
class ChooseTemplateTest : public vellix::test::ScreenTest {
 protected:
  // `order` receives one entry per callback in the order they run and must outlive the dialog,
  // whose callbacks keep the pointer. Null means nothing is logged. `created` is the result the
  // creation reports to the dialog.
  ChooseTemplateView* open(std::vector<std::string>* order = nullptr, bool created = true) {
    return showChooseTemplate(
        window(), app().globalStore(), app().mainPageStore(),
        [order] {
          if (order) order->push_back("close");
        },
        [order, created](Template chosen) -> QCoro::Task<bool> {
          if (order) order->push_back("create " + chosen.id());
          co_return created;
        });
  }

  // The pointer is tested on each round, so a dialog that closes while waiting makes this return
  // false after the timeout instead of being read after its end.
  static bool waitForState(QPointer<ChooseTemplateView> view, State state) {
    return waitUntil([&] { return view && view->state() == state; });
  }

  // Returns the offsets of all recorded requests in call order and checks on the way that each
  // asks for 39 entries in descending order. These are EXPECTs because an ASSERT cannot be used in
  // a function that returns a value.
  std::vector<int> requestedStarts() const {
    std::vector<int> starts;
    for (const auto& call : gateway().calls("GetTemplates")) {
      const auto args = call.requestAs<GetTemplateArgs>();
      EXPECT_EQ(args.count(), 39);
      EXPECT_FALSE(args.asc());
      starts.push_back(args.start());
    }
    return starts;
  }

  // `before` is the number of calls recorded when the test began and must not exceed the present
  // number. With recorded starts 0, 0, 39 and a `before` of 1 this gives 0, 39.
  std::vector<int> startsSince(std::size_t before) const {
    const auto all = requestedStarts();
    return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
  }
};

TEST_F(ChooseTemplateTest, AFullFirstPageAsksForTheNextAtTheEndAndAnEmptyOneEndsThePaging) {
  const std::size_t before = gateway().calls("GetTemplates").size();
  // Exactly the 39 entries asked for: a full page is what leaves hasMore() true. At three cards a
  // row they make 13 rows.
  gateway().scriptReply("GetTemplates", templates(39));
  QPointer<ChooseTemplateView> view = open();
  ASSERT_TRUE(waitForState(view, State::grid));
  TemplateGrid* grid = view->grid();
  EXPECT_TRUE(grid->hasMore());
  EXPECT_EQ(grid->cardRowCount(), 13);
  // The next answer has to be in place before the scroll, as reaching the end sends the request.
  // The delta is far larger than the grid, so it ends at the bottom whatever the window's size.
  gateway().scriptReply("GetTemplates", templates(0));
  grid->scrollByDelta(-100000);
  ASSERT_TRUE(waitUntil([&] { return startsSince(before).size() == 2; }));
  EXPECT_EQ(startsSince(before), (std::vector<int>{0, 39}));
  // The request being recorded does not mean its answer has been applied, so the paging flags are
  // read after loading has ended.
  ASSERT_TRUE(waitUntil([&] { return !grid->loadingMore(); }));
  EXPECT_FALSE(grid->hasMore());
  EXPECT_EQ(grid->templates().size(), 39u);
  // The grid is still at its end, so this would ask again if the empty page had not closed the
  // paging. The pause gives such a request time to be recorded.
  grid->checkEnd();
  vellix::test::pumpFor(std::chrono::milliseconds(100));
  EXPECT_EQ(startsSince(before).size(), 2u);
}

TEST_F(ChooseTemplateTest, FortyTemplatesMakeFourteenRowsAndPagesAppend) {
  const std::size_t before = gateway().calls("GetTemplates").size();
  gateway().scriptReply("GetTemplates", templates(39));
  QPointer<ChooseTemplateView> view = open();
  ASSERT_TRUE(waitForState(view, State::grid));
  TemplateGrid* grid = view->grid();
  // Selects a card before the second page arrives, so that appending can be checked against an
  // existing selection.
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->cellRect(2).center());
  EXPECT_EQ(grid->selectedIndex(), 2);
  // One template starting at 39 brings the list to 40: thirteen full rows and one card in a
  // fourteenth. Being shorter than 39, the page also ends the paging.
  gateway().scriptReply("GetTemplates", templates(1, 39));
  grid->scrollByDelta(-100000);
  ASSERT_TRUE(waitUntil([&] { return grid->templates().size() == 40; }));
  EXPECT_EQ(grid->cardRowCount(), 14);
  EXPECT_EQ(grid->templates()[39].id(), "t-39");
  EXPECT_EQ(grid->selectedIndex(), 2) << "the selection survives paging";
  EXPECT_FALSE(grid->hasMore());
  EXPECT_EQ(startsSince(before), (std::vector<int>{0, 39}));
}

TEST_F(ChooseTemplateTest, AShortFirstPageNeverAsksForMore) {
  const std::size_t before = gateway().calls("GetTemplates").size();
  // One entry below the page size, the boundary at which a first page already counts as the last.
  gateway().scriptReply("GetTemplates", templates(38));
  QPointer<ChooseTemplateView> view = open();
  ASSERT_TRUE(waitForState(view, State::grid));
  EXPECT_FALSE(view->grid()->hasMore());
  // Tries both ways of asking for more, the scroll to the end and the direct check; the single
  // start of 0 shows that neither sent anything.
  view->grid()->scrollByDelta(-100000);
  view->grid()->checkEnd();
  vellix::test::pumpFor(std::chrono::milliseconds(100));
  EXPECT_EQ(startsSince(before), (std::vector<int>{0}));
}

TEST_F(ChooseTemplateTest, AFailedFurtherPageIsAskedForAgainAtTheSameOffset) {
  const std::size_t before = gateway().calls("GetTemplates").size();
  gateway().scriptReply("GetTemplates", templates(39));
  QPointer<ChooseTemplateView> view = open();
  ASSERT_TRUE(waitForState(view, State::grid));
  TemplateGrid* grid = view->grid();
  gateway().script("GetTemplates", failure());
  grid->scrollByDelta(-100000);
  ASSERT_TRUE(waitUntil([&] { return toastText() == "Failed to load."; }));
  // After a failure the grid must stop loading yet keep hasMore() and its 39 cards; otherwise the
  // next check could not ask again.
  EXPECT_FALSE(grid->loadingMore());
  EXPECT_TRUE(grid->hasMore());
  EXPECT_EQ(grid->templates().size(), 39u);
  gateway().scriptReply("GetTemplates", templates(39, 39));
  // The grid already stands at its end, so the retry needs no scroll. The offset is still 39
  // because the failed page added nothing, and the good answer brings the list to 39 + 39 = 78.
  grid->checkEnd();
  ASSERT_TRUE(waitUntil([&] { return grid->templates().size() == 78; }));
  EXPECT_EQ(startsSince(before), (std::vector<int>{0, 39, 39}));
}

TEST_F(ChooseTemplateTest, AFailedFirstPageShowsReloadAndAnEmptyOneShowsNothing) {
  gateway().script("GetTemplates", failure());
  QPointer<ChooseTemplateView> view = open();
  ASSERT_TRUE(waitForState(view, State::failed));
  // A failed first page is reported inside the dialog by the reload button, unlike a failed
  // further page, which shows a toast over the cards.
  EXPECT_TRUE(toastText().isEmpty());
  // The empty answer is held so that the loading state after the press on reload lasts long enough
  // to be checked.
  gateway().script("GetTemplates",
                   Script{std::nullopt, templates(0).SerializeAsString(), std::chrono::milliseconds(0), true});
  auto* reload = view->findChild<dorvel::widgets::ReloadButton*>();
  ASSERT_TRUE(reload);
  const std::size_t asked = gateway().calls("GetTemplates").size();
  QTest::mouseClick(reload, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return gateway().calls("GetTemplates").size() == asked + 1; }));
  EXPECT_EQ(view->state(), State::loading);
  EXPECT_EQ(gateway().release("GetTemplates"), 1u);
  ASSERT_TRUE(waitForState(view, State::empty));
  // Takes the place of the held script, so the second chooser below gets its empty page without a
  // release.
  gateway().scriptReply("GetTemplates", templates(0));
  EXPECT_FALSE(view->grid());
  std::vector<std::string> order;
  QPointer<ChooseTemplateView> second = open(&order);
  ASSERT_TRUE(waitForState(second, State::empty));
  // Searched under the second chooser, since the first one was not closed and has a close button
  // of its own.
  QTest::mouseClick(second->findChild<dorvel::widgets::CloseIconWidget*>("closeButton"), Qt::LeftButton);
  EXPECT_EQ(order, (std::vector<std::string>{"close"}));
}

TEST_F(ChooseTemplateTest, CreateIsEnabledBySelectionAndClosesBeforeItCreates) {
  gateway().scriptReply("GetTemplates", templates(5));
  std::vector<std::string> order;
  // The creation will report false, which leads to the failure toast checked further down.
  QPointer<ChooseTemplateView> view = open(&order, false);
  ASSERT_TRUE(waitForState(view, State::grid));
  auto* create = view->findChild<dorvel::widgets::ConfirmButton*>("createButton");
  ASSERT_TRUE(create);
  EXPECT_FALSE(create->isActive());
  // Without a selection the button must ignore the press: neither callback may run.
  QTest::mouseClick(create, Qt::LeftButton);
  EXPECT_TRUE(order.empty());
  TemplateGrid* grid = view->grid();
  // Tapping the same card twice tells choosing from toggling; here the second tap must not clear
  // the choice.
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->cellRect(3).center());
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->cellRect(3).center());
  EXPECT_EQ(grid->selectedIndex(), 3) << "a second tap keeps the selection";
  EXPECT_TRUE(create->isActive());
  QTest::mouseClick(create, Qt::LeftButton);
  // Waits for both entries because the creation is a coroutine and may run after the click has
  // returned. The comparison then fixes the order: the caller hears of the closing first.
  ASSERT_TRUE(waitUntil([&] { return order.size() == 2; }));
  EXPECT_EQ(order, (std::vector<std::string>{"close", "create t-3"}));
  EXPECT_TRUE(waitUntil([&] { return !view; })) << "the dialog closed";
  // The message appears although the dialog has gone, so reporting the failure must not depend on
  // the dialog.
  ASSERT_TRUE(waitUntil([] { return toastText() == "Create space failed, please retry."; }));
  // The event is sent for a failed creation too. Waiting for it first also makes the access to
  // element 0 valid.
  ASSERT_TRUE(waitForEvents("create_space", 1));
  const auto sent = events("create_space")[0].attributes;
  EXPECT_EQ(sent.at("create_from"), "my_spaces");
  EXPECT_EQ(sent.at("template_id"), "t-3");
  EXPECT_EQ(sent.at("user_id"), "u-ann");
}

TEST_F(ChooseTemplateTest, CancelClosesAndCallsOnCloseOnce) {
  gateway().scriptReply("GetTemplates", templates(3));
  std::vector<std::string> order;
  QPointer<ChooseTemplateView> view = open(&order);
  ASSERT_TRUE(waitForState(view, State::grid));
  QTest::mouseClick(view->findChild<dorvel::widgets::CancelButton*>("cancelButton"), Qt::LeftButton);
  // A single entry shows that cancelling runs the close callback once and starts no creation.
  EXPECT_EQ(order, (std::vector<std::string>{"close"}));
  EXPECT_TRUE(waitUntil([&] { return !view; }));
}

TEST_F(ChooseTemplateTest, AnAnswerAfterTheDialogClosedChangesNothing) {
  gateway().script("GetTemplates", Script{std::nullopt, std::nullopt, std::chrono::milliseconds(0), true});
  std::vector<std::string> order;
  QPointer<ChooseTemplateView> view = open(&order);
  // The dialog is closed only once its request is on its way; closed earlier, there might be no
  // late answer to test.
  ASSERT_TRUE(waitUntil([&] { return !gateway().calls("GetTemplates").empty(); }));
  QTest::mouseClick(view->findChild<dorvel::widgets::CloseIconWidget*>("closeButton"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return !view; }));
  EXPECT_EQ(gateway().release("GetTemplates"), 1u);
  // Lets the released answer arrive. The list still holding just "close" shows that it ran no
  // callback a second time.
  vellix::test::pumpFor(std::chrono::milliseconds(200));
  EXPECT_EQ(order, (std::vector<std::string>{"close"}));
}

}  // namespace
