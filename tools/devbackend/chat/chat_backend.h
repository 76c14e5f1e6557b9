#pragma once

#include <grpcpp/support/status.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "murmel/src/model/errors.pb.h"
#include "murmel/src/model/murmel.pb.h"
#include "tools/devcert/devcert.h"

// The chat half of the local development backend: the service `Murmel.Murmel` over TLS on
// loopback. Each stream is greeted with `version` (a new sign-in of a user whose older stream is
// still open sends the older one the single-sign-on notice), requests are answered by their body case from
// an in-memory store of contacts, channels, members, messages, friend requests, presence and
// blocks, and changes are pushed to the other users' open streams. Tests push any response, end a
// user's streams with a status, kick a user out, and read what every stream received.
namespace vellix::devbackend {

// The user a chat access token belongs to, if any (the gateway's sign-in issues the tokens).
using ChatTokenCheck = std::function<std::optional<std::string>(const std::string& token)>;

struct ChatOptions {
  devcert::Bundle tls;
  ChatTokenCheck userForToken;
  std::string host = "127.0.0.1";
  int port = 0;  // 0 picks a free port
};

// One stream as it was opened.
struct ChatConnection {
  std::string userId;
  std::string sessionId;      // the "sessionid" metadata
  std::string platform;       // the "platform" metadata
  std::string baseSessionId;  // what its greeting gave
};

class ChatBackend;
using ChatStart = std::variant<std::unique_ptr<ChatBackend>, std::string>;

class ChatBackend {
 public:
  // Starts the server, or answers why not.
  static ChatStart start(ChatOptions options);
  // Ends every stream with UNAVAILABLE and stops.
  ~ChatBackend();
  ChatBackend(const ChatBackend&) = delete;
  ChatBackend& operator=(const ChatBackend&) = delete;

  int port() const;

  // Sends `response` to every open stream of the user; an empty id gets a fresh push id.
  // Answers the push id.
  std::string pushTo(const std::string& userId, Murmel::Response response);
  // Ends every open stream of the user with this status.
  void dropStream(const std::string& userId, grpc::StatusCode code, const std::string& message = {});
  // Ends the user's streams as signed in elsewhere: UNAVAILABLE, "000003: AuthorizationFailed".
  void kick(const std::string& userId);
  // Whether requests are answered; while not, they are only recorded.
  void setAnswering(bool answering);
  // While held, requests are recorded and kept; releasing answers the kept ones whose stream is
  // still open, in order.
  void holdAnswers(bool hold);
  // Requests of this body case are answered with `code` (none: answered normally again).
  void failRequests(Murmel::Request::BodyCase bodyCase, std::optional<Murmel::MurmelError> code);

  std::vector<ChatConnection> connections() const;
  std::size_t openStreams(const std::string& userId) const;
  // Requests received from the user, oldest first.
  std::vector<Murmel::Request> requestsFrom(const std::string& userId) const;
  // The push ids the user acknowledged, in order.
  std::vector<std::string> acknowledged(const std::string& userId) const;

  // Seeds group channels with their members and messages, friend requests, blocks and presence
  // from the chat part of a fixture (tools/devbackend/chat/chat_fixture.json shows the form).
  // Answers what is wrong with it; nothing is seeded then.
  std::optional<std::string> seed(const nlohmann::json& fixture);

  // Seeding. Friends get a direct channel with both as members.
  void addFriends(const std::string& userA, const std::string& userB);
  // A contact on the user's side only, as given (large seeds without a channel per friend).
  void addContact(const std::string& userId, const Murmel::Contact& contact);
  void addChannel(const Murmel::Channel& channel);
  // The user joins the channel now as a new member; the member's id, or none when there is no such
  // channel or the user has a member in it already. The members learn of the newcomer only by
  // asking for the channel's members.
  std::optional<std::string> joinChannel(const std::string& channelId, const std::string& userId);
  void addMessage(const Murmel::Message& message);
  void addFriendRequest(const Murmel::FriendRequest& request);
  void setPresence(const std::string& userId, Murmel::UserStateType type);
  void block(const std::string& userId, const std::string& blockedUserId);

  struct Impl;

 private:
  explicit ChatBackend(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vellix::devbackend
