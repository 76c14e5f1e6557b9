#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/async/completer.h"
#include "murmel/src/model/murmel.pb.h"

// The chat stream: one bidirectional call to the chat service per signed-in user. Requests get
// decimal ids and wait for the response carrying the same id; every other response is a push,
// acknowledged and then broadcast; the call is reopened after transient failures and the user
// is logged out when the service says the account signed in elsewhere. Everything here runs on
// the UI loop; the gRPC threads only hand their events over to it.
namespace murmel {

inline constexpr std::string_view kConnectionClosed = "__connection_closed__";
inline constexpr std::string_view kAuthorizationFailedMessage = "000003: AuthorizationFailed";

// Where the chat service is, and the only certificates trusted for it (PEM text).
struct ChatEndpoint {
  std::string host;
  int port = 0;
  std::string certPem;
};

// The outcome of one request: the response with the request's id, or the failure text
// ("__connection_closed__" when the call ended first or no call was open).
struct SendResult {
  std::optional<Murmel::Response> response;
  std::string error;

  bool ok() const { return response.has_value(); }
};

// What `send` answers: co_await it on the UI loop for the `SendResult`; it need not be awaited.
using ReplyFuture = engine::async::Future<SendResult>;

using ResponseHandler = std::function<void(const Murmel::Response&)>;

// The handlers of the chat domain for the five pushed events it acts on; started, never awaited.
// An unset handler ignores its event.
struct PushHandlers {
  ResponseHandler onFriendRequestReceived;
  ResponseHandler onFriendRequestsWithdrawReceived;
  ResponseHandler onMessageCreated;
  ResponseHandler onZoneMessageReceived;
  ResponseHandler onUserStatesChange;
};

// What the chat domain runs around a connection. The tasks answer false when they failed.
struct ConnectionHooks {
  std::function<bool(const std::string& userId)> hasUserMurmelInitialized;
  std::function<void(const std::string& userId)> markUserMurmelInitialized;
  // The load of the user's locally stored chat data; started at sign-in, not awaited.
  std::function<void(const std::string& userId)> onStartUpInLocal;
  // The first full sync of a user on this machine.
  std::function<QCoro::Task<bool>()> onEverBeginToServer;
  // The sync run on every connection.
  std::function<QCoro::Task<bool>(const std::string& userId)> onStartUpToServer;
};

// The forced logout runs its hooks in the order they were added: first those before the stream
// is closed (clearing the token and user, switching pages, rebuilding the gateway client), then,
// after the stream is closed, the others (closing the per-user database, emptying the chat store,
// telling the game launcher, showing the kicked-out dialog).
enum class KickOutStage { beforeStreamClosed, afterStreamClosed };

class ChatCall;
class MurmelClient;

// A handler's registration with the broadcast of pushed responses.
class ResponseSubscription {
 public:
  ResponseSubscription() = default;
  void cancel();

 private:
  friend class MurmelClient;
  ResponseSubscription(MurmelClient* client, std::uint64_t id) : client_(client), id_(id) {}
  QPointer<MurmelClient> client_;
  std::uint64_t id_ = 0;
};

class MurmelClient : public QObject {
 public:
  explicit MurmelClient(QObject* parent = nullptr);
  ~MurmelClient() override;

  // Opens the chat connection of a signed-in user and answers true on the service's first
  // greeting; false when the connection is refused before it (no certificate, a token that cannot
  // travel as metadata) or when it ends for good (closed, kicked out, an error that does not
  // reconnect). While it reconnects it keeps waiting; callers bound the wait.
  QCoro::Task<bool> initializeMurmel(std::string userId, std::string accessToken, ChatEndpoint endpoint);
  // The same with the chat host and port of the loaded configuration and its certPem.
  QCoro::Task<bool> initializeMurmel(std::string userId, std::string accessToken);

  // Gives `request` the next id and queues it on the current call.
  ReplyFuture send(Murmel::Request request);

  // Ends the call and push handling; pending requests fail with "__connection_closed__" and an
  // armed reconnect is cancelled.
  void closeStream();

  ResponseSubscription listenResponse(ResponseHandler handler);

  // The forced logout after the service rejected the session; does not reconnect.
  void processKickedOut();

  void setPushHandlers(PushHandlers handlers);
  void setConnectionHooks(ConnectionHooks hooks);
  void addKickOutHook(KickOutStage stage, std::function<void()> hook);

  // The session id sent when the call is reopened: the last greeting's `baseSessionId`.
  const std::string& sessionId() const { return sessionId_; }
  bool isCallOpen() const { return callOpen_; }
  bool isReconnectArmed() const { return reconnectTimer_.isActive(); }
  std::size_t pendingRequestCount() const { return completers_.size(); }

 private:
  friend class ResponseSubscription;
  friend class ChatCall;

  // The call's events, handed over to the UI loop by its reactor.
  void handleCallResponse(std::uint64_t callSerial, Murmel::Response response);
  void handleCallDone(std::uint64_t callSerial, int statusCode, std::string statusMessage);

  void initializeMurmelClient(ChatEndpoint endpoint, std::string token, ResponseSubscription pushSubscription);
  void createCall();
  void createCallIfNeeded();
  void handlePush(const std::string& userId, const Murmel::Response& response);
  void broadcast(const Murmel::Response& response);
  void unsubscribe(std::uint64_t id);
  // Queues `request` under the next id; answers the id, or nothing when no call took it.
  std::optional<std::string> enqueue(Murmel::Request& request, const engine::async::Completer<SendResult>& slot);
  void failPending();
  void failGreeting();
  void rememberAck(const std::string& requestId);
  void expireAcks();

  ChatEndpoint endpoint_;
  std::string token_;
  std::string sessionId_;
  std::uint64_t incremental_ = 0;
  std::unordered_map<std::string, engine::async::Completer<SendResult>> completers_;

  std::shared_ptr<ChatCall> call_;
  std::uint64_t callSerial_ = 0;
  bool callOpen_ = false;
  bool responseSubscribed_ = false;

  std::map<std::uint64_t, ResponseHandler> subscribers_;
  std::uint64_t nextSubscriptionId_ = 0;
  ResponseSubscription pushSubscription_;
  std::optional<engine::async::Completer<SendResult>> greeting_;

  QTimer reconnectTimer_;
  QTimer ackExpiryTimer_;
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> unawaitedAcks_;

  PushHandlers pushHandlers_;
  ConnectionHooks connectionHooks_;
  std::vector<std::function<void()>> beforeCloseHooks_;
  std::vector<std::function<void()>> afterCloseHooks_;
};

// The process-wide client, made on first use, which must be on the UI loop.
MurmelClient& murmelClient();

}  // namespace murmel
