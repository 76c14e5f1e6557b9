#include "host/concomitance_plugin.h"

#include "engine/channels/method_channel.h"
#include "engine/textures/texture_registry.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using host::ConcomitancePlugin;

class ConcomitancePluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_.registerPlugin<ConcomitancePlugin>(ConcomitancePlugin::kRegistrarKey);
    plugin_ = ConcomitancePlugin::registered();
    ASSERT_NE(plugin_, nullptr);
  }

  // Starts one "listen_next_deeplink" call and waits until the plugin has taken it: it is answered
  // at once, it waits, or it replaces the waiting call, which answers that one.
  void listen() {
    const std::size_t answeredBefore = answers_->size();
    const bool waitingBefore = plugin_->hasWaitingCall();
    // The answers list is shared with the callback: a call still waiting when a test ends is
    // answered after its fixture is gone.
    channel_.invokeMethod("listen_next_deeplink", {}, [answers = answers_](engine::MethodResult result) {
      const std::string* text = result.value.getIf<std::string>();
      answers->push_back(result.isSuccess() && text ? *text
                                                    : "<" + std::to_string(static_cast<int>(result.kind)) + ">");
    });
    ASSERT_TRUE(vellix::test::waitUntil(
        [&] { return answers_->size() > answeredBefore || (!waitingBefore && plugin_->hasWaitingCall()); }));
  }

  void waitForAnswers(std::size_t count) {
    ASSERT_TRUE(vellix::test::waitUntil([&] { return answers_->size() >= count; }));
    vellix::test::pumpFor(std::chrono::milliseconds(20));
  }

  engine::MessengerLink link_;
  engine::TextureRegistry textures_;
  engine::PluginRegistry registry_{link_.plugins(), textures_, nullptr};
  engine::MethodChannel channel_{ConcomitancePlugin::kChannel, link_.application()};
  ConcomitancePlugin* plugin_ = nullptr;
  std::shared_ptr<std::vector<std::string>> answers_ = std::make_shared<std::vector<std::string>>();
};

TEST_F(ConcomitancePluginTest, ALinkBeforeTheFirstCallAnswersIt) {
  plugin_->receiveLink("vellix://dorvel/game/a");
  listen();
  EXPECT_EQ(*answers_, std::vector<std::string>{"vellix://dorvel/game/a"});
  EXPECT_FALSE(plugin_->keptLink());
}

TEST_F(ConcomitancePluginTest, OnlyTheLatestOfTwoEarlyLinksIsDelivered) {
  plugin_->receiveLink("vellix://dorvel/game/a");
  plugin_->receiveLink("vellix://dorvel/game/b");
  listen();
  listen();
  EXPECT_EQ(*answers_, std::vector<std::string>{"vellix://dorvel/game/b"});
  EXPECT_TRUE(plugin_->hasWaitingCall());
}

TEST_F(ConcomitancePluginTest, AWaitingCallIsAnsweredAtOnceAndTheNextLinkIsKept) {
  listen();
  plugin_->receiveLink("vellix://dorvel/game/a");
  plugin_->receiveLink("vellix://dorvel/draft/b");
  waitForAnswers(1);
  EXPECT_EQ(*answers_, std::vector<std::string>{"vellix://dorvel/game/a"});
  listen();
  EXPECT_EQ(*answers_, (std::vector<std::string>{"vellix://dorvel/game/a", "vellix://dorvel/draft/b"}));
}

TEST_F(ConcomitancePluginTest, AnOpenWithoutALinkClearsTheKeptLinkAndLeavesAWaitingCall) {
  plugin_->receiveLink("vellix://dorvel/game/a");
  plugin_->receiveLink(std::nullopt);
  EXPECT_FALSE(plugin_->keptLink());
  listen();
  plugin_->receiveLink(std::nullopt);
  EXPECT_TRUE(plugin_->hasWaitingCall());
  EXPECT_TRUE(answers_->empty());
}

TEST_F(ConcomitancePluginTest, ASecondCallReplacesTheWaitingOne) {
  listen();
  listen();
  plugin_->receiveLink("vellix://dorvel/game/a");
  waitForAnswers(2);
  // The replaced call ends unanswered (the dropped reply answers not implemented); the new one
  // gets the link.
  const std::string notImplemented =
      "<" + std::to_string(static_cast<int>(engine::MethodResult::Kind::notImplemented)) + ">";
  EXPECT_EQ(*answers_, (std::vector<std::string>{notImplemented, "vellix://dorvel/game/a"}));
}

TEST_F(ConcomitancePluginTest, ALinkReachesTheCallByteForByte) {
  // Whatever a later start handed over: bytes that are not UTF-8, NUL, a line break.
  const std::string odd("vellix://dorvel/game/\xff\xfe\0a\n%2e%2e/", 33);
  listen();
  plugin_->receiveLink(odd);
  waitForAnswers(1);
  EXPECT_EQ(*answers_, std::vector<std::string>{odd});
}

TEST_F(ConcomitancePluginTest, OtherMethodsAreNotImplemented) {
  std::optional<engine::MethodResult> answer;
  channel_.invokeMethod("window_closed", {}, [&](engine::MethodResult result) { answer = std::move(result); });
  ASSERT_TRUE(vellix::test::waitUntil([&] { return answer.has_value(); }));
  EXPECT_TRUE(answer->isNotImplemented());
}

}  // namespace
