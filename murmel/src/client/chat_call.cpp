/*
 * Runs one TLS gRPC stream to the chat service and turns its callbacks into events for the client.
 * Requests enter through `write`, wait in a queue and go out one at a time, because a reactor may
 * have only one write outstanding. Reads form a loop of their own: a finished read is parsed,
 * posted to the UI loop and followed by the next, until a failed read ends the loop. One mutex
 * covers the write state that the caller's thread and the gRPC threads share.
 */
#include "murmel/src/client/chat_call.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/support/proto_buffer_reader.h>

#include <deque>
#include <mutex>
#include <optional>

#include "dorvel/utils/configuration.h"
#include "engine/async/ui_loop.h"
#include "murmel/src/model/murmel.grpc.pb.h"

namespace murmel {
namespace {

// The service may send large channel lists.
constexpr int kMaxReceiveBytes = 64 * 1024 * 1024;
constexpr int kIdleTimeoutMs = 300 * 1000;

std::string target(const ChatEndpoint& endpoint) {
  return dorvel::hostInAddress(endpoint.host) + ":" + std::to_string(endpoint.port);
}

std::shared_ptr<grpc::Channel> makeChatChannel(const ChatEndpoint& endpoint) {
  grpc::SslCredentialsOptions ssl;
  ssl.pem_root_certs = endpoint.certPem;  // the only trusted roots
  grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_CLIENT_IDLE_TIMEOUT_MS, kIdleTimeoutMs);
  // gRPC takes in 4 MiB per message by default, and a larger response would end the call; this
  // raises the limit to 67,108,864 bytes.
  args.SetMaxReceiveMessageSize(kMaxReceiveBytes);
  // Every call gets its own connection, so a reconnect never reuses a broken one.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  return grpc::CreateCustomChannel(target(endpoint), grpc::SslCredentials(ssl), args);
}

// Responses arrive as bytes and are parsed here: a response the generated reader refuses (a text
// that is not UTF-8, broken fields) would otherwise end the call's reads without ending the call.
using ChatStub = grpc::TemplatedGenericStub<Murmel::Request, grpc::ByteBuffer>;

std::string chatMethod() { return "/" + std::string(Murmel::Murmel::service_full_name()) + "/Chat"; }

std::optional<Murmel::Response> parseResponse(grpc::ByteBuffer& bytes) {
  grpc::ProtoBufferReader reader(&bytes);
  Murmel::Response response;
  if (!reader.status().ok() || !response.ParseFromZeroCopyStream(&reader)) return std::nullopt;
  return response;
}

// The `id` (field 1) of a response that does not parse as a whole, when its fields can be walked.
std::optional<std::string> unreadableResponseId(grpc::ByteBuffer& bytes) {
  using google::protobuf::internal::WireFormatLite;
  grpc::ProtoBufferReader reader(&bytes);
  google::protobuf::io::CodedInputStream input(&reader);
  std::optional<std::string> id;
  // `ReadTag` answers 0 at the end of the input and on a tag it cannot read, and both finish the
  // walk with the id found so far. The bytes 0A 02 34 32, for example, give tag 10: field 1,
  // length-delimited, two bytes long, so the id is "42".
  while (const auto tag = input.ReadTag()) {
    if (WireFormatLite::GetTagFieldNumber(tag) == Murmel::Response::kIdFieldNumber &&
        WireFormatLite::GetTagWireType(tag) == WireFormatLite::WIRETYPE_LENGTH_DELIMITED) {
      std::string value;
      if (!WireFormatLite::ReadString(&input, &value)) return std::nullopt;
      id = std::move(value);
    } else if (!WireFormatLite::SkipField(&input, tag)) {
      // A field that cannot be skipped gives up the whole walk, even when an id was already read.
      return std::nullopt;
    }
  }
  return id;
}

}  // namespace

class GrpcChatCall final : public ChatCall, public grpc::ClientBidiReactor<Murmel::Request, grpc::ByteBuffer> {
 public:
  static std::shared_ptr<GrpcChatCall> start(std::shared_ptr<grpc::Channel> channel, const CallMetadata& metadata,
                                             QPointer<MurmelClient> owner, std::uint64_t serial);

  bool write(Murmel::Request request) override;
  void closeWrites() override;
  void cancel() override;

  void OnReadDone(bool ok) override;
  void OnWriteDone(bool ok) override;
  void OnWritesDoneDone(bool ok) override;
  void OnDone(const grpc::Status& status) override;

 private:
  GrpcChatCall(std::shared_ptr<grpc::Channel> channel, QPointer<MurmelClient> owner, std::uint64_t serial);
  void startNextWriteLocked();
  void releaseHoldLocked();

  std::shared_ptr<grpc::Channel> channel_;
  ChatStub stub_;
  grpc::ClientContext context_;
  QPointer<MurmelClient> owner_;
  const std::uint64_t serial_;
  grpc::ByteBuffer incoming_;

  std::mutex mutex_;
  std::deque<Murmel::Request> queue_;
  // gRPC reads the message through a pointer, so it must stay unchanged here until `OnWriteDone`.
  Murmel::Request writing_;
  bool writeInFlight_ = false;
  bool writesClosing_ = false;
  bool writesDoneSent_ = false;
  bool ended_ = false;
  bool holdReleased_ = false;
  std::shared_ptr<GrpcChatCall> self_;  // keeps the reactor alive until OnDone
};

std::shared_ptr<ChatCall> startChatCall(const ChatEndpoint& endpoint, const CallMetadata& metadata,
                                        QPointer<MurmelClient> owner, std::uint64_t serial) {
  return GrpcChatCall::start(makeChatChannel(endpoint), metadata, std::move(owner), serial);
}

GrpcChatCall::GrpcChatCall(std::shared_ptr<grpc::Channel> channel, QPointer<MurmelClient> owner, std::uint64_t serial)
    : channel_(std::move(channel)), stub_(channel_), owner_(std::move(owner)), serial_(serial) {}

std::shared_ptr<GrpcChatCall> GrpcChatCall::start(std::shared_ptr<grpc::Channel> channel, const CallMetadata& metadata,
                                                  QPointer<MurmelClient> owner, std::uint64_t serial) {
  std::shared_ptr<GrpcChatCall> call(new GrpcChatCall(std::move(channel), std::move(owner), serial));
  // The call owns itself from here on; `OnDone` breaks the cycle, and without that reaction the
  // object would never be freed.
  call->self_ = call;
  call->context_.AddMetadata("authorization", metadata.authorization);
  call->context_.AddMetadata("sessionid", metadata.sessionId);
  call->context_.AddMetadata("platform", "desktop");
  call->stub_.PrepareBidiStreamingCall(&call->context_, chatMethod(), grpc::StubOptions(), call.get());
  // Writes come from the UI loop at any time; the hold keeps OnDone away until the read side ends.
  call->AddHold();
  call->StartRead(&call->incoming_);
  call->StartCall();
  return call;
}

// With nothing in flight the request starts at once. Of three quick calls A, B and C, A goes out
// now while B and C wait, and `OnWriteDone` starts them in turn. True means queued, not delivered.
bool GrpcChatCall::write(Murmel::Request request) {
  std::lock_guard lock(mutex_);
  if (ended_ || writesClosing_) return false;
  queue_.push_back(std::move(request));
  if (!writeInFlight_) startNextWriteLocked();
  return true;
}

void GrpcChatCall::closeWrites() {
  std::lock_guard lock(mutex_);
  if (ended_ || writesClosing_) return;
  writesClosing_ = true;
  if (!writeInFlight_) startNextWriteLocked();
}

// Needs no lock, as `TryCancel` may run on any thread. The end still comes through
// `OnReadDone(false)` and `OnDone`.
void GrpcChatCall::cancel() { context_.TryCancel(); }

// Call with `mutex_` held and nothing in flight. The queue goes before the close, so requests
// taken before `closeWrites` are still sent first.
void GrpcChatCall::startNextWriteLocked() {
  if (ended_) return;
  if (!queue_.empty()) {
    writing_ = std::move(queue_.front());
    queue_.pop_front();
    writeInFlight_ = true;
    StartWrite(&writing_);
    return;
  }
  if (writesClosing_ && !writesDoneSent_) {
    writesDoneSent_ = true;
    writeInFlight_ = true;
    StartWritesDone();
  }
}

// Pairs with the one `AddHold` in `start`; a second `RemoveHold` would upset gRPC's count of what
// is outstanding.
void GrpcChatCall::releaseHoldLocked() {
  if (holdReleased_) return;
  holdReleased_ = true;
  RemoveHold();
}

void GrpcChatCall::OnReadDone(bool ok) {
  if (!ok) {
    std::lock_guard lock(mutex_);
    // Set under the same lock that releases the hold: a write from another thread either started
    // earlier or is refused, so none starts on a reactor that may already be done.
    ended_ = true;
    queue_.clear();
    releaseHoldLocked();
    return;
  }
  if (auto response = parseResponse(incoming_)) {
    // The QPointer is tested on the UI loop, where the client lives, so the client cannot vanish
    // between the test and the call.
    engine::postToUiLoop([owner = owner_, serial = serial_, response = std::move(*response)]() mutable {
      if (owner) owner->handleCallResponse(serial, std::move(response));
    });
  } else {
    engine::postToUiLoop([owner = owner_, serial = serial_, id = unreadableResponseId(incoming_)]() mutable {
      if (owner) owner->handleUnreadableResponse(serial, std::move(id));
    });
  }
  incoming_.Clear();
  StartRead(&incoming_);
}

void GrpcChatCall::OnWriteDone(bool ok) {
  std::lock_guard lock(mutex_);
  writeInFlight_ = false;
  if (!ok) {
    // The stream is broken; the read side reports the end.
    queue_.clear();
    return;
  }
  startNextWriteLocked();
}

void GrpcChatCall::OnWritesDoneDone(bool /*ok*/) {
  std::lock_guard lock(mutex_);
  writeInFlight_ = false;
}

void GrpcChatCall::OnDone(const grpc::Status& status) {
  // Declared outside the lock's scope, so the mutex is unlocked before this reference can be the
  // last one to go.
  std::shared_ptr<GrpcChatCall> self;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    self = std::move(self_);
  }
  // The reactor, its context and its channel are released on the UI loop, never on a gRPC thread
  // inside this reaction.
  engine::postToUiLoop([self = std::move(self), code = static_cast<int>(status.error_code()),
                        message = status.error_message()]() mutable {
    if (self->owner_) self->owner_->handleCallDone(self->serial_, code, std::move(message));
  });
}

}  // namespace murmel
