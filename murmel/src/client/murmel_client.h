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
#include "engine/store/event_stream.h"
#include "engine/store/observable.h"
#include "murmel/src/client/chat_service.h"
#include "murmel/src/model/murmel.pb.h"

// The chat stream: one bidirectional call to the chat service per signed-in user. Requests get
// decimal ids and wait for the response carrying the same id; every other response is a push,
// acknowledged and then broadcast; the call is reopened after transient failures, and when the
// service says the account signed in elsewhere the stream publishes `kickedOut` and closes. Its
// connection is one state machine (ConnectionState) whose every transition is logged. Everything
// here runs on the UI loop; the gRPC threads only hand their events over to it.
namespace murmel {

inline constexpr std::string_view kAuthorizationFailedMessage = "000003: AuthorizationFailed";

// Where the chat service is, and the only certificates trusted for it (PEM text).
struct ChatEndpoint {
  std::string host;
  int port = 0;
  std::string certPem;
};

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

class ChatCall;
class GrpcChatCall;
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

class MurmelClient : public QObject, public ChatConnection, public ChatRequests {
 public:
  explicit MurmelClient(QObject* parent = nullptr);
  ~MurmelClient() override;

  // Opens the chat connection of a signed-in user and answers true on the service's first
  // greeting; false when the connection is refused before it (no certificate, a token that cannot
  // travel as metadata) or when it ends for good (closed, kicked out, an error that does not
  // reconnect). While it reconnects it keeps waiting; callers bound the wait.
  QCoro::Task<bool> initializeMurmel(std::string userId, std::string accessToken, ChatEndpoint endpoint);
  // The same with the chat host and port of the loaded configuration and its certPem.
  QCoro::Task<bool> initializeMurmel(std::string userId, std::string accessToken) override;

  // Gives `request` the next id and queues it on the current call.
  ReplyFuture send(Murmel::Request request) override;

  // Ends the call and push handling; pending requests fail with "__connection_closed__" and an
  // armed reconnect is cancelled. The call's channel goes with it, whatever it was connecting to.
  void closeStream() override;

  ResponseSubscription listenResponse(ResponseHandler handler);

  // The forced logout after the service rejected the session: publishes `kickedOut`, whose
  // listener (the application) clears the user's state and closes the session, and then closes
  // the stream if that listener did not. Never reconnects.
  void processKickedOut() override;
  engine::store::EventStream<>& kickedOut() { return kickedOut_; }

  void setPushHandlers(PushHandlers handlers);
  void setConnectionHooks(ConnectionHooks hooks);

  // Observable (a tracked read).
  ConnectionState connectionState() const { return state_.get(); }

  // The session id sent when the call is reopened: the last greeting's `baseSessionId` that is
  // printable text.
  const std::string& sessionId() const { return sessionId_; }
  // A call is up (connecting or open).
  bool isCallOpen() const;
  bool isReconnectArmed() const { return state_.get() == ConnectionState::waitingToReconnect; }
  std::size_t pendingRequestCount() const { return completers_.size(); }
  // How many greetings' synchronisations have ended, well or not, in this process.
  std::uint64_t endedSyncRuns() const;

  struct SyncQueue;

 private:
  friend class ResponseSubscription;
  friend class GrpcChatCall;

  // The call's events, handed over to the UI loop by its reactor.
  void handleCallResponse(std::uint64_t callSerial, Murmel::Response response);
  void handleCallDone(std::uint64_t callSerial, int statusCode, std::string statusMessage);
  // A response that did not parse, with its id when that could be read: its request fails, a push
  // is acknowledged and skipped; the call goes on.
  void handleUnreadableResponse(std::uint64_t callSerial, std::optional<std::string> responseId);

  void initializeMurmelClient(ChatEndpoint endpoint, std::string token, ResponseSubscription pushSubscription);
  // The one place the state changes; logs the transition and why it happened.
  void moveTo(ConnectionState next, std::string_view reason);
  void createCall(std::string_view reason);
  void armReconnect();
  void handlePush(const std::string& userId, const Murmel::Response& response);
  void broadcast(const Murmel::Response& response);
  // Acknowledges the push with this id under a request id of its own, whose slot nobody awaits.
  void acknowledge(const std::string& pushId);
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

  engine::store::Observable<ConnectionState> state_{"_MurmelClient.connectionState", ConnectionState::closed};
  // The call while it runs or waits to be replaced; none once it ended or was closed.
  std::shared_ptr<ChatCall> call_;
  std::uint64_t callSerial_ = 0;

  std::map<std::uint64_t, ResponseHandler> subscribers_;
  std::uint64_t nextSubscriptionId_ = 0;
  ResponseSubscription pushSubscription_;
  std::optional<engine::async::Completer<SendResult>> greeting_;

  QTimer reconnectTimer_;  // runs exactly while the state is waitingToReconnect
  QTimer ackExpiryTimer_;
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> unawaitedAcks_;

  std::shared_ptr<SyncQueue> syncQueue_;
  PushHandlers pushHandlers_;
  ConnectionHooks connectionHooks_;
  engine::store::EventStream<> kickedOut_{"_MurmelClient.kickedOut"};
};

// The process-wide client, made on first use, which must be on the UI loop.
MurmelClient& murmelClient();

}  // namespace murmel
