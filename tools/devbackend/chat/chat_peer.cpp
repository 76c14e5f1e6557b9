/*
 * Each helper builds one request, sends it through ask and reduces the reply to the value its
 * caller needs, so a failed call shows up as a default value. All requests travel through the one
 * client held here, so signIn has to come first.
 */
#include "tools/devbackend/chat/chat_peer.h"

#include <utility>

namespace vellix::devbackend {

ChatPeer::ChatPeer(murmel::ChatEndpoint endpoint)
    : endpoint_(std::move(endpoint)), client_(std::make_unique<murmel::MurmelClient>()) {}

ChatPeer::~ChatPeer() { close(); }

QCoro::Task<bool> ChatPeer::signIn(std::string userId, std::string accessToken) {
  const bool greeted = co_await client_->initializeMurmel(std::move(userId), std::move(accessToken), endpoint_);
  co_return greeted;
}

QCoro::Task<Murmel::Response> ChatPeer::ask(Murmel::Request request) {
  murmel::ReplyFuture pending = client_->send(std::move(request));
  murmel::SendResult result = co_await pending;
  co_return result.response.value_or(Murmel::Response());
}

QCoro::Task<std::string> ChatPeer::post(std::string channelId, std::string text, std::string nonce) {
  Murmel::Request request;
  auto* body = request.mutable_postmessage();
  body->set_channelid(std::move(channelId));
  body->set_type(Murmel::PLAIN);
  body->set_text(std::move(text));
  body->set_nonce(std::move(nonce));
  const Murmel::Response reply = co_await ask(std::move(request));
  // An error reply or an empty one has no message set, and protobuf's default instances then give
  // an empty id.
  co_return reply.messagecreated().message().id();
}

QCoro::Task<Murmel::Response> ChatPeer::requestFriend(std::string userId) {
  Murmel::Request request;
  request.mutable_requestfriend()->set_userid(std::move(userId));
  request.mutable_requestfriend()->set_sourcetype(Murmel::CONTACT_CARD);
  const Murmel::Response reply = co_await ask(std::move(request));
  co_return reply;
}

QCoro::Task<bool> ChatPeer::setPresence(bool online) {
  Murmel::Request request;
  request.mutable_postuserstate()->set_action(online ? Murmel::UserStateActionCancelInvisible
                                                     : Murmel::UserStateActionInvisible);
  const Murmel::Response reply = co_await ask(std::move(request));
  // Success is the empty body being set, so an error reply and the bare response of a failed
  // request both give false.
  co_return reply.has_empty();
}

void ChatPeer::close() { client_->closeStream(); }

}  // namespace vellix::devbackend
