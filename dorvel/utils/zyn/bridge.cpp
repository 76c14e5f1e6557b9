#include "dorvel/utils/zyn/bridge.h"

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "dorvel/utils/log.h"
#include "dorvel/utils/zyn/pushes.h"
#include "engine/async/uncaught_error.h"

namespace dorvel::zyn {
namespace {

// Writes the console lines of launcher calls on a thread of its own, so neither the call nor its
// reply waits for standard output, however slow or blocked it is. Once woken, the writer gathers
// lines for a moment and writes them together: a burst of calls costs one wake-up and one write.
class ConsoleLines {
 public:
  static ConsoleLines& instance() {
    static ConsoleLines lines;
    return lines;
  }

  // Adds "id=<id>, name=<name>", the name escaped, formatted in place.
  void add(int32_t id, std::string_view name) {
    std::lock_guard lock(mutex_);
    const std::size_t before = pending_.size();
    char number[16];
    const auto printed = std::to_chars(number, number + sizeof number, id);
    pending_ += "id=";
    pending_.append(number, printed.ptr);
    pending_ += ", name=";
    appendEscapedForLog(pending_, name);
    pending_ += '\n';
    // A console nobody reads must not grow without end: past the bound, lines are counted instead.
    if (pending_.size() > kLargestPending) {
      pending_.resize(before);
      ++dropped_;
    }
    if (writerAsleep_) {
      writerAsleep_ = false;
      wake_.notify_one();
    }
  }

  ~ConsoleLines() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    wake_.notify_one();
    writer_.join();
  }

 private:
  static constexpr std::size_t kLargestPending = 1u << 20;
  static constexpr std::chrono::milliseconds kGathering{20};

  ConsoleLines() : writer_([this] { write(); }) {}

  void write() {
    std::unique_lock lock(mutex_);
    for (;;) {
      writerAsleep_ = true;
      wake_.wait(lock, [this] { return closing_ || !pending_.empty() || dropped_ != 0; });
      writerAsleep_ = false;
      if (!closing_) wake_.wait_for(lock, kGathering, [this] { return closing_; });
      std::string lines = std::exchange(pending_, std::string());
      if (dropped_ != 0) lines += "(" + std::to_string(std::exchange(dropped_, 0)) + " call lines dropped)\n";
      bool last = closing_;
      lock.unlock();
      std::fwrite(lines.data(), 1, lines.size(), stdout);
      std::fflush(stdout);
      lock.lock();
      if (last && pending_.empty()) return;
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::string pending_;
  std::size_t dropped_ = 0;
  bool writerAsleep_ = false;
  bool closing_ = false;
  std::thread writer_;  // last: starts once the state above exists
};

}  // namespace

BridgeResponder::BridgeResponder(int32_t callId, std::string callName)
    : state_(std::make_shared<State>(State{callId, std::move(callName)})) {}

void BridgeResponder::reply(const nlohmann::ordered_json& content) const {
  if (state_->answered) return;
  state_->answered = true;
  sendReply(state_->callId, content);
}

void BridgeResponder::fail(std::string_view error) const {
  if (state_->answered) return;
  state_->answered = true;
  log("Bridge call " + escapeForLog(state_->callName) + " failed: " + escapeForLog(error, 300), LogLevel::warning);
  sendReply(state_->callId, nlohmann::ordered_json{{"error", std::string(error)}});
}

namespace {

// The text of a failure caught while it is being handled.
std::string currentFailure() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an unknown failure";
  }
}

QCoro::Task<void> answeredWhenDone(QCoro::Task<void> task, BridgeResponder responder) {
  std::optional<std::string> failure;
  try {
    co_await std::move(task);
  } catch (...) {
    failure = currentFailure();
  }
  if (failure) {
    responder.fail(*failure);
  } else {
    responder.reply(nullptr);  // nothing when the task answered already
  }
}

}  // namespace

void answerLater(QCoro::Task<void> task, BridgeResponder responder) {
  engine::async::fireAndForget(answeredWhenDone(std::move(task), std::move(responder)));
}

void refuseUnreadableCall(const void* bytes, std::size_t length) {
  const std::optional<Frame> frame = parseFrame(bytes, length);
  if (!frame || frame->type != JsonData::call) return;
  const auto name = frame->content.is_object() ? frame->content.find("name") : frame->content.end();
  const std::string callName = name != frame->content.end() && name->is_string() ? name->get<std::string>() : "";
  ConsoleLines::instance().add(frame->id, callName);
  BridgeResponder(frame->id, callName).fail("not a call: it needs a text name and a list of arguments");
}

void dispatchLauncherCall(const BridgeMethods& methods, const LauncherCall& call) {
  // Only the id and the name: arguments carry chat texts and user ids.
  ConsoleLines::instance().add(call.id, call.name);

  BridgeResponder responder(call.id, call.name);
  auto handler = methods.find(call.name);
  if (handler == methods.end()) {
    responder.fail("no such call");
    return;
  }
  try {
    handler->second(call.arguments, responder);
  } catch (...) {
    responder.fail(currentFailure());
  }
}

}  // namespace dorvel::zyn
