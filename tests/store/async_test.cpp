/*
 * Checks how results and errors travel to the UI loop. The Completer tests complete a future,
 * often from a worker thread, and turn the loop with waitUntil until the waiting coroutine has
 * resumed. The error tests throw from tasks, guarded calls, posted calls and slots, and then read
 * what the handler recorded in the fixture. The application has to exist before any of this,
 * because the tests turn its event loop.
 */
#include "engine/async/completer.h"
#include "engine/async/guarded_application.h"
#include "engine/async/ui_loop.h"
#include "engine/async/uncaught_error.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <optional>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using vellix::test::waitUntil;

// Each test gets a guarded application and records what reaches the uncaught-error handler.
class AsyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_unique<engine::async::GuardedApplication<QCoreApplication>>(argc_, argv_);
    // The handler captures the fixture, so it must not stay installed after the test.
    engine::async::setUncaughtErrorHandler([this](std::string_view error, std::string_view stack) {
      errors_.emplace_back(error);
      stacks_.emplace_back(stack);
    });
  }
  void TearDown() override {
    // Cleared first, so that an error reported while the application shuts down no longer reaches
    // this fixture.
    engine::async::setUncaughtErrorHandler({});
    app_.reset();
  }

  std::vector<std::string> errors_;
  std::vector<std::string> stacks_;

 private:
  // QCoreApplication keeps a reference to argc and uses argv for its whole life. These members are
  // declared before app_, so they also outlive it if TearDown is not reached.
  int argc_ = 1;
  char name_[16] = "async_tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QCoreApplication> app_;
};

TEST_F(AsyncTest, CompletionFromAnotherThreadResumesOnTheUiLoop) {
  engine::async::Completer<std::string> completer;
  std::string result;
  QThread* resumedOn = nullptr;
  // Coroutine lambdas are kept in variables: their captures live in the closure.
  auto body = [&]() -> QCoro::Task<> {
    // Resumes on the thread of the loop, so result and resumedOn need no lock.
    result = co_await completer.future();
    resumedOn = QThread::currentThread();
  };
  auto task = body();
  // The worker has its own copy of the completer. Copies share one outcome, so completing the copy
  // resolves the future of the original.
  std::thread worker([completer] { completer.complete("done"); });
  ASSERT_TRUE(waitUntil([&] { return task.isReady(); }));
  worker.join();
  EXPECT_EQ(result, "done");
  EXPECT_EQ(resumedOn, QCoreApplication::instance()->thread());
}

TEST_F(AsyncTest, ManyCompletionsFromManyThreads) {
  constexpr int count = 32;
  std::vector<engine::async::Completer<int>> completers(count);
  int sum = 0;
  int finished = 0;
  std::vector<QCoro::Task<>> tasks;
  for (auto& completer : completers) {
    // This lambda is a temporary and is gone while its coroutine still waits. It therefore
    // captures nothing: the parameters live in the coroutine frame, and the two references point
    // to locals of the test.
    tasks.push_back([](engine::async::Future<int> future, int& total, int& done) -> QCoro::Task<> {
      // A plain int is enough although 32 threads complete, because the coroutines all resume on
      // the loop's thread.
      total += co_await future;
      ++done;
    }(completer.future(), sum, finished));
  }
  std::vector<std::thread> workers;
  for (int i = 0; i < count; ++i) workers.emplace_back([completer = completers[i], i] { completer.complete(i); });
  ASSERT_TRUE(waitUntil([&] { return finished == count; }));
  for (auto& worker : workers) worker.join();
  // 0 + 1 + ... + 31 = 496, so a lost or doubled completion would show in the sum.
  EXPECT_EQ(sum, count * (count - 1) / 2);
}

TEST_F(AsyncTest, CompletedBeforeTheAwaitDoesNotSuspend) {
  engine::async::Completer<int> completer;
  EXPECT_TRUE(completer.complete(4));
  EXPECT_FALSE(completer.complete(5));  // the first outcome counts
  EXPECT_TRUE(completer.future().isReady());
  int result = 0;
  auto body = [&]() -> QCoro::Task<> { result = co_await completer.future(); };
  auto task = body();
  // Ready without a turn of the loop: awaiting a completed future goes straight on.
  EXPECT_TRUE(task.isReady());
  EXPECT_EQ(result, 4);
}

TEST_F(AsyncTest, VoidCompleter) {
  engine::async::Completer<void> completer;
  bool resumed = false;
  auto body = [&]() -> QCoro::Task<> {
    co_await completer.future();
    resumed = true;
  };
  auto task = body();
  // After the join the completion has surely happened, yet the coroutine must still wait for the
  // loop.
  std::thread([completer] { completer.complete(); }).join();
  EXPECT_FALSE(resumed);  // never inside complete()
  ASSERT_TRUE(waitUntil([&] { return resumed; }));
}

TEST_F(AsyncTest, DroppedCompleterBreaksTheFuture) {
  std::optional<engine::async::Completer<int>> completer(std::in_place);
  bool broken = false;
  auto body = [&](engine::async::Future<int> future) -> QCoro::Task<> {
    try {
      co_await future;
    } catch (const engine::async::BrokenPromise&) {
      broken = true;
    }
  };
  auto task = body(completer->future());
  // The thread's closure takes over the completer and is destroyed with the thread. Once the
  // emptied optional is reset too, nothing is left that could complete the future, and the await
  // throws instead of hanging.
  std::thread([moved = std::move(*completer)] {}).join();
  completer.reset();
  ASSERT_TRUE(waitUntil([&] { return broken; }));
}

TEST_F(AsyncTest, FireAndForgetFailureReachesTheHandlerAndTheLoopGoesOn) {
  auto failing = []() -> QCoro::Task<int> {
    // Moves the throw into a later turn of the loop, when fireAndForget has already returned and
    // no caller could catch it.
    co_await QCoro::sleepFor(1ms);
    throw std::runtime_error("deep link loop failed");
  };
  engine::async::fireAndForget(failing());
  ASSERT_TRUE(waitUntil([&] { return !errors_.empty(); }));
  EXPECT_EQ(errors_[0], "deep link loop failed");
  EXPECT_FALSE(stacks_[0].empty());
  bool later = false;
  // Shows that the loop still delivers calls after the failure.
  engine::postToUiLoop([&] { later = true; });
  EXPECT_TRUE(waitUntil([&] { return later; }));
}

TEST_F(AsyncTest, GuardedCatchesSynchronousAndLaterFailures) {
  engine::async::guarded([] { throw std::logic_error("now"); });
  // The captured text lives in the kept copy of the lambda until the task ends.
  engine::async::guarded([text = std::string("later")]() -> QCoro::Task<> {
    co_await QCoro::sleepFor(1ms);
    throw std::runtime_error(text);
  });
  // The first failure is reported inside guarded itself. The second one waits for its timer and
  // needs the loop, so the count is exactly 1 here.
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0], "now");
  ASSERT_TRUE(waitUntil([&] { return errors_.size() == 2; }));
  EXPECT_EQ(errors_[1], "later");
}

TEST_F(AsyncTest, NonStandardExceptionIsReportedToo) {
  // An int has no what(), so the handler gets a fixed text.
  engine::async::guarded([] { throw 42; });
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0], "Unknown exception");
}

TEST_F(AsyncTest, ThrowingQueuedCallsAndSlotsDoNotCrossTheLoop) {
  engine::postToUiLoop([] { throw std::runtime_error("posted"); });
  QTimer timer;
  timer.setSingleShot(true);
  // Qt does not support exceptions that unwind through its event loop, so each of the three routes
  // has to be stopped before that.
  QObject::connect(&timer, &QTimer::timeout, [] { throw std::runtime_error("slot"); });
  timer.start(0);
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [] { throw std::runtime_error("queued"); }, Qt::QueuedConnection);
  ASSERT_TRUE(waitUntil([&] { return errors_.size() == 3; }));
  // Sorted because the order in which a timer, a posted call and a queued call arrive is not what
  // is tested.
  std::sort(errors_.begin(), errors_.end());
  EXPECT_EQ(errors_, (std::vector<std::string>{"posted", "queued", "slot"}));
  bool later = false;
  engine::postToUiLoop([&] { later = true; });
  EXPECT_TRUE(waitUntil([&] { return later; }));
}

TEST_F(AsyncTest, AThrowingHandlerIsContained) {
  // Replaces the recorder of the fixture, so only the absence of a throw can be checked here.
  engine::async::setUncaughtErrorHandler([](std::string_view, std::string_view) { throw std::runtime_error("x"); });
  EXPECT_NO_THROW(engine::async::reportUncaughtError("first"));
  EXPECT_NO_THROW(engine::async::guarded([] { throw std::runtime_error("second"); }));
}

TEST_F(AsyncTest, ErrorsFromOtherThreadsReachTheHandler) {
  std::thread([] { engine::async::reportUncaughtError("from worker"); }).join();
  // The handler has already run when the join returns. That join also makes it correct to read
  // errors_ here without a lock.
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0], "from worker");
}

}  // namespace
