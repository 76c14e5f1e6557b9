/*
 * Drives a MessagePump whose work is a counting callback, so the scheduling rules can be checked
 * by timer state and slice count alone. Requests enter by two routes: scheduleWork acts before it
 * returns, arming a timer or running a slice, while scheduleMessagePumpWork leaves the slice to
 * the UI thread's event loop. Cases on the second route therefore wait until the count moves.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <string>
#include <thread>

#include "chromium/plugin/message_pump.h"
#include "tests/support/test_support.h"

namespace chromium {
namespace {

class MessagePumpTest : public ::testing::Test {
 protected:
  // The counter and the hook stand before the pump because its callback uses both: members are
  // destroyed in reverse order, so they outlive it.
  std::atomic<int> slices = 0;
  std::function<void()> insideSlice;
  MessagePump pump{[this] {
    ++slices;
    // Calling an empty std::function throws, and most cases leave the hook unset.
    if (insideSlice) insideSlice();
  }};
};

struct DelayCase {
  const char* name;
  int64_t delayMs;
  int expectedIntervalMs;
};

void PrintTo(const DelayCase& row, std::ostream* out) { *out << row.name; }

class MessagePumpDelays : public MessagePumpTest, public ::testing::WithParamInterface<DelayCase> {};

TEST_P(MessagePumpDelays, ALaterRequestArmsATimerOfAtMostThirtyThreeMilliseconds) {
  pump.scheduleWork(GetParam().delayMs);
  EXPECT_TRUE(pump.isTimerPending());
  // The delay is capped, not rejected: 10 stays 10, 33 stays 33, and 100 becomes 33.
  EXPECT_EQ(pump.timerIntervalMs(), GetParam().expectedIntervalMs);
  EXPECT_EQ(slices.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, MessagePumpDelays,
                         ::testing::Values(DelayCase{"oneMillisecond", 1, 1}, DelayCase{"tenMilliseconds", 10, 10},
                                           DelayCase{"exactlyTheLongest", 33, 33},
                                           DelayCase{"hundredMilliseconds", 100, 33},
                                           DelayCase{"placeholder", MessagePump::kPlaceholderDelayMs, 33}),
                         [](const ::testing::TestParamInfo<DelayCase>& info) { return std::string(info.param.name); });

TEST_F(MessagePumpTest, ThePlaceholderLeavesAPendingTimerAlone) {
  pump.scheduleWork(10);
  // Alone this request would arm 33 ms; here the 10 ms already pending must survive it.
  pump.scheduleWork(MessagePump::kPlaceholderDelayMs);
  EXPECT_TRUE(pump.isTimerPending());
  EXPECT_EQ(pump.timerIntervalMs(), 10);
}

TEST_F(MessagePumpTest, AnEarlierRequestReplacesThePendingTimer) {
  pump.scheduleWork(MessagePump::kPlaceholderDelayMs);
  pump.scheduleWork(5);
  EXPECT_EQ(pump.timerIntervalMs(), 5);
}

TEST_F(MessagePumpTest, ImmediateWorkCancelsTheTimerAndRunsOneSliceAtOnce) {
  // Zero and a negative delay both count as immediate, so the 20 ms timer goes and the slice has
  // run by the time the call returns.
  for (const int64_t delay : {int64_t{0}, int64_t{-7}}) {
    slices = 0;
    pump.scheduleWork(20);
    pump.scheduleWork(delay);
    EXPECT_EQ(slices.load(), 1) << delay;
    EXPECT_FALSE(pump.isTimerPending()) << delay;
  }
}

TEST_F(MessagePumpTest, KillingWithoutATimerDoesNothing) {
  pump.killTimer();
  EXPECT_FALSE(pump.isTimerPending());
  pump.scheduleWork(10);
  pump.killTimer();
  EXPECT_FALSE(pump.isTimerPending());
  EXPECT_EQ(slices.load(), 0);
}

TEST_F(MessagePumpTest, ARequestOnTheUiThreadRunsLaterNotInsideTheRequest) {
  pump.scheduleMessagePumpWork(0);
  EXPECT_EQ(slices.load(), 0);
  EXPECT_TRUE(vellix::test::waitUntil([&] { return slices.load() >= 1; }));
}

TEST_F(MessagePumpTest, ARequestFromAKitThreadRunsOnTheUiThread) {
  std::atomic<bool> onUiThread = false;
  insideSlice = [&] { onUiThread = QThread::currentThread() == QCoreApplication::instance()->thread(); };
  std::thread kitThread([&] { pump.scheduleMessagePumpWork(0); });
  // Joining first means the request has been made in full before this thread starts waiting for
  // its slice.
  kitThread.join();
  ASSERT_TRUE(vellix::test::waitUntil([&] { return slices.load() >= 1; }));
  EXPECT_TRUE(onUiThread.load());
}

TEST_F(MessagePumpTest, ARequestInsideASliceDoesNoWorkAndAsksForImmediateWorkAfterIt) {
  int depth = 0;
  int deepest = 0;
  insideSlice = [&] {
    ++depth;
    deepest = std::max(deepest, depth);
    // Only the first slice asks again; without this condition each slice would request another and
    // the run would not settle.
    if (slices.load() == 1) pump.scheduleWork(0);
    --depth;
  };
  pump.scheduleWork(0);
  EXPECT_EQ(slices.load(), 1);
  // A nested slice would have raised this to 2.
  EXPECT_EQ(deepest, 1);
  // The re-entry turned into a queued immediate request, which runs a second slice on its own.
  EXPECT_FALSE(pump.isTimerPending());
  EXPECT_TRUE(vellix::test::waitUntil([&] { return slices.load() >= 2; }));
}

TEST_F(MessagePumpTest, OnceStartedThePumpKeepsWorkingByItself) {
  pump.scheduleMessagePumpWork(0);
  // Each idle slice arms the 33 ms heartbeat again; several slices follow without any request.
  EXPECT_TRUE(vellix::test::waitUntil([&] { return slices.load() >= 5; }));
  pump.killTimer();
}

}  // namespace
}  // namespace chromium
