// The packaged program receives a chat message: a remembered session restores against the
// development backend's gateway and chat service (seeded with the chat fixture), a launcher connects
// to the program's launcher pipe, and a second user posts to a channel both are in.

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "tests/app/app_process.h"
#include "tests/support/test_support.h"
#include "tests/zyn/launcher_peer.h"
#include "tools/devbackend/chat/chat_backend.h"
#include "tools/devbackend/chat/chat_peer.h"

namespace {

using nlohmann::ordered_json;
using vellix::test::await;
using vellix::test::waitUntil;

constexpr char kAnnToken[] = "t-app-chat-ann";
constexpr char kBobToken[] = "t-app-chat-bob";

class ChatMessageTest : public vellix::test::GatewayAppTest {
 protected:
  void SetUp() override {
    GatewayAppTest::SetUp();
    if (HasFatalFailure()) return;
    answerAsSignedIn("u-ann", "ann");
    const auto userForToken = [](const std::string& token) -> std::optional<std::string> {
      if (token == kAnnToken) return "u-ann";
      if (token == kBobToken) return "u-bob";
      return std::nullopt;
    };
    auto started = vellix::devbackend::ChatBackend::start({tls_, userForToken});
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<vellix::devbackend::ChatBackend>>(started))
        << std::get<std::string>(started);
    chat_ = std::move(std::get<std::unique_ptr<vellix::devbackend::ChatBackend>>(started));
    const auto fixture = vellix::devbackend::GatewayBackend::loadFixture(VELLIX_DEVBACKEND_CHAT_FIXTURE);
    ASSERT_TRUE(std::holds_alternative<nlohmann::json>(fixture));
    const auto seeded = chat_->seed(std::get<nlohmann::json>(fixture));
    ASSERT_FALSE(seeded.has_value()) << *seeded;
    app_.prepare({"development", gateway_->gatewayPort(), chat_->port(), tls_.caCertificatePem});
  }

  void TearDown() override {
    launcher_.reset();
    app_.stop();
  }

  // The program's launcher pipe, the name a launcher it starts gets as ZYN_PIPE_NAME; not `earlier`,
  // the pipe of a program that ran before.
  std::optional<std::filesystem::path> launcherPipe(const std::filesystem::path& earlier = {}) const {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(app_.root() / "run" / "vellix", error)) {
      if (entry.path().filename().string().ends_with("-1.sock") && entry.path() != earlier) return entry.path();
    }
    return std::nullopt;
  }

  // Starts the program with the remembered session and connects a launcher to its pipe once the
  // chat service has seen its `streams`-th stream of ann; answers the pipe's path.
  std::filesystem::path startWithLauncher(std::size_t streams, const std::filesystem::path& earlierPipe = {}) {
    app_.start();
    EXPECT_TRUE(waitUntil([&] { return chat_->connections().size() >= streams; }, std::chrono::seconds(30)))
        << app_.log();
    std::optional<std::filesystem::path> pipe;
    EXPECT_TRUE(waitUntil([&] { return (pipe = launcherPipe(earlierPipe)).has_value(); }, std::chrono::seconds(10)))
        << app_.log();
    if (!pipe) return {};
    using vellix::test::LauncherPeer;
    launcher_ = std::make_unique<LauncherPeer>(LauncherPeer::HostedElsewhere{pipe->string()});
    EXPECT_TRUE(launcher_->connected());
    // Round trips first, until the program has taken the connection and signed its user in.
    int callId = 0;
    EXPECT_TRUE(waitUntil(
        [&] {
          return launcher_->call(++callId, "zyn_current_user_id", ordered_json::array()) == ordered_json("u-ann");
        },
        std::chrono::seconds(20)))
        << app_.log();
    return *pipe;
  }

  std::unique_ptr<vellix::devbackend::ChatBackend> chat_;
  std::unique_ptr<vellix::test::LauncherPeer> launcher_;
};

TEST_F(ChatMessageTest, AMessageOfASecondUserReachesTheLauncherOfTheRunningProgramAndOutlivesARestart) {
  ASSERT_TRUE(app_.rememberSession("u-ann", kAnnToken));
  const std::filesystem::path firstPipe = startWithLauncher(1);
  ASSERT_FALSE(HasFailure());

  vellix::devbackend::ChatPeer bob({"127.0.0.1", chat_->port(), tls_.caCertificatePem});
  ASSERT_TRUE(await(bob.signIn("u-bob", kBobToken)));
  const std::string id = await(bob.post("channel-builders", "Anyone building tonight?", "n-app-1"));
  ASSERT_FALSE(id.empty());

  ASSERT_TRUE(launcher_->awaitPushes("zyn_text_chat_message_created", 1, std::chrono::seconds(20))) << app_.log();
  const auto pushed = launcher_->pushesNamed("zyn_text_chat_message_created")[0];
  ASSERT_TRUE(pushed.is_array() && pushed.size() == 8u) << pushed.dump();
  EXPECT_EQ(pushed[0], "channel-builders");
  EXPECT_EQ(pushed[1], (ordered_json{"u-ann", "u-bob", "u-studio"}));
  EXPECT_EQ(pushed[2], "u-bob");
  EXPECT_EQ(pushed[3], 0);
  EXPECT_EQ(pushed[4], "Anyone building tonight?");
  EXPECT_EQ(pushed[6], id);
  EXPECT_EQ(pushed[7], "n-app-1");

  // The next start finds the message in the per-user database.
  launcher_.reset();
  app_.stop();
  startWithLauncher(2, firstPipe);
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(launcher_->call(1000, "zyn_text_chat_get_history_record", ordered_json{"channel-builders", "", 1},
                            std::chrono::seconds(10)),
            ordered_json(nullptr));
  const auto records = launcher_->pushesNamed("zyn_text_chat_history_record");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0][4], "Anyone building tonight?");
  EXPECT_EQ(records[0][6], id);
}

}  // namespace
