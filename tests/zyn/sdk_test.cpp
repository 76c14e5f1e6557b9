#include "dorvel/utils/zyn/sdk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoro/QCoroTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "dorvel/utils/paths.h"
#include "dorvel/utils/zyn/pushes.h"
#include "engine/async/ui_loop.h"
#include "engine/async/uncaught_error.h"
#include "engine/channels/method_channel.h"
#include "tests/support/test_support.h"
#include "tests/zyn/pipe_client.h"
#include "zyn_vellix/src/zyn_binding.h"

namespace dorvel::zyn {
namespace {

using vellix::test::frameBytes;
using vellix::test::PipeClient;
using vellix::test::waitUntil;

std::string callText(const std::string& name, const std::string& arguments) {
  return R"({"type":1,"content":{"name":")" + name + R"(","arguments":)" + arguments + "}}";
}

// A received launcher frame, checked for its layout.
struct ReceivedFrame {
  int32_t id = 0;
  std::string text;
};
std::optional<ReceivedFrame> readFrame(const std::optional<std::string>& bytes) {
  if (!bytes || bytes->size() < 9 || bytes->back() != '\0') return std::nullopt;
  ReceivedFrame frame;
  int32_t kind = 0;
  std::memcpy(&frame.id, bytes->data(), 4);
  std::memcpy(&kind, bytes->data() + 4, 4);
  if (kind != 1) return std::nullopt;
  frame.text = bytes->substr(8, bytes->size() - 9);
  return frame;
}

// Asynchronous handlers' tasks: one that fails after a turn of the loop, one that ends without answering.
QCoro::Task<void> failAfterATurn() {
  co_await QCoro::sleepFor(std::chrono::milliseconds(1));
  throw std::runtime_error("no such channel");
}
QCoro::Task<void> endAfterATurn() { co_await QCoro::sleepFor(std::chrono::milliseconds(1)); }

class SdkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(paths::initialize());
    ASSERT_EQ(::zyn::openLibrary(), std::nullopt);
    engine::async::setUncaughtErrorHandler(
        [this](std::string_view error, std::string_view) { errors_.emplace_back(error); });
    methods_["zyn_test_echo"] = [this](const nlohmann::json& arguments, BridgeResponder responder) {
      ++echoCalls_;
      responder.reply(arguments);
    };
    methods_["zyn_test_later"] = [this](const nlohmann::json&, BridgeResponder responder) {
      pending_.push_back(responder);
    };
    methods_["zyn_test_silent"] = [](const nlohmann::json&, BridgeResponder) {};
    methods_["zyn_test_throws"] = [](const nlohmann::json&, BridgeResponder) -> void {
      throw std::runtime_error("no such contact");
    };
    methods_["zyn_test_fails_later"] = [](const nlohmann::json&, BridgeResponder responder) {
      answerLater(failAfterATurn(), responder);
    };
    methods_["zyn_test_ends_later"] = [](const nlohmann::json&, BridgeResponder responder) {
      answerLater(endAfterATurn(), responder);
    };
  }
  void TearDown() override {
    stopPipeListeners();
    engine::async::setUncaughtErrorHandler({});
  }

  void start() {
    startSdk(methods_);
    launcher_ = std::make_unique<PipeClient>(::zyn::contextGet("zyn.pipes.beta.1.name"));
    studio_ = std::make_unique<PipeClient>(::zyn::contextGet("zyn.pipes.beta.0.name"));
    ASSERT_TRUE(launcher_->connected());
    ASSERT_TRUE(studio_->connected());
  }

  // Sends a call and answers the reply's text, checking that it carries the call's id.
  std::optional<std::string> roundTrip(int32_t id, const std::string& name, const std::string& arguments) {
    if (!launcher_->send(frameBytes(id, 1, callText(name, arguments)))) return std::nullopt;
    auto frame = readFrame(launcher_->receive());
    if (!frame || frame->id != id) return std::nullopt;
    return frame->text;
  }

  QTemporaryDir runtime_;
  vellix::test::ScopedVariable runtimeFolder_{"XDG_RUNTIME_DIR", runtime_.path().toStdString()};
  vellix::test::TempHome home_;
  BridgeMethods methods_;
  int echoCalls_ = 0;
  std::vector<BridgeResponder> pending_;
  std::vector<std::string> errors_;
  std::unique_ptr<PipeClient> launcher_, studio_;
};

TEST_F(SdkTest, ACallGetsAReplyWithItsId) {
  start();
  EXPECT_EQ(roundTrip(77, "zyn_test_echo", R"([1,"é",null])"), R"({"type":0,"content":[1,"é",null]})");
  EXPECT_EQ(roundTrip(-3, "zyn_test_echo", "null"), R"({"type":0,"content":[]})");
}

TEST_F(SdkTest, AsynchronousRepliesCarryTheirOwnIds) {
  start();
  ASSERT_TRUE(launcher_->send(frameBytes(1, 1, callText("zyn_test_later", "[]"))));
  ASSERT_TRUE(launcher_->send(frameBytes(2, 1, callText("zyn_test_later", "[]"))));
  ASSERT_TRUE(waitUntil([this] { return pending_.size() == 2; }));
  pending_[1].reply("second");
  pending_[0].reply(nullptr);
  auto first = readFrame(launcher_->receive());
  auto second = readFrame(launcher_->receive());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->id, 2);
  EXPECT_EQ(first->text, R"({"type":0,"content":"second"})");
  EXPECT_EQ(second->id, 1);
  EXPECT_EQ(second->text, R"({"type":0,"content":null})");
}

TEST_F(SdkTest, HandlersRunOnTheUiLoop) {
  std::optional<bool> onUiLoop;
  methods_["zyn_test_where"] = [&onUiLoop](const nlohmann::json&, BridgeResponder responder) {
    onUiLoop = engine::onUiLoop();
    responder.reply(nullptr);
  };
  start();
  EXPECT_EQ(roundTrip(1, "zyn_test_where", "[]"), R"({"type":0,"content":null})");
  EXPECT_EQ(onUiLoop, true);
}

// Calls that wait in the socket together are read over several turns of the loop, each answered once,
// in order.
TEST_F(SdkTest, ABurstOfCallsIsAnsweredInOrder) {
  start();
  constexpr int32_t kCalls = 50;
  for (int32_t id = 1; id <= kCalls; ++id) {
    ASSERT_TRUE(launcher_->send(frameBytes(id, 1, callText("zyn_test_echo", "[" + std::to_string(id) + "]"))));
  }
  for (int32_t id = 1; id <= kCalls; ++id) {
    auto frame = readFrame(launcher_->receive());
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->id, id);
    EXPECT_EQ(frame->text, R"({"type":0,"content":[)" + std::to_string(id) + "]}");
  }
  EXPECT_EQ(echoCalls_, kCalls);
}

// A launcher that sends part of a call and leaves gets nothing; the next launcher is served.
TEST_F(SdkTest, ALauncherLeavingHalfwayThroughACallIsForgottenAndTheNextIsServed) {
  start();
  const std::string call = frameBytes(1, 1, callText("zyn_test_echo", R"(["cut"])"));
  ASSERT_TRUE(launcher_->send(call.substr(0, call.size() / 2)));
  launcher_.reset();
  launcher_ = std::make_unique<PipeClient>(::zyn::contextGet("zyn.pipes.beta.1.name"));
  ASSERT_TRUE(launcher_->connected());
  EXPECT_EQ(roundTrip(2, "zyn_test_echo", R"(["whole"])"), R"({"type":0,"content":["whole"]})");
  EXPECT_EQ(echoCalls_, 1);
}

TEST_F(SdkTest, FramesThatAreNotCallsAreDropped) {
  start();
  const std::string call = callText("zyn_test_echo", "[]");
  const std::vector<std::string> dropped = {
      frameBytes(10, 0, call),
      frameBytes(11, 2, call),
      frameBytes(12, 1, R"({"type":0,"content":{"name":"zyn_test_echo","arguments":[]}})"),
      frameBytes(13, 1, R"({"type":3,"content":{"name":"zyn_test_echo","arguments":[]}})"),
      frameBytes(14, 1, call, false),
      std::string("\x0f\x00\x00\x00\x01\x00\x00", 7),
      frameBytes(15, 1, "", false),
      frameBytes(16, 1, "{\"type\":1,\"content\""),
  };
  for (const std::string& bytes : dropped) ASSERT_TRUE(launcher_->send(bytes));
  EXPECT_EQ(roundTrip(99, "zyn_test_echo", "[]"), R"({"type":0,"content":[]})");
  EXPECT_EQ(echoCalls_, 1);
}

// A call that cannot be served gets its error reply, logged; a handler that answers nothing sends
// nothing; no failure reaches the uncaught-error handler.
TEST_F(SdkTest, CallsThatCannotBeServedGetAnErrorReplyAndSilentOnesNone) {
  start();
  ASSERT_TRUE(launcher_->send(frameBytes(1, 1, callText("zyn_test_silent", "[]"))));
  EXPECT_EQ(roundTrip(2, "zyn_test_unknown", "[]"), R"({"type":0,"content":{"error":"no such call"}})");
  EXPECT_EQ(roundTrip(3, "zyn_test_throws", "[]"), R"({"type":0,"content":{"error":"no such contact"}})");
  EXPECT_EQ(roundTrip(4, "zyn_test_fails_later", "[]"), R"({"type":0,"content":{"error":"no such channel"}})");
  EXPECT_EQ(roundTrip(5, "zyn_test_ends_later", "[]"), R"({"type":0,"content":null})");
  // Calls the bridge cannot read as calls are answered all the same, by their ids.
  const std::vector<std::pair<int32_t, std::string>> unreadable = {
      {7, R"({"type":1,"content":{"name":"zyn_test_echo","arguments":{}}})"},
      {8, R"({"type":1,"content":{"name":3,"arguments":[]}})"},
      {9, R"({"type":1,"content":"zyn_test_echo"})"},
      {10, R"({"type":1,"content":{"arguments":[1]}})"},
  };
  for (const auto& [id, envelope] : unreadable) {
    ASSERT_TRUE(launcher_->send(frameBytes(id, 1, envelope)));
    const auto frame = readFrame(launcher_->receive());
    ASSERT_TRUE(frame) << envelope;
    EXPECT_EQ(frame->id, id);
    EXPECT_EQ(frame->text.rfind(R"({"type":0,"content":{"error":")", 0), 0u) << frame->text;
  }
  EXPECT_EQ(roundTrip(6, "zyn_test_echo", "[]"), R"({"type":0,"content":[]})");
  EXPECT_TRUE(errors_.empty()) << errors_.front();
  const std::string log = vellix::test::readFile(paths::applicationSupportDirectory() / "log.txt");
  EXPECT_NE(log.find("Bridge call zyn_test_throws failed: no such contact"), std::string::npos) << log;
}

TEST_F(SdkTest, PushesGoToTheLauncherWithFreshIds) {
  start();
  ASSERT_TRUE(roundTrip(1, "zyn_test_echo", "[]"));  // the launcher is connected
  accountSingleSignOn();
  relationOnFriendChanged(0, std::nullopt, 0, std::nullopt);
  textChatRecentChannel("c1", {"u1", "u2"});
  auto first = readFrame(launcher_->receive());
  auto second = readFrame(launcher_->receive());
  auto third = readFrame(launcher_->receive());
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->text, R"({"type":1,"content":{"name":"zyn_account_single_sign_on","arguments":[]}})");
  EXPECT_EQ(second->text,
            R"({"type":1,"content":{"name":"zyn_relation_on_friend_changed","arguments":[0,null,0,null]}})");
  EXPECT_EQ(third->text,
            R"({"type":1,"content":{"name":"zyn_text_chat_recent_channel","arguments":["c1",["u1","u2"]]}})");
  EXPECT_NE(first->id, second->id);
  EXPECT_NE(second->id, third->id);
}

TEST_F(SdkTest, EverySaveNoticeNotifies) {
  int saves = 0;
  std::vector<std::string> gameIds;
  auto saveListener = saveNotifier().listen([&](bool) { ++saves; });
  auto gameListener = gameIdNotifier().listen([&](const std::string&) { gameIds.push_back(gameIdNotifier().value()); });
  start();
  const std::string save = std::string(R"({"name":"Save","gameId":"g1"})") + '\0';
  ASSERT_TRUE(studio_->send(save));
  ASSERT_TRUE(studio_->send(save));
  ASSERT_TRUE(waitUntil([&] { return saves == 2; }));
  EXPECT_EQ(gameIds, (std::vector<std::string>{"g1", "", "g1", ""}));

  ASSERT_TRUE(studio_->send(std::string("{not json") + '\0'));
  ASSERT_TRUE(studio_->send(std::string(R"({"name":"Save"})") + '\0'));
  ASSERT_TRUE(studio_->send(std::string(R"({"name":"Save","gameId":""})") + '\0'));
  ASSERT_TRUE(waitUntil([&] { return saves == 3; }));
  EXPECT_EQ(gameIds.size(), 4u) << "an empty game id changes nothing";
  EXPECT_EQ(errors_.size(), 2u);
  EXPECT_NE(vellix::test::readFile(paths::applicationSupportDirectory() / "log.txt")
                .find("receive message from studio: {not json"),
            std::string::npos);
  ASSERT_TRUE(studio_->send(R"({"name":"Other"})"));  // no terminator: the text ends with the message
  ASSERT_TRUE(studio_->send(save));
  ASSERT_TRUE(waitUntil([&] { return saves == 4; }));
  EXPECT_EQ(errors_.size(), 2u);
}

TEST_F(SdkTest, TheLogoutNoticeIsEighteenBytesOnEachPipe) {
  int saves = 0;
  auto listener = saveNotifier().listen([&](bool) { ++saves; });
  start();
  ASSERT_TRUE(studio_->send(std::string(R"({"name":"Save","gameId":"g"})") + '\0'));
  ASSERT_TRUE(waitUntil([&] { return saves == 1; }));  // both peers are accepted
  ASSERT_TRUE(roundTrip(1, "zyn_test_echo", "[]"));
  sendLogoutMessage();
  const std::string expected = std::string(R"({"name":"Logout"})") + '\0';
  ASSERT_EQ(expected.size(), 18u);
  EXPECT_EQ(studio_->receive(), expected);
  EXPECT_EQ(launcher_->receive(), expected);
}

TEST_F(SdkTest, StoppingBothListenersReturnsWithinASecond) {
  start();
  ASSERT_TRUE(roundTrip(1, "zyn_test_echo", "[]"));
  auto before = std::chrono::steady_clock::now();
  stopPipeListeners();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
}

TEST_F(SdkTest, WindowClosedStopsTheListeners) {
  engine::MessengerLink link;
  installConcomitanceHandler(link.application());
  start();
  ASSERT_TRUE(roundTrip(1, "zyn_test_echo", "[]"));
  std::optional<engine::MethodResult> result;
  engine::MethodChannel("dorvel/concomitance", link.plugins())
      .invokeMethod("window_closed", {}, [&](engine::MethodResult answer) { result = std::move(answer); });
  ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
  EXPECT_TRUE(result->isSuccess());
  EXPECT_TRUE(result->value.isNull());
  EXPECT_TRUE(launcher_->send(frameBytes(2, 1, callText("zyn_test_echo", "[]"))));
  EXPECT_EQ(launcher_->receive(std::chrono::milliseconds(200)), std::nullopt) << "nobody reads the pipe any more";
}

// Standard output goes into a pipe while this lives.
class CapturedOutput {
 public:
  CapturedOutput() {
    std::fflush(stdout);
    if (::pipe2(ends_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    saved_ = ::dup(STDOUT_FILENO);
    ::dup2(ends_[1], STDOUT_FILENO);
  }
  ~CapturedOutput() { restore(); }
  // Reads what was written so far.
  const std::string& text() {
    char buffer[4096];
    ssize_t length;
    while ((length = ::read(ends_[0], buffer, sizeof buffer)) > 0) {
      text_.append(buffer, static_cast<std::size_t>(length));
    }
    return text_;
  }
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    ::close(ends_[0]);
    ::close(ends_[1]);
    saved_ = -1;
  }

 private:
  int ends_[2] = {-1, -1};
  int saved_ = -1;
  std::string text_;
};

TEST_F(SdkTest, TheConsoleLineOfACallShowsItsIdAndNameOnly) {
  start();
  CapturedOutput output;
  EXPECT_TRUE(roundTrip(5, "zyn_test_echo", R"(["secret-argument"])"));
  EXPECT_TRUE(waitUntil([&] { return output.text().find("id=5, name=zyn_test_echo\n") != std::string::npos; }));
  EXPECT_EQ(output.text().find("secret-argument"), std::string::npos);
}

struct CallCase {
  const char* name;
  std::string content;
  std::optional<std::string> reply;  // none: the call is dropped
  const char* logged;                // a text the log then holds, or nullptr
};
void PrintTo(const CallCase& each, std::ostream* out) { *out << each.name; }

class SdkCallTest : public SdkTest, public ::testing::WithParamInterface<CallCase> {};

// The call gets its answer or none, and the next call is answered either way.
TEST_P(SdkCallTest, IsAnsweredOrDroppedAndTheNextCallIsAnswered) {
  start();
  ASSERT_TRUE(launcher_->reserveSendRoom(2 << 20));
  ASSERT_TRUE(launcher_->send(frameBytes(1, 1, R"({"type":1,"content":)" + GetParam().content + "}")));
  ASSERT_TRUE(launcher_->send(frameBytes(2, 1, callText("zyn_test_echo", "[]"))));
  auto frame = readFrame(launcher_->receive());
  ASSERT_TRUE(frame);
  if (GetParam().reply) {
    EXPECT_EQ(frame->id, 1);
    EXPECT_EQ(frame->text, *GetParam().reply);
    frame = readFrame(launcher_->receive());
    ASSERT_TRUE(frame);
  }
  EXPECT_EQ(frame->id, 2);
  EXPECT_EQ(frame->text, R"({"type":0,"content":[]})");
  if (GetParam().logged != nullptr) {
    EXPECT_NE(vellix::test::readFile(paths::applicationSupportDirectory() / "log.txt").find(GetParam().logged),
              std::string::npos);
  }
}

std::string nestedArguments(std::size_t depth) {
  return R"({"name":"zyn_test_echo","arguments":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

INSTANTIATE_TEST_SUITE_P(
    Calls, SdkCallTest,
    ::testing::Values(
        CallCase{"WithoutArguments", R"({"name":"zyn_test_echo"})", R"({"type":0,"content":[]})", nullptr},
        CallCase{"Arguments200000Deep", nestedArguments(200000), std::nullopt, "nested deeper than 256 levels"},
        CallCase{"EchoedArguments75000Deep", nestedArguments(75000), std::nullopt, "nested deeper than 256 levels"},
        CallCase{"EchoedArguments200Deep", nestedArguments(200),
                 R"({"type":0,"content":)" + std::string(200, '[') + std::string(200, ']') + "}", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The stand-in game launcher, a separate process, calls the bridge over the pipe.
TEST_F(SdkTest, TheLauncherStandInGetsItsReply) {
  start();
  launcher_.reset();
  QProcess launcher;
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert("ZYN_PIPE_NAME", QString::fromStdString(::zyn::contextGet("zyn.pipes.beta.1.name")));
  environment.insert("VELLIX_LAUNCH_URI", "vellix://u1:secret-token@int/game/g7?status=draft");
  launcher.setProcessEnvironment(environment);
  launcher.start(VELLIX_LAUNCHER_STANDIN, {"--call", "zyn_test_echo", R"(["x",2])", "--wait-ms", "5000"});
  ASSERT_TRUE(waitUntil([&] { return launcher.state() == QProcess::NotRunning; }));
  QString output = QString::fromUtf8(launcher.readAllStandardOutput());
  EXPECT_EQ(launcher.exitCode(), 0) << output.toStdString();
  EXPECT_TRUE(output.contains("launch: user u1, environment int, game g7, draft")) << output.toStdString();
  EXPECT_FALSE(output.contains("secret-token"));
  EXPECT_TRUE(output.contains(R"(reply id=0 content=["x",2])")) << output.toStdString();
}

// The stand-in studio saves, then leaves on the logout notice.
TEST_F(SdkTest, TheStudioStandInSavesAndLeavesOnLogout) {
  std::vector<std::string> gameIds;
  auto listener = gameIdNotifier().listen([&](const std::string&) { gameIds.push_back(gameIdNotifier().value()); });
  start();
  studio_.reset();
  QProcess studio;
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert("ZYN_PIPE_NAME", QString::fromStdString(::zyn::contextGet("zyn.pipes.beta.0.name")));
  studio.setProcessEnvironment(environment);
  studio.start(VELLIX_STUDIO_STANDIN, {"--save", "space-1"});
  ASSERT_TRUE(waitUntil([&] { return gameIds.size() == 2; }));
  EXPECT_EQ(gameIds[0], "space-1");
  sendLogoutMessage();
  ASSERT_TRUE(waitUntil([&] { return studio.state() == QProcess::NotRunning; }));
  EXPECT_EQ(studio.exitCode(), 0);
  EXPECT_TRUE(studio.readAllStandardOutput().contains("logout"));
}

}  // namespace
}  // namespace dorvel::zyn
