#include "murmel/src/client/chat_call.h"

#include "engine/async/ui_loop.h"

namespace murmel {
namespace {

// The service may send large channel lists.
constexpr int kMaxReceiveBytes = 64 * 1024 * 1024;
constexpr int kIdleTimeoutMs = 300 * 1000;

std::string target(const ChatEndpoint& endpoint) {
  const bool ipv6 = endpoint.host.find(':') != std::string::npos;
  return (ipv6 ? "[" + endpoint.host + "]" : endpoint.host) + ":" + std::to_string(endpoint.port);
}

}  // namespace

std::shared_ptr<grpc::Channel> makeChatChannel(const ChatEndpoint& endpoint) {
  grpc::SslCredentialsOptions ssl;
  ssl.pem_root_certs = endpoint.certPem;  // the only trusted roots
  grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_CLIENT_IDLE_TIMEOUT_MS, kIdleTimeoutMs);
  args.SetMaxReceiveMessageSize(kMaxReceiveBytes);
  // Every call gets its own connection, so a reconnect never reuses a broken one.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  return grpc::CreateCustomChannel(target(endpoint), grpc::SslCredentials(ssl), args);
}

ChatCall::ChatCall(std::shared_ptr<grpc::Channel> channel, QPointer<MurmelClient> owner, std::uint64_t serial)
    : channel_(std::move(channel)), stub_(Murmel::Murmel::NewStub(channel_)), owner_(std::move(owner)),
      serial_(serial) {}

std::shared_ptr<ChatCall> ChatCall::start(std::shared_ptr<grpc::Channel> channel, const CallMetadata& metadata,
                                          QPointer<MurmelClient> owner, std::uint64_t serial) {
  std::shared_ptr<ChatCall> call(new ChatCall(std::move(channel), std::move(owner), serial));
  call->self_ = call;
  call->context_.AddMetadata("authorization", metadata.authorization);
  call->context_.AddMetadata("sessionid", metadata.sessionId);
  call->context_.AddMetadata("platform", "desktop");
  call->stub_->async()->Chat(&call->context_, call.get());
  // Writes come from the UI loop at any time; the hold keeps OnDone away until the read side ends.
  call->AddHold();
  call->StartRead(&call->incoming_);
  call->StartCall();
  return call;
}

bool ChatCall::write(Murmel::Request request) {
  std::lock_guard lock(mutex_);
  if (ended_ || writesClosing_) return false;
  queue_.push_back(std::move(request));
  if (!writeInFlight_) startNextWriteLocked();
  return true;
}

void ChatCall::closeWrites() {
  std::lock_guard lock(mutex_);
  if (ended_ || writesClosing_) return;
  writesClosing_ = true;
  if (!writeInFlight_) startNextWriteLocked();
}

void ChatCall::cancel() { context_.TryCancel(); }

void ChatCall::startNextWriteLocked() {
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

void ChatCall::releaseHoldLocked() {
  if (holdReleased_) return;
  holdReleased_ = true;
  RemoveHold();
}

void ChatCall::OnReadDone(bool ok) {
  if (!ok) {
    std::lock_guard lock(mutex_);
    ended_ = true;
    queue_.clear();
    releaseHoldLocked();
    return;
  }
  engine::postToUiLoop([owner = owner_, serial = serial_, response = std::move(incoming_)]() mutable {
    if (owner) owner->handleCallResponse(serial, std::move(response));
  });
  incoming_.Clear();
  StartRead(&incoming_);
}

void ChatCall::OnWriteDone(bool ok) {
  std::lock_guard lock(mutex_);
  writeInFlight_ = false;
  if (!ok) {
    // The stream is broken; the read side reports the end.
    queue_.clear();
    return;
  }
  startNextWriteLocked();
}

void ChatCall::OnWritesDoneDone(bool /*ok*/) {
  std::lock_guard lock(mutex_);
  writeInFlight_ = false;
}

void ChatCall::OnDone(const grpc::Status& status) {
  std::shared_ptr<ChatCall> self;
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
