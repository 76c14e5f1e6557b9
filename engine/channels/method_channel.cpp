/*
 * Carries method calls as bytes: invokeMethod encodes the name and arguments, sends them through
 * the messenger and decodes the reply into a MethodResult, while setMethodCallHandler decodes
 * incoming bytes and gives the handler a MethodReply to answer with. The awaitable form wraps the
 * callback form, so both take the same path. The lambdas handed to the messenger capture the codec
 * pointer instead of the channel, so a handle may go away while a call is pending or a handler is
 * set.
 */
#include "engine/channels/method_channel.h"

#include <coroutine>
#include <stdexcept>
#include <utility>

namespace engine {

MethodReply::MethodReply(BinaryReply reply, const StandardMethodCodec& codec)
    : reply_(std::move(reply)), codec_(codec) {}

// Dropping reply_ unanswered makes the messenger answer the empty reply (not implemented).
MethodReply::~MethodReply() = default;

BinaryReply MethodReply::take() {
  if (!reply_) throw std::logic_error("a method call was answered twice");
  BinaryReply reply = std::move(reply_);
  // A moved-from std::function is left in an unspecified state, so this reset is what makes
  // answered() and the check above reliable.
  reply_ = nullptr;
  return reply;
}

void MethodReply::success(const EncodableValue& value) { take()(codec_.encodeSuccessEnvelope(value)); }

void MethodReply::error(const std::string& code, std::optional<std::string> message, const EncodableValue& details) {
  take()(codec_.encodeErrorEnvelope({code, std::move(message), details}));
}

void MethodReply::notImplemented() { take()({}); }

MethodChannel::MethodChannel(std::string name, const BinaryMessenger& messenger, const StandardMethodCodec& codec)
    : name_(std::move(name)), messenger_(&messenger), codec_(&codec) {}

void MethodChannel::invokeMethod(const std::string& method, const EncodableValue& arguments,
                                 std::function<void(MethodResult)> onResult) const {
  messenger_->send(name_, codec_->encodeMethodCall({method, arguments}),
                   [codec = codec_, onResult = std::move(onResult)](const Bytes& reply) {
                     if (onResult) onResult(codec->decodeEnvelope(reply));
                   });
}

namespace {

// Suspends the coroutine until the channel's reply arrives (the messenger always answers, with the
// empty reply at worst, so the coroutine is always resumed while the application runs).
class InvokeAwaiter {
 public:
  InvokeAwaiter(MethodChannel channel, std::string method, EncodableValue arguments)
      : channel_(std::move(channel)), method_(std::move(method)), arguments_(std::move(arguments)) {}

  bool await_ready() const noexcept { return false; }

  void await_suspend(std::coroutine_handle<> waiter) {
    channel_.invokeMethod(method_, arguments_, [this, waiter](MethodResult result) {
      // The awaiter lives in the suspended coroutine's frame, so `this` is still valid here. The
      // result must be stored before resume(), which runs await_resume() and may destroy the
      // awaiter before it returns.
      result_ = std::move(result);
      waiter.resume();
    });
  }

  MethodResult await_resume() { return std::move(result_); }

 private:
  MethodChannel channel_;
  std::string method_;
  EncodableValue arguments_;
  MethodResult result_;
};

}  // namespace

QCoro::Task<MethodResult> MethodChannel::invokeMethod(std::string method, EncodableValue arguments) const {
  // The task starts at once, so *this is copied before the first suspension.
  co_return co_await InvokeAwaiter(*this, std::move(method), std::move(arguments));
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) const {
  if (!handler) {
    messenger_->setMessageHandler(name_, {});
    return;
  }
  messenger_->setMessageHandler(
      name_, [codec = codec_, handler = std::move(handler)](const Bytes& message, BinaryReply reply) {
        // Built before decoding so that a malformed call can be answered through it as well.
        auto methodReply = std::make_unique<MethodReply>(std::move(reply), *codec);
        auto call = codec->decodeMethodCall(message);
        if (!call) {
          methodReply->error("malformed_call", call.error);
          return;
        }
        handler(*call.value, std::move(methodReply));
      });
}

}  // namespace engine
