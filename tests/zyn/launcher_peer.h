#pragma once

// The game launcher's end of the real launcher pipe in tests: starts the native SDK with a bridge
// table, connects to the launcher pipe, sends calls and collects every frame the application
// sends, as pushes (by name and arguments) and replies (by call id).
//
//   LauncherPeer launcher(methods);
//   auto reply = launcher.call(7, "zyn_relation_get_friends", nlohmann::json::array());
//   EXPECT_EQ(launcher.pushesNamed("zyn_relation_on_friend_changed").size(), 1u);

#include <QTemporaryDir>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "dorvel/utils/zyn/packet.h"
#include "dorvel/utils/zyn/sdk.h"
#include "tests/support/test_support.h"
#include "tests/zyn/pipe_client.h"
#include "zyn_vellix/src/zyn_binding.h"

namespace vellix::test {

struct LauncherPush {
  std::string name;
  nlohmann::ordered_json arguments;
};

class LauncherPeer {
 public:
  // Needs the application folders set up (dorvel::paths::initialize); the pipes live in a private
  // runtime folder of their own.
  explicit LauncherPeer(dorvel::zyn::BridgeMethods methods = {}) {
    runtimeDir_.emplace("XDG_RUNTIME_DIR", runtime_.path().toStdString());
    if (::zyn::openLibrary() != std::nullopt) return;
    dorvel::zyn::startSdk(std::move(methods));
    pipe_ = std::make_unique<PipeClient>(::zyn::contextGet("zyn.pipes.beta.1.name"));
  }
  // The launcher's end of a launcher pipe that another process hosts (the running program's).
  struct HostedElsewhere {
    std::string pipePath;
  };
  explicit LauncherPeer(const HostedElsewhere& host)
      : pipe_(std::make_unique<PipeClient>(host.pipePath)), startedSdk_(false) {}
  ~LauncherPeer() {
    if (startedSdk_) dorvel::zyn::stopPipeListeners();
  }
  LauncherPeer(const LauncherPeer&) = delete;
  LauncherPeer& operator=(const LauncherPeer&) = delete;

  bool connected() const { return pipe_ && pipe_->connected(); }
  PipeClient& pipe() { return *pipe_; }

  // Sends a call with these arguments (any JSON value, so tests can send wrong ones).
  bool send(int32_t id, const std::string& name, const nlohmann::ordered_json& arguments) {
    const nlohmann::ordered_json envelope{{"type", 1}, {"content", {{"name", name}, {"arguments", arguments}}}};
    return pipe_->send(frameBytes(id, 1, envelope.dump()));
  }

  // Sends a call and waits for its reply's content; nothing when none came within `timeout`.
  std::optional<nlohmann::ordered_json> call(int32_t id, const std::string& name,
                                             const nlohmann::ordered_json& arguments,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    if (!send(id, name, arguments)) return std::nullopt;
    return awaitReply(id, timeout);
  }

  std::optional<nlohmann::ordered_json> awaitReply(int32_t id,
                                                   std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::optional<nlohmann::ordered_json> reply;
    waitUntil([&] { return (reply = takeReply(id)).has_value(); }, timeout);
    return reply;
  }

  // Reads what arrived so far, waiting up to `quiet` for more.
  void drain(std::chrono::milliseconds quiet = std::chrono::milliseconds(200)) {
    while (readOne(quiet)) {
    }
  }

  // Waits until `count` pushes of that name arrived in all.
  bool awaitPushes(const std::string& name, std::size_t count,
                   std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return waitUntil(
        [&] {
          while (readOne(std::chrono::milliseconds(0))) {
          }
          return pushesNamed(name).size() >= count;
        },
        timeout);
  }

  std::vector<LauncherPush> pushes() const { return pushes_; }
  std::vector<nlohmann::ordered_json> pushesNamed(const std::string& name) const {
    std::vector<nlohmann::ordered_json> found;
    for (const auto& push : pushes_) {
      if (push.name == name) found.push_back(push.arguments);
    }
    return found;
  }
  void clearPushes() { pushes_.clear(); }
  // What arrived that is not a packet, as the logout notice: its bytes.
  const std::vector<std::string>& unframed() const { return unframed_; }
  // Replies that arrived without being asked for yet.
  std::size_t unclaimedReplies() const { return replies_.size(); }

 private:
  bool readOne(std::chrono::milliseconds timeout) {
    const auto bytes = pipe_->receive(timeout);
    if (!bytes) return false;
    const auto frame = dorvel::zyn::parseFrame(bytes->data(), bytes->size());
    if (!frame) {
      unframed_.push_back(*bytes);
      return true;
    }
    if (frame->type == dorvel::zyn::JsonData::reply) {
      replies_.emplace_back(frame->id, frame->content);
    } else {
      pushes_.push_back(
          {frame->content.value("name", ""), frame->content.value("arguments", nlohmann::ordered_json())});
    }
    return true;
  }

  std::optional<nlohmann::ordered_json> takeReply(int32_t id) {
    while (readOne(std::chrono::milliseconds(0))) {
    }
    for (auto it = replies_.begin(); it != replies_.end(); ++it) {
      if (it->first != id) continue;
      auto content = std::move(it->second);
      replies_.erase(it);
      return content;
    }
    return std::nullopt;
  }

  QTemporaryDir runtime_;
  std::optional<ScopedVariable> runtimeDir_;
  std::unique_ptr<PipeClient> pipe_;
  std::vector<LauncherPush> pushes_;
  std::vector<std::string> unframed_;
  std::vector<std::pair<int32_t, nlohmann::ordered_json>> replies_;
  bool startedSdk_ = true;
};

}  // namespace vellix::test
