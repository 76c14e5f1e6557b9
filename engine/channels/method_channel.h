#pragma once

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <string>

#include "engine/channels/binary_messenger.h"
#include "engine/channels/standard_codec.h"

// Method calls over a binary channel with the standard method codec.
//
// Caller side:
//   engine::MethodChannel channel("dorvel/concomitance", link.application());
//   engine::MethodResult result = co_await channel.invokeMethod("listen_next_deeplink");
//   if (result.isSuccess()) { if (auto* url = result.value.getIf<std::string>()) ... }
//
// Handler side (answer now or keep `reply` and answer later):
//   channel.setMethodCallHandler([](const engine::MethodCall& call, std::unique_ptr<engine::MethodReply> reply) {
//     if (call.method == "ping") reply->success("pong"); else reply->notImplemented();
//   });
//
// Same thread rule as BinaryMessenger: the UI loop only.
namespace engine {

// Answers one method call exactly once. Answering twice is a programming error (throws
// std::logic_error). A reply destroyed without an answer answers not implemented, so a dropped
// call never leaves its caller holding resources; a caller that needs to tell "given up" apart
// from "unknown method" is expected not to rely on that answer.
class MethodReply {
 public:
  MethodReply(BinaryReply reply, const StandardMethodCodec& codec);
  MethodReply(const MethodReply&) = delete;
  MethodReply& operator=(const MethodReply&) = delete;
  ~MethodReply();

  void success(const EncodableValue& value = {});
  void error(const std::string& code, std::optional<std::string> message = std::nullopt,
             const EncodableValue& details = {});
  void notImplemented();

  bool answered() const { return !reply_; }

 private:
  BinaryReply take();

  BinaryReply reply_;
  const StandardMethodCodec& codec_;
};

using MethodCallHandler = std::function<void(const MethodCall& call, std::unique_ptr<MethodReply> reply)>;

// A light handle: copies name the same channel; the handler stays set on the messenger after the
// handle is gone. The messenger must outlive every handle and pending call.
class MethodChannel {
 public:
  MethodChannel(std::string name, const BinaryMessenger& messenger,
                const StandardMethodCodec& codec = StandardMethodCodec::instance());

  const std::string& name() const { return name_; }

  // Callback form: `onResult` runs on the UI loop with the outcome.
  void invokeMethod(const std::string& method, const EncodableValue& arguments,
                    std::function<void(MethodResult)> onResult) const;
  // Awaitable form for coroutines on the UI loop.
  QCoro::Task<MethodResult> invokeMethod(std::string method, EncodableValue arguments = {}) const;

  // Sets the handler of incoming calls; an empty handler removes it. Bytes that are not a method
  // call are answered with the error "malformed_call".
  void setMethodCallHandler(MethodCallHandler handler) const;

 private:
  std::string name_;
  const BinaryMessenger* messenger_;
  const StandardMethodCodec* codec_;
};

}  // namespace engine
