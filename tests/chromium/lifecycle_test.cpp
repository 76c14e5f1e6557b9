/*
 * Drives the kit from start to shutdown against fake backends, checking the state, the running
 * backend and the message pump along the way. The fixture supplies a kit that is already running,
 * and a start does nothing while one runs, so tests that start or defer another terminate the
 * first. A start is immediate, or deferred until the first view asks for it; a failed load or
 * initialization leaves the state at failed, and view requests then get an error. The fake counts
 * its slices of message-loop work, which lets the tests see the order of teardown.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "chromium/kit/kit_start.h"
#include "chromium/plugin/message_pump.h"
#include "tests/chromium/plugin_fixture.h"
#include "tests/support/test_support.h"

namespace chromium {
namespace {

using test::BrowserPluginTest;

TEST_F(BrowserPluginTest, TheKitStartsWithTheSandboxRuleAndOnlyKnownSwitches) {
  ChromiumPluginTerminate();
  auto started = std::make_shared<kit::FakeBackend>();
  ASSERT_EQ(startKit(started,
                     {"/opt/Vellix/bin/Vellix", "--disable-gpu", "vellix://space/1", "--renderer-cmd-prefix=/bin/sh"}),
            0);
  ASSERT_TRUE(started->settings.has_value());
  // The expectation follows the effective user, so the test holds both for root and for an
  // ordinary account.
  EXPECT_EQ(started->settings->sandbox, geteuid() != 0);
  EXPECT_EQ(started->settings->arguments,
            (std::vector<std::string>{"/opt/Vellix/bin/Vellix", "--disable-gpu", kit::kPasswordStoreSwitch}));
  EXPECT_EQ(runningKit(), started.get());
  EXPECT_NE(runningPump(), nullptr);
}

TEST_F(BrowserPluginTest, AStartWhileRunningDoesNothing) {
  auto second = std::make_shared<kit::FakeBackend>();
  EXPECT_EQ(startKit(second, {"Vellix"}), 0);
  EXPECT_EQ(second->initializeCalls, 0);
  EXPECT_EQ(runningKit(), fake.get());
}

TEST_F(BrowserPluginTest, AFailedStartIsRememberedAndEverythingAfterItIsSafe) {
  ChromiumPluginTerminate();
  auto failing = std::make_shared<kit::FakeBackend>();
  failing->initializeSucceeds = false;
  // The result is 0 although initialization failed; the failure shows in the state and in the null
  // kit and pump.
  EXPECT_EQ(startKit(failing, {"Vellix"}), 0);
  EXPECT_EQ(kitState(), KitState::failed);
  EXPECT_EQ(runningKit(), nullptr);
  EXPECT_EQ(runningPump(), nullptr);

  const auto created = callPlugin("chromium_view", viewArguments("https://tutorial.example.test/"));
  ASSERT_TRUE(created.isError());
  EXPECT_EQ(created.error.code, "kit_unavailable");
  EXPECT_EQ(textures.texture(1), nullptr);

  ChromiumPluginTerminate();
  // A backend that never initialized must not be shut down or given message-loop work.
  EXPECT_EQ(failing->shutdownCalls, 0);
  EXPECT_EQ(failing->slices.load(), 0);
  EXPECT_EQ(kitState(), KitState::failed);
}

TEST_F(BrowserPluginTest, WithNoBackendBesideTheProgramInitializeAnswersOneAndTerminateIsSafe) {
  ChromiumPluginTerminate();
  const char* arguments[] = {"Vellix", nullptr};
  // Unlike the failed initialization above, a backend that cannot be loaded gives 1.
  EXPECT_EQ(ChromiumPluginInitialize(1, arguments), 1);
  EXPECT_EQ(kitState(), KitState::failed);
  ChromiumPluginTerminate();
  EXPECT_EQ(kitState(), KitState::failed);
}

TEST_F(BrowserPluginTest, TerminateStopsThePumpDisposesTheViewsThenDrainsAndShutsDown) {
  const int64_t id = createView();
  ASSERT_EQ(fake->browsers.size(), 1u);
  auto browser = fake->browsers.front();
  // The timer has to be pending before the shutdown, or finding it stopped later would prove
  // nothing.
  runningPump()->scheduleWork(MessagePump::kPlaceholderDelayMs);
  ASSERT_TRUE(runningPump()->isTimerPending());

  bool viewsGoneAtFirstDrainSlice = false;
  bool timerStoppedAtFirstDrainSlice = false;
  const int slicesBefore = fake->slices.load();
  // The hook records the state at a single slice: with slicesBefore at 4 it acts when the count is
  // 5 and returns at 6 and beyond. Both flags start false, so the test fails if that slice never
  // runs. The hook also reads the pump, which must therefore still exist during the drain.
  fake->duringSlice = [&] {
    if (fake->slices.load() != slicesBefore + 1) return;
    viewsGoneAtFirstDrainSlice = pluginInstance()->viewCount() == 0 && browser->closeRequests == 1;
    timerStoppedAtFirstDrainSlice = !runningPump()->isTimerPending();
  };

  ChromiumPluginTerminate();

  EXPECT_TRUE(viewsGoneAtFirstDrainSlice);
  EXPECT_TRUE(timerStoppedAtFirstDrainSlice);
  EXPECT_GE(fake->slices.load() - slicesBefore, 10);
  EXPECT_TRUE(browser->closed);
  EXPECT_EQ(fake->shutdownCalls, 1);
  EXPECT_EQ(fake->slicesAfterShutdown, 0);
  EXPECT_EQ(textures.texture(id), nullptr);
  EXPECT_EQ(kitState(), KitState::shutDown);
  EXPECT_EQ(runningKit(), nullptr);

  // A second terminate finds nothing to do.
  ChromiumPluginTerminate();
  EXPECT_EQ(fake->shutdownCalls, 1);
}

// A deferred kit whose loader counts its calls and answers `loaded` (null: the load fails).
class DeferredKitTest : public BrowserPluginTest {
 protected:
  // The loader holds a plain pointer to the test for its count, so it must not run after the test
  // object is gone.
  void deferOnto(std::shared_ptr<kit::FakeBackend> loaded) {
    ChromiumPluginTerminate();
    deferKit(
        [this, loaded] {
          ++loads;
          return std::shared_ptr<kit::Backend>(loaded);
        },
        {"/opt/Vellix/bin/Vellix", "--disable-gpu", "vellix://space/1"});
  }
  int loads = 0;
};

TEST_F(DeferredKitTest, NothingLoadsUntilTheFirstViewWhichStartsTheKitOnce) {
  auto deferred = std::make_shared<kit::FakeBackend>();
  deferOnto(deferred);
  EXPECT_EQ(kitState(), KitState::deferred);
  EXPECT_EQ(runningKit(), nullptr);
  EXPECT_EQ(runningPump(), nullptr);
  EXPECT_EQ(loads, 0);

  ASSERT_TRUE(callPlugin("chromium_view", viewArguments("https://tutorial.example.test/one")).isSuccess());
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(kitState(), KitState::running);
  EXPECT_EQ(runningKit(), deferred.get());
  ASSERT_TRUE(deferred->settings.has_value());
  EXPECT_EQ(deferred->settings->arguments,
            (std::vector<std::string>{"/opt/Vellix/bin/Vellix", "--disable-gpu", kit::kPasswordStoreSwitch}));
  deferred->doMessageLoopWork();
  EXPECT_EQ(deferred->browsers.size(), 1u);

  ASSERT_TRUE(callPlugin("chromium_view", viewArguments("https://tutorial.example.test/two")).isSuccess());
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(deferred->initializeCalls, 1);
}

TEST_F(DeferredKitTest, ALoadThatFailsLeavesTheApplicationWithoutViews) {
  deferOnto(nullptr);
  const auto created = callPlugin("chromium_view", viewArguments("https://tutorial.example.test/"));
  ASSERT_TRUE(created.isError());
  EXPECT_EQ(created.error.code, "kit_unavailable");
  EXPECT_EQ(kitState(), KitState::failed);
  // The second request meets the failed state and is refused without another call to the loader,
  // so the count stays at 1.
  EXPECT_EQ(callPlugin("chromium_view", viewArguments("https://tutorial.example.test/")).error.code, "kit_unavailable");
  EXPECT_EQ(loads, 1);
}

TEST_F(DeferredKitTest, TerminateBeforeAnyViewShutsDownWithoutLoading) {
  auto deferred = std::make_shared<kit::FakeBackend>();
  deferOnto(deferred);
  ChromiumPluginTerminate();
  EXPECT_EQ(kitState(), KitState::shutDown);
  EXPECT_EQ(loads, 0);
  EXPECT_EQ(deferred->initializeCalls, 0);
  EXPECT_EQ(deferred->shutdownCalls, 0);
  // Shutdown is final for a deferred kit: asking for it afterwards gives null and leaves the
  // loader uncalled.
  EXPECT_EQ(ensureKitRunning(), nullptr);
  EXPECT_EQ(loads, 0);
}

TEST_F(BrowserPluginTest, ThePumpDrivesTheKitWhenTheKitAsksForWork) {
  fake->requestWork(0);
  // The slices do not run inside requestWork's caller on demand, so the test waits for the count
  // to be reached.
  EXPECT_TRUE(vellix::test::waitUntil([&] { return fake->slices.load() >= 3; }));
}

}  // namespace
}  // namespace chromium
