/*
 * Checks the order of a host shutdown by letting a fake kit record the pipe states from inside its
 * own shutdown call, then reading the same states again once host::shutDown() has returned.
 */
#include "host/shut_down.h"

#include "chromium/kit/fake_backend.h"
#include "chromium/plugin/kit_lifecycle.h"
#include "platform/zyn/zyn.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

void ignore(void*, uint32_t) {}

// What each pipe answers a reader now: "open" or "stopped".
std::string pipeStates() {
  std::string states;
  // Pipes 0 and 1 match the amount of "2" the test sets below.
  for (int32_t pipe : {0, 1}) {
    if (!states.empty()) states += " ";
    states += zyn_inhale_ready(pipe, ignore) == 0 ? "open" : "stopped";
  }
  return states;
}

// The kit, noting how the pipes stand when it is shut down.
class ObservedKit : public chromium::kit::FakeBackend {
 public:
  void shutdown() override {
    // Recorded before the base class runs, so the entry shows the pipes as the kit finds them.
    steps.push_back("kit shut down, pipes " + pipeStates());
    FakeBackend::shutdown();
  }
  std::vector<std::string> steps;
};

TEST(HostShutDownTest, TheKitShutsDownWhileThePipesAreOpenThenBothPipesStop) {
  zyn_context_set("zyn.pipes.beta.host", "true");
  zyn_context_set("zyn.pipes.beta.amount", "2");
  zyn_initialize();
  auto kit = std::make_shared<ObservedKit>();
  ASSERT_EQ(chromium::startKit(kit, {"Vellix"}), 0);
  ASSERT_EQ(chromium::kitState(), chromium::KitState::running);
  // Without this check, pipes that never opened would also pass the final "stopped stopped".
  ASSERT_EQ(pipeStates(), "open open");

  host::shutDown();

  // Comparing the whole list also fails on a missing or second shutdown.
  EXPECT_EQ(kit->steps, std::vector<std::string>{"kit shut down, pipes open open"});
  EXPECT_EQ(kit->shutdownCalls, 1);
  EXPECT_EQ(chromium::kitState(), chromium::KitState::shutDown);
  EXPECT_EQ(pipeStates(), "stopped stopped");
}

}  // namespace
