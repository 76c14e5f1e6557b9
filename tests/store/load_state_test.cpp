/*
 * Plays written-out sequences of starts and answers against a LoadState<int> and compares its
 * flags and value at the end. Each start adds its ticket to a list and an answer picks one by
 * index, so a case can let an older load answer after a newer one. The cases fix one rule: only
 * the ticket of the latest start, shown or quiet, may change the state.
 */
#include "engine/store/load_state.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using engine::store::LoadState;

// One move of a screen: a start (shown or quiet), or the answer of the n-th start so far.
struct Step {
  enum class Kind { start, startQuietly, finish } kind;
  int startIndex = 0;              // finish: which start's ticket answers, counted from 0
  std::optional<int> answer = {};  // finish: nullopt for a failure
  bool applied = true;             // finish: whether it may change the state
};

Step start() { return {Step::Kind::start}; }
Step startQuietly() { return {Step::Kind::startQuietly}; }
Step answer(int startIndex, std::optional<int> value, bool applied = true) {
  return {Step::Kind::finish, startIndex, value, applied};
}

// The flags and the value are those expected after the last step. Loading is separate from the
// outcome, so loading and failed can both be true during a reload.
struct LoadCase {
  const char* name;
  std::vector<Step> steps;
  bool loading;
  bool succeeded;
  bool failed;
  int value;
};

class LoadStateTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadStateTest, FollowsTheLatestStart) {
  const LoadCase& c = GetParam();
  LoadState<int> state;
  std::vector<engine::store::LoadTicket> tickets;
  for (const Step& step : c.steps) {
    switch (step.kind) {
      case Step::Kind::start: tickets.push_back(state.start()); break;
      case Step::Kind::startQuietly: tickets.push_back(state.startQuietly()); break;
      case Step::Kind::finish:
        // finish returns false for a stale ticket. An index without an earlier start in the same
        // case makes at() throw.
        EXPECT_EQ(state.finish(tickets.at(static_cast<std::size_t>(step.startIndex)), step.answer), step.applied);
        break;
    }
  }
  EXPECT_EQ(state.loading(), c.loading);
  EXPECT_EQ(state.succeeded(), c.succeeded);
  EXPECT_EQ(state.failed(), c.failed);
  EXPECT_EQ(state.value(), c.value);
}

// Take the stale answer after the newer one: starts 0 and 1 are made, answer 1 stores 8 and
// succeeds, then the failure of start 0 is refused, leaving 8 and succeeded. A quiet start leaves
// the flags alone but still outdates a shown load, whose loading flag then stays set until the
// quiet load answers.
INSTANTIATE_TEST_SUITE_P(
    Steps, LoadStateTest,
    ::testing::Values(
        LoadCase{"NewIsLoading", {}, true, false, false, 0}, LoadCase{"Started", {start()}, true, false, false, 0},
        LoadCase{"Success", {start(), answer(0, 7)}, false, true, false, 7},
        LoadCase{"Failure", {start(), answer(0, std::nullopt)}, false, false, true, 0},
        LoadCase{"AFailureKeepsTheLastValue",
                 {start(), answer(0, 7), start(), answer(1, std::nullopt)},
                 false,
                 false,
                 true,
                 7},
        LoadCase{
            "AReloadKeepsTheOutcomeWhileLoading", {start(), answer(0, std::nullopt), start()}, true, false, true, 0},
        LoadCase{"AStaleSuccessIsIgnored", {start(), start(), answer(0, 7, false)}, true, false, false, 0},
        LoadCase{"AStaleAnswerAfterTheNewerOneIsIgnored",
                 {start(), start(), answer(1, 8), answer(0, std::nullopt, false)},
                 false,
                 true,
                 false,
                 8},
        LoadCase{"AQuietStartKeepsTheState", {start(), answer(0, 7), startQuietly()}, false, true, false, 7},
        LoadCase{
            "AQuietStartMakesAShownLoadStale", {start(), startQuietly(), answer(0, 7, false)}, true, false, false, 0},
        LoadCase{"AQuietAnswerEndsLoading", {startQuietly(), answer(0, 7)}, false, true, false, 7}),
    vellix::test::CaseName());

}  // namespace
