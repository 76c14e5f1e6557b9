#pragma once

// A second user of the chat service, for tests and for a person trying the application by hand:
// signs in with an access token and sends messages, friend requests and presence changes through
// the real chat client, as another desktop would. UI loop only.
//
//   vellix::devbackend::ChatPeer bob(endpoint);
//   if (co_await bob.signIn("u-bob", token)) co_await bob.post("channel-3", "hello", "n-1");

#include <QCoro/QCoroTask>

#include <memory>
#include <string>

#include "murmel/src/client/murmel_client.h"

namespace vellix::devbackend {

class ChatPeer {
 public:
  explicit ChatPeer(murmel::ChatEndpoint endpoint);
  ~ChatPeer();
  ChatPeer(const ChatPeer&) = delete;
  ChatPeer& operator=(const ChatPeer&) = delete;

  // True once the service greeted the user.
  QCoro::Task<bool> signIn(std::string userId, std::string accessToken);
  // The reply; an empty response when the request failed.
  QCoro::Task<Murmel::Response> ask(Murmel::Request request);
  // The new message's id, or "" when the service refused it.
  QCoro::Task<std::string> post(std::string channelId, std::string text, std::string nonce);
  // The request the service made, or an error reply.
  QCoro::Task<Murmel::Response> requestFriend(std::string userId);
  // Online, or invisible (seen as offline by friends).
  QCoro::Task<bool> setPresence(bool online);
  void close();

  murmel::MurmelClient& client() { return *client_; }

 private:
  murmel::ChatEndpoint endpoint_;
  std::unique_ptr<murmel::MurmelClient> client_;
};

}  // namespace vellix::devbackend
