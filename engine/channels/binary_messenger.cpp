#include "engine/channels/binary_messenger.h"

#include <QtGlobal>

#include <map>
#include <utility>

#include "engine/async/ui_loop.h"

namespace engine {

struct BinaryMessenger::Shared {
  // Handlers set by each side, indexed by side.
  std::map<std::string, BinaryMessageHandler> handlers[2];
};

namespace {

void assertUiLoop(const char* where) {
  Q_ASSERT_X(onUiLoop(), where, "channels are used on the UI loop only");
  Q_UNUSED(where);
}

// Passes the handler's answer back to the sender, queued, at most once; answers the empty reply
// when the last copy of the reply function goes away unanswered.
class ReplyOnce {
 public:
  explicit ReplyOnce(BinaryReply onReply) : onReply_(std::move(onReply)) {}
  ReplyOnce(const ReplyOnce&) = delete;
  ReplyOnce& operator=(const ReplyOnce&) = delete;
  ~ReplyOnce() {
    if (!answered_) deliver({});
  }

  void answer(const Bytes& reply) {
    assertUiLoop("BinaryReply");
    Q_ASSERT_X(!answered_, "BinaryReply", "a message was answered twice");
    if (answered_) return;
    answered_ = true;
    deliver(reply);
  }

 private:
  void deliver(Bytes reply) {
    if (!onReply_) return;
    postToUiLoop([onReply = std::move(onReply_), reply = std::move(reply)] { onReply(reply); });
  }

  BinaryReply onReply_;
  bool answered_ = false;
};

}  // namespace

BinaryMessenger::BinaryMessenger(std::shared_ptr<Shared> shared, int side) : shared_(std::move(shared)), side_(side) {}

void BinaryMessenger::send(const std::string& channel, Bytes message, BinaryReply onReply) const {
  assertUiLoop("BinaryMessenger::send");
  postToUiLoop([weak = std::weak_ptr<Shared>(shared_), target = 1 - side_, channel, message = std::move(message),
                onReply = std::move(onReply)]() mutable {
    auto reply = std::make_shared<ReplyOnce>(std::move(onReply));
    auto shared = weak.lock();
    if (!shared) return;  // the link is gone: `reply` answers empty as it goes
    const auto found = shared->handlers[target].find(channel);
    if (found == shared->handlers[target].end()) return;
    // A copy, so a handler may replace or remove itself while it runs.
    const BinaryMessageHandler handler = found->second;
    handler(message, [reply](const Bytes& bytes) { reply->answer(bytes); });
  });
}

void BinaryMessenger::setMessageHandler(const std::string& channel, BinaryMessageHandler handler) const {
  assertUiLoop("BinaryMessenger::setMessageHandler");
  auto& handlers = shared_->handlers[side_];
  if (handler) {
    handlers[channel] = std::move(handler);
  } else {
    handlers.erase(channel);
  }
}

MessengerLink::MessengerLink()
    : application_(std::make_shared<BinaryMessenger::Shared>(), 0), plugins_(application_.shared_, 1) {}

MessengerLink::~MessengerLink() = default;

}  // namespace engine
