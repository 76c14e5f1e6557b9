/*
 * Replays navigation actions on the main store and compares the page shown, its arguments and the
 * depth of the history with expected values. A table of step sequences feeds one parameterised
 * test; separate tests take what the table does not express, such as the initial state, a throwing
 * back and writes to the other fields. Each store is built from a global store and a session made
 * just before it. An autorun that reads the store and counts its own runs turns notifications into
 * numbers that can be compared. A stack type is tested by itself at the end.
 */
#include "dorvel/view/main_view/mobx/main_page_store.h"
#include "dorvel/global/session/session_scope.h"
#include "dorvel/global/store/global_store.h"
#include "tests/global/murmel/offline_chat.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using dorvel::main_view::MainPageStore;
using dorvel::main_view::PageData;
using dorvel::main_view::PageEnum;
using engine::store::autorun;

// The store's session scope; navigation never opens it.
struct UnopenedSession {
  // Must stay above the scope: members are built in order of declaration, and the scope's
  // constructor takes the chat.
  vellix::test::OfflineChat chat;
  dorvel::SessionScope scope{chat};
};

// Everything but the game id is fixed, so two of these pages in one sequence differ in their id
// alone.
PageData gameDetail(const std::string& gameId) {
  return PageData{PageEnum::gameDetail, Murmel::UserStateTypeOnline, gameId, "PUBLISHED", User{}};
}

// Carries its id in the user and leaves the game fields empty, the opposite of the game pages.
PageData otherProfile(const std::string& userId) {
  User user;
  user.set_id(userId);
  return PageData{PageEnum::otherProfile, Murmel::UserStateTypeAway, "", "", user};
}

PageData shareGame(const std::string& gameId) {
  return PageData{PageEnum::shareGame, Murmel::UserStateTypeOnline, gameId, "DRAFT", User{}};
}

// One step of a navigation sequence.
struct Step {
  // Decides which member the test reads. A back reads neither, so the builders below fill the
  // unused ones with placeholders.
  enum class Kind { switchTo, switchToPage, back } kind;
  PageEnum page = PageEnum::mySpace;  // switchTo
  PageData data;                      // switchToPage
};

Step switchTo(PageEnum page) { return {Step::Kind::switchTo, page, {}}; }
Step push(PageData data) { return {Step::Kind::switchToPage, PageEnum::mySpace, std::move(data)}; }
Step back() { return {Step::Kind::back, PageEnum::mySpace, {}}; }

// The name also becomes the suffix of the generated test, so it must be unique and made of
// letters, digits and underscores.
struct SequenceCase {
  std::string name;
  std::vector<Step> steps;
  PageData expectedData;
  std::size_t expectedDepth;
};
// GoogleTest finds this overload by argument-dependent lookup and shows the name for a failing
// case instead of the raw bytes of the struct.
void PrintTo(const SequenceCase& each, std::ostream* out) { *out << each.name; }

class NavigationSequenceTest : public testing::TestWithParam<SequenceCase> {};

TEST_P(NavigationSequenceTest, EndsOnTheExpectedPageWithTheExpectedHistory) {
  dorvel::GlobalStore global;
  UnopenedSession session;
  MainPageStore store(global, session.scope);
  int notifications = 0;
  // The discarded read of page() is what ties the callback to the store. The counter is declared
  // before the disposer and therefore outlives it.
  auto disposer = autorun([&] {
    store.page();
    ++notifications;
  });
  for (const Step& step : GetParam().steps) {
    switch (step.kind) {
      case Step::Kind::switchTo: store.switchTo(step.page); break;
      case Step::Kind::switchToPage: store.switchToPage(step.data); break;
      case Step::Kind::back: store.back(); break;
    }
  }
  // Page and page data are read separately, so an action that updated only one of them would fail
  // here.
  EXPECT_EQ(store.page(), GetParam().expectedData.page);
  EXPECT_EQ(store.pageData(), GetParam().expectedData);
  EXPECT_EQ(store.pageStack().length(), GetParam().expectedDepth);
  // One run at the start, then exactly one per action: every write notifies, also when equal.
  EXPECT_EQ(notifications, 1 + static_cast<int>(GetParam().steps.size()));
}

// The depth counts the pages below the one shown. In TwoPushesThenOneBack, play starts at depth 0,
// game g-1 makes it 1, profile u-2 makes it 2, and the back shows g-1 again at depth 1. In
// SwitchToBetweenPushesLeavesNothingBelow, the switch to the tutorial drops the history from 1 to
// 0, so the last push ends at 1 and not 2.
INSTANTIATE_TEST_SUITE_P(
    Sequences, NavigationSequenceTest,
    testing::Values(
        SequenceCase{"SwitchToTheShownPage", {switchTo(PageEnum::mySpace)}, PageData::defaultOf(PageEnum::mySpace), 0},
        SequenceCase{"SwitchToPlay", {switchTo(PageEnum::play)}, PageData::defaultOf(PageEnum::play), 0},
        SequenceCase{"PushThenBack", {push(gameDetail("g-1")), back()}, PageData::defaultOf(PageEnum::mySpace), 0},
        SequenceCase{"TwoPushesThenTwoBacks",
                     {switchTo(PageEnum::play), push(gameDetail("g-1")), push(otherProfile("u-2")), back(), back()},
                     PageData::defaultOf(PageEnum::play),
                     0},
        SequenceCase{"TwoPushesThenOneBack",
                     {switchTo(PageEnum::play), push(gameDetail("g-1")), push(otherProfile("u-2")), back()},
                     gameDetail("g-1"),
                     1},
        SequenceCase{"SwitchToBetweenPushesLeavesNothingBelow",
                     {push(gameDetail("g-1")), switchTo(PageEnum::tutorial), push(otherProfile("u-2"))},
                     otherProfile("u-2"),
                     1},
        SequenceCase{"DeepLinkOverPlayThenBack",
                     {switchTo(PageEnum::play), push(shareGame("d-9")), back()},
                     PageData::defaultOf(PageEnum::play),
                     0},
        SequenceCase{"PushTheSamePageTwice", {push(gameDetail("g-1")), push(gameDetail("g-2"))}, gameDetail("g-2"), 2}),
    [](const testing::TestParamInfo<SequenceCase>& info) { return info.param.name; });

TEST(MainPageStoreTest, ANewStoreShowsMySpacesWithAnEmptyHistory) {
  dorvel::GlobalStore global;
  UnopenedSession session;
  MainPageStore store(global, session.scope);
  EXPECT_EQ(store.page(), PageEnum::mySpace);
  EXPECT_EQ(store.pageData(), PageData::defaultOf(PageEnum::mySpace));
  EXPECT_TRUE(store.pageStack().isEmpty());
  EXPECT_FALSE(store.studioRunning());
  EXPECT_FALSE(store.launcherRunning());
  EXPECT_FALSE(store.publishing());
}

TEST(MainPageStoreTest, BackOnAnEmptyHistoryChangesNothingAndNotifiesNobody) {
  dorvel::GlobalStore global;
  UnopenedSession session;
  MainPageStore store(global, session.scope);
  // Leaves the initial page first, so that a failing back which fell through to My Spaces could
  // not pass for one that changed nothing. The autorun starts after this write and counts only its
  // own first run.
  store.switchTo(PageEnum::play);
  int notifications = 0;
  auto disposer = autorun([&] {
    store.page();
    ++notifications;
  });
  EXPECT_THROW(store.back(), std::out_of_range);
  EXPECT_EQ(store.page(), PageEnum::play);
  EXPECT_EQ(store.pageData(), PageData::defaultOf(PageEnum::play));
  EXPECT_EQ(notifications, 1);
}

TEST(MainPageStoreTest, SwitchToThePageShownGivesFreshArgumentsAndEmptiesTheHistory) {
  dorvel::GlobalStore global;
  UnopenedSession session;
  MainPageStore store(global, session.scope);
  store.switchToPage(gameDetail("g-1"));
  store.switchToPage(gameDetail("g-2"));
  // Names the page already shown, at depth 2 with the arguments of g-2. The switch must not be
  // skipped for that: it still resets the arguments and the history.
  store.switchTo(PageEnum::gameDetail);
  EXPECT_EQ(store.pageData(), PageData::defaultOf(PageEnum::gameDetail));
  EXPECT_TRUE(store.pageStack().isEmpty());
}

TEST(MainPageStoreTest, EveryFieldWriteNotifiesAlsoWhenEqual) {
  dorvel::GlobalStore global;
  UnopenedSession session;
  MainPageStore store(global, session.scope);
  std::vector<std::string> runs;
  auto disposer = autorun([&] {
    store.selectedGame();
    store.studioRunning();
    store.launcherRunning();
    store.publishing();
    runs.push_back("run");
  });
  // False is what a new store already holds for these three. The first run plus four writes, one
  // for each field read above, gives the 5 runs expected.
  store.setStudioRunning(false);
  store.setLauncherRunning(false);
  store.setPublishing(false);
  store.setSelectedGame(Game{});
  EXPECT_EQ(runs.size(), 5u);
}

TEST(MainPageStoreTest, TextForms) {
  // The enumerator needs its trailing underscore because template is a C++ keyword; the text form
  // drops it.
  EXPECT_EQ(dorvel::main_view::toString(PageEnum::template_), "PageEnum.template");
  EXPECT_EQ(dorvel::main_view::toString(PageEnum::gameDetail), "PageEnum.gameDetail");
  dorvel::GlobalStore global;
  UnopenedSession session;
  MainPageStore store(global, session.scope);
  // The line break and four spaces after the last field belong to the expected text.
  EXPECT_EQ(store.toString(),
            "page: PageEnum.mySpace,\nselectedGame: Game(),\nstudioRunning: false,\nlauncherRunning: false,\n"
            "publishing: false,\ncontroller: null\n    ");
}

TEST(StackTest, PopAnswersTheLastPushedAndAnEmptyPopFails) {
  dynamic_engine::runtime::Stack<int> stack;
  stack.push(1);
  stack.push(2);
  EXPECT_EQ(stack.length(), 2u);
  EXPECT_EQ(stack.pop(), 2);
  EXPECT_EQ(stack.pop(), 1);
  EXPECT_TRUE(stack.isEmpty());
  EXPECT_THROW(stack.pop(), std::out_of_range);
  // The pops above left the stack empty, so it needs an element again for clear to have something
  // to remove.
  stack.push(3);
  stack.clear();
  EXPECT_TRUE(stack.isEmpty());
}

}  // namespace
