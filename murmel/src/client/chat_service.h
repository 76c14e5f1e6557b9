#pragma once

// What stores and the session ask of the chat stream, as narrow interfaces: the real client
// (murmel_client.h) implements them, and a store test may hand in a fake.

#include <QCoro/QCoroTask>

#include <optional>
#include <string>
#include <string_view>

#include "engine/async/completer.h"
#include "murmel/src/model/murmel.pb.h"

namespace murmel {

inline constexpr std::string_view kConnectionClosed = "__connection_closed__";
// The failure of a request whose response arrived but could not be read.
inline constexpr std::string_view kUnreadableResponse = "__unreadable_response__";
// The failure of a request larger than the service takes; it was not sent.
inline constexpr std::string_view kRequestTooLarge = "__request_too_large__";

// The chat connection's one state. `connecting`: a call is open and waits for the service's
// greeting; `open`: greeted; `waitingToReconnect`: a transient failure ended the call and a new
// one starts after the reconnect delay; `closed`: no call and none planned.
enum class ConnectionState { connecting, open, waitingToReconnect, closed };

std::string_view toString(ConnectionState state);

// The outcome of one request: the response with the request's id, or the failure text
// ("__connection_closed__" when the call ended first or no call was open, "__unreadable_response__"
// when the response could not be read, "__request_too_large__" when it was too large to send).
struct SendResult {
  std::optional<Murmel::Response> response;
  std::string error;

  bool ok() const { return response.has_value(); }
};

// What `send` answers: co_await it on the UI loop for the `SendResult`; it need not be awaited.
using ReplyFuture = engine::async::Future<SendResult>;

// Opening and closing a signed-in user's stream (sign-in, restore, the session's close).
class ChatConnection {
 public:
  virtual ~ChatConnection() = default;

  // Answers true on the service's first greeting; false when the connection is refused or ends for
  // good first. While it reconnects it keeps waiting; callers bound the wait.
  virtual QCoro::Task<bool> initializeMurmel(std::string userId, std::string accessToken) = 0;
  // Ends the call; pending requests fail with "__connection_closed__"; no reconnect follows.
  virtual void closeStream() = 0;
};

// The requests of the chat domain (the chat store and the game launcher's bridge calls).
class ChatRequests {
 public:
  virtual ~ChatRequests() = default;

  virtual ReplyFuture send(Murmel::Request request) = 0;
  // The service said the account signed in elsewhere: the forced logout starts.
  virtual void processKickedOut() = 0;
};

}  // namespace murmel
