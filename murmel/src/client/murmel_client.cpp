/*
 * Keeps a signed-in user's chat stream alive and matches answers to requests. A session stores its
 * endpoint and token and opens a call; `enqueue` numbers a request and files a completer under
 * that id, which a response with the same id completes. Other responses are acknowledged and
 * broadcast, and the session's own subscriber turns them into handler runs and, on a greeting,
 * into syncs. When a call ends, pending requests fail and the status decides between a timed
 * reconnect and closing for good. The call serial, raised with each new call, lets late events of
 * an older one be ignored.
 */
#include "murmel/src/client/murmel_client.h"

#include <grpc/impl/codegen/grpc_types.h>
#include <grpcpp/support/status_code_enum.h>

#include <algorithm>
#include <exception>

#include "dorvel/utils/configuration.h"
#include "dorvel/utils/log.h"
#include "dorvel/utils/metadata_text.h"
#include "dorvel/utils/settings.h"
#include "engine/async/ui_loop.h"
#include "engine/async/uncaught_error.h"
#include "murmel/src/client/chat_call.h"
#include "murmel/src/model/response_result.h"

namespace murmel {
namespace {

constexpr std::chrono::milliseconds kDefaultReconnectDelay{1000};
constexpr std::chrono::milliseconds kDefaultAckExpiry{30000};
// What a gRPC service takes by default.
constexpr std::size_t kLargestRequestBytes = GRPC_DEFAULT_MAX_RECV_MESSAGE_LENGTH;

std::chrono::milliseconds reconnectDelay() {
  return dorvel::settings::duration("VELLIX_CHAT_RECONNECT_DELAY_MS", kDefaultReconnectDelay);
}

std::chrono::milliseconds ackExpiry() {
  return dorvel::settings::duration("VELLIX_CHAT_ACK_EXPIRY_MS", kDefaultAckExpiry);
}

// Statuses worth another try: UNKNOWN (2), DEADLINE_EXCEEDED (4) and UNAVAILABLE (14). Every other
// code, OK included, closes the connection for good.
bool isTransient(int statusCode) {
  return statusCode == grpc::StatusCode::UNKNOWN || statusCode == grpc::StatusCode::DEADLINE_EXCEEDED ||
         statusCode == grpc::StatusCode::UNAVAILABLE;
}

// A handler's failure ends only that handler's run.
void runGuarded(const ResponseHandler& handler, const Murmel::Response& response) {
  if (!handler) return;
  try {
    handler(response);
  } catch (const std::exception& e) {
    dorvel::log("chat push handler failed: " + dorvel::escapeForLog(e.what(), 200), dorvel::LogLevel::error);
  }
}

SendResult closedResult() { return SendResult{std::nullopt, std::string(kConnectionClosed)}; }

// The per-connection syncs of one greeting; takes its hooks by value so it never touches the
// client after a wait.
QCoro::Task<void> onServerConnected(const ConnectionHooks& hooks, const std::string& userId) {
  try {
    // A user not yet marked goes through the full sync first. If that answers false or throws, the
    // user stays unmarked, so the user's next greeting tries it again.
    if (hooks.hasUserMurmelInitialized && !hooks.hasUserMurmelInitialized(userId)) {
      const bool synced = hooks.onEverBeginToServer ? co_await hooks.onEverBeginToServer() : true;
      if (!synced) co_return;
      if (hooks.markUserMurmelInitialized) hooks.markUserMurmelInitialized(userId);
    }
    if (hooks.onStartUpToServer) co_await hooks.onStartUpToServer(userId);
  } catch (const std::exception& e) {
    dorvel::log("chat sync failed: " + dorvel::escapeForLog(e.what(), 200), dorvel::LogLevel::error);
  }
}

}  // namespace

// Greetings that arrive while the syncs of an earlier one still run (a quick reconnect) are
// folded into one run after it, so a user is never synchronised twice at once.
struct MurmelClient::SyncQueue {
  bool running = false;
  std::optional<std::pair<ConnectionHooks, std::string>> next;
  std::uint64_t ended = 0;
};

namespace {

// Owns the hooks and the user id in its own frame, which keeps the references passed on valid
// across waits, and shares the queue so that it can outlive the client. If greetings 2 and 3
// arrive while 1 is syncing, 3 replaces 2: the runs are 1 and 3, and `ended` rises by two.
QCoro::Task<void> runSyncs(std::shared_ptr<MurmelClient::SyncQueue> queue, ConnectionHooks hooks, std::string userId) {
  queue->running = true;
  co_await onServerConnected(hooks, userId);
  ++queue->ended;
  while (queue->next) {
    auto [nextHooks, nextUser] = std::move(*queue->next);
    // Emptied before the wait, so a greeting that arrives during this run can file the next one;
    // emptying it afterwards would lose that greeting.
    queue->next.reset();
    co_await onServerConnected(nextHooks, nextUser);
    ++queue->ended;
  }
  queue->running = false;
}

}  // namespace

std::string_view toString(ConnectionState state) {
  switch (state) {
    case ConnectionState::connecting: return "connecting";
    case ConnectionState::open: return "open";
    case ConnectionState::waitingToReconnect: return "waitingToReconnect";
    case ConnectionState::closed: return "closed";
  }
  return "unknown";
}

// Does nothing when repeated or when the client is gone, as the pointer is then null. A copy may
// be cancelled too, since erasing an absent id has no effect.
void ResponseSubscription::cancel() {
  if (client_) client_->unsubscribe(id_);
  client_ = nullptr;
}

MurmelClient::MurmelClient(QObject* parent) : QObject(parent), syncQueue_(std::make_shared<SyncQueue>()) {
  reconnectTimer_.setSingleShot(true);
  connect(&reconnectTimer_, &QTimer::timeout, this, [this] { createCall("the reconnect delay passed"); });
  ackExpiryTimer_.setSingleShot(true);
  connect(&ackExpiryTimer_, &QTimer::timeout, this, [this] { expireAcks(); });
}

MurmelClient::~MurmelClient() {
  if (call_) call_->cancel();
  failPending();
  failGreeting();
}

QCoro::Task<bool> MurmelClient::initializeMurmel(std::string userId, std::string accessToken, ChatEndpoint endpoint) {
  // Both refusals come before anything is changed, so a session already running goes on untouched.
  if (endpoint.certPem.empty()) {
    dorvel::log("init murmel refused: no trusted certificate", dorvel::LogLevel::error);
    co_return false;
  }
  if (!dorvel::canTravelAsMetadata(accessToken)) {
    dorvel::log("init murmel refused: the access token is not printable text", dorvel::LogLevel::error);
    co_return false;
  }
  if (connectionHooks_.hasUserMurmelInitialized && connectionHooks_.hasUserMurmelInitialized(userId) &&
      connectionHooks_.onStartUpInLocal) {
    connectionHooks_.onStartUpInLocal(userId);
  }
  // An earlier sign-in still waiting for its greeting answers false now, as this one takes its
  // place.
  failGreeting();
  engine::async::Completer<SendResult> greeting;
  // The copy shares its outcome with the local one: completing `greeting_` ends the wait below.
  greeting_ = greeting;
  auto subscription =
      listenResponse([this, userId](const Murmel::Response& response) { handlePush(userId, response); });
  initializeMurmelClient(std::move(endpoint), std::move(accessToken), subscription);
  const SendResult greeted = co_await greeting.future();
  co_return greeted.ok();
}

QCoro::Task<bool> MurmelClient::initializeMurmel(std::string userId, std::string accessToken) {
  if (!dorvel::Configuration::isLoaded()) {
    dorvel::log("init murmel refused: no configuration loaded", dorvel::LogLevel::error);
    co_return false;
  }
  const dorvel::Configuration configuration = dorvel::configuration();
  // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
  ChatEndpoint endpoint{configuration.murmelRpcHost(), configuration.murmelRpcPort(), dorvel::certPem()};
  const bool greeted = co_await initializeMurmel(std::move(userId), std::move(accessToken), std::move(endpoint));
  co_return greeted;
}

void MurmelClient::initializeMurmelClient(ChatEndpoint endpoint, std::string token,
                                          ResponseSubscription pushSubscription) {
  endpoint_ = std::move(endpoint);
  token_ = std::move(token);
  sessionId_.clear();
  // Drops a sync still waiting from the previous session; one already running goes on to its end.
  syncQueue_->next.reset();
  // A new session replaces the push handling of the previous one.
  pushSubscription_.cancel();
  pushSubscription_ = pushSubscription;
  createCall("a new session");
}

void MurmelClient::moveTo(ConnectionState next, std::string_view reason) {
  const ConnectionState previous = state_.get();
  // Leaving the waiting state in any way but by the timer must stop it, or it would open a second
  // call later.
  if (next != ConnectionState::waitingToReconnect) reconnectTimer_.stop();
  dorvel::log("murmel connection: " + std::string(toString(previous)) + " -> " + std::string(toString(next)) + " (" +
              std::string(reason) + ")");
  state_.set(next);
}

bool MurmelClient::isCallOpen() const {
  const ConnectionState state = state_.get();
  return state == ConnectionState::connecting || state == ConnectionState::open;
}

void MurmelClient::createCall(std::string_view reason) {
  // A call that ended or was closed has been dropped already, so one found here is being replaced
  // by a new session.
  if (call_) {
    call_->closeWrites();
    call_->cancel();
  }
  // A call still open here is replaced by a new session; nothing answers its requests any more.
  if (isCallOpen()) failPending();
  // Raising the serial here makes events of the replaced call stale, even those already posted to
  // the UI loop.
  call_ = startChatCall(endpoint_, CallMetadata{token_, sessionId_}, QPointer<MurmelClient>(this), ++callSerial_);
  moveTo(ConnectionState::connecting, reason);
}

void MurmelClient::armReconnect() {
  moveTo(ConnectionState::waitingToReconnect, "a transient failure");
  reconnectTimer_.start(reconnectDelay());
}

ReplyFuture MurmelClient::send(Murmel::Request request) {
  engine::async::Completer<SendResult> slot;
  enqueue(request, slot);
  return slot.future();
}

std::optional<std::string> MurmelClient::enqueue(Murmel::Request& request,
                                                 const engine::async::Completer<SendResult>& slot) {
  std::string id = std::to_string(++incremental_);
  request.set_id(id);
  if (!isCallOpen() || !call_) {
    slot.complete(closedResult());
    return std::nullopt;
  }
  // The service would end the whole call (RESOURCE_EXHAUSTED, no reconnect) on a request larger
  // than it takes: that request fails alone.
  if (const std::size_t size = request.ByteSizeLong(); size > kLargestRequestBytes) {
    // gRPC's default limit is 4,194,304 bytes: a request of exactly that size is sent, one byte
    // more is refused. The id is set before measuring because it counts as well.
    dorvel::log("murmel request " + id + " not sent: " + std::to_string(size) + " bytes, more than the service takes",
                dorvel::LogLevel::warning);
    slot.complete(SendResult{std::nullopt, std::string(kRequestTooLarge)});
    return std::nullopt;
  }
  completers_.emplace(id, slot);
  if (!call_->write(std::move(request))) {
    // Takes the slot back out, so `failPending` cannot complete it a second time.
    completers_.erase(id);
    slot.complete(closedResult());
    return std::nullopt;
  }
  return id;
}

void MurmelClient::handleCallResponse(std::uint64_t callSerial, Murmel::Response response) {
  // Events of a replaced call, or of a call this side already ended, change nothing.
  if (callSerial != callSerial_ || !isCallOpen()) return;
  if (auto pending = completers_.find(response.id()); pending != completers_.end()) {
    // Taken out of the map before it completes, because the resumed code may send or close the
    // stream and so change the map.
    auto slot = std::move(pending->second);
    completers_.erase(pending);
    slot.complete(SendResult{std::move(response), {}});
    return;
  }
  // Acknowledged before the handlers run, so a slow or failing handler does not hold it back.
  acknowledge(response.id());
  // Only the first greeting of a call moves the state, and it does so before the broadcast, so
  // code woken by the greeting finds the connection open.
  if (whichResult(response) == Response_Result::version && state_.get() == ConnectionState::connecting) {
    moveTo(ConnectionState::open, "the service greeted");
  }
  broadcast(response);
}

void MurmelClient::handleUnreadableResponse(std::uint64_t callSerial, std::optional<std::string> responseId) {
  if (callSerial != callSerial_ || !isCallOpen()) return;
  dorvel::log("murmel response skipped: unreadable (id " +
                  (responseId ? dorvel::escapeForLog(*responseId, 100) : std::string("unknown")) + ")",
              dorvel::LogLevel::warning);
  // Without an id no request can be matched and no push acknowledged; a request it answered stays
  // pending until the call ends.
  if (!responseId) return;
  if (auto pending = completers_.find(*responseId); pending != completers_.end()) {
    auto slot = std::move(pending->second);
    completers_.erase(pending);
    slot.complete(SendResult{std::nullopt, std::string(kUnreadableResponse)});
    return;
  }
  acknowledge(*responseId);
}

void MurmelClient::acknowledge(const std::string& pushId) {
  // With the counter at 11, a push with id "p7" is acknowledged by request "12" whose ack value is
  // "p7". The completer filed under "12" catches the service's answer, which would otherwise pass
  // for a push and be acknowledged in turn.
  Murmel::Request ack;
  ack.mutable_ack()->set_value(pushId);
  if (auto ackId = enqueue(ack, engine::async::Completer<SendResult>())) rememberAck(*ackId);
}

void MurmelClient::handleCallDone(std::uint64_t callSerial, int statusCode, std::string statusMessage) {
  if (callSerial != callSerial_ || !isCallOpen()) return;
  if (statusCode != grpc::StatusCode::OK) {
    dorvel::log("murmel error gRPC Error (code: " + std::to_string(statusCode) +
                ", message: " + dorvel::escapeForLog(statusMessage, 200) + ")");
  }
  // Checked before the reconnect, which these same status codes would otherwise start, sending the
  // same rejected token again and again.
  if (isTransient(statusCode) && statusMessage == kAuthorizationFailedMessage) {
    processKickedOut();
    return;
  }
  if (isTransient(statusCode)) {
    armReconnect();
  } else {
    moveTo(ConnectionState::closed,
           statusCode == grpc::StatusCode::OK ? "the service ended the call" : "a failure that does not reconnect");
  }
  dorvel::log("murmel end");
  // The ended call goes with its channel, which would otherwise go on connecting for nobody.
  call_.reset();
  // Runs after the state has changed, so a request sent by resumed code is refused at once.
  // Pending requests are not sent again on the next call.
  failPending();
  // Nothing will greet a call that ended for good.
  if (!isReconnectArmed()) failGreeting();
}

void MurmelClient::handlePush(const std::string& userId, const Murmel::Response& response) {
  switch (whichResult(response)) {
    case Response_Result::friendRequest: runGuarded(pushHandlers_.onFriendRequestReceived, response); break;
    case Response_Result::friendRequestsWithdraw:
      runGuarded(pushHandlers_.onFriendRequestsWithdrawReceived, response);
      break;
    case Response_Result::messageCreated: runGuarded(pushHandlers_.onMessageCreated, response); break;
    case Response_Result::subZoneMessageCreated: runGuarded(pushHandlers_.onZoneMessageReceived, response); break;
    case Response_Result::userStates: runGuarded(pushHandlers_.onUserStatesChange, response); break;
    case Response_Result::version:
      dorvel::log("init murmel finished");
      if (greeting_) {
        greeting_->complete(SendResult{response, {}});
        greeting_.reset();
      }
      if (syncQueue_->running) {
        syncQueue_->next.emplace(connectionHooks_, userId);
      } else {
        engine::async::fireAndForget(runSyncs(syncQueue_, connectionHooks_, userId));
      }
      // It goes back as metadata on a reconnect, where gRPC aborts on anything but printable ASCII.
      if (dorvel::canTravelAsMetadata(response.version().basesessionid())) {
        sessionId_ = response.version().basesessionid();
      } else {
        dorvel::log("murmel greeting's session id not taken: it is not printable text", dorvel::LogLevel::warning);
      }
      break;
    default: break;
  }
}

ResponseSubscription MurmelClient::listenResponse(ResponseHandler handler) {
  const auto id = ++nextSubscriptionId_;
  subscribers_.emplace(id, std::move(handler));
  return ResponseSubscription(this, id);
}

void MurmelClient::unsubscribe(std::uint64_t id) { subscribers_.erase(id); }

void MurmelClient::broadcast(const Murmel::Response& response) {
  // A handler may add or cancel subscriptions; each one present now gets the response once.
  std::vector<std::uint64_t> ids;
  ids.reserve(subscribers_.size());
  for (const auto& entry : subscribers_) ids.push_back(entry.first);
  for (const auto id : ids) {
    const auto it = subscribers_.find(id);
    if (it == subscribers_.end()) continue;
    // A copy, since a handler that cancels its own subscription destroys the stored function while
    // it runs.
    const ResponseHandler handler = it->second;
    runGuarded(handler, response);
  }
}

void MurmelClient::closeStream() {
  if (call_) {
    call_->closeWrites();
    call_->cancel();
    // Dropped with its channel: a closed stream leaves nothing connecting behind it.
    call_.reset();
  }
  pushSubscription_.cancel();
  syncQueue_->next.reset();
  // After a logout the call is not reopened and nobody waits for a later session.
  if (state_.get() != ConnectionState::closed) moveTo(ConnectionState::closed, "closed by the application");
  failPending();
  failGreeting();
}

void MurmelClient::processKickedOut() {
  dorvel::log("murmel kicked out: the account signed in elsewhere");
  kickedOut_.publish();
  closeStream();
}

std::uint64_t MurmelClient::endedSyncRuns() const { return syncQueue_->ended; }

void MurmelClient::setPushHandlers(PushHandlers handlers) { pushHandlers_ = std::move(handlers); }

void MurmelClient::setConnectionHooks(ConnectionHooks hooks) { connectionHooks_ = std::move(hooks); }

void MurmelClient::failPending() {
  // Moved to a local first, so completions that send requests or close the stream do not disturb
  // the loop.
  auto pending = std::move(completers_);
  completers_.clear();
  unawaitedAcks_.clear();
  ackExpiryTimer_.stop();
  for (auto& [id, slot] : pending) slot.complete(closedResult());
}

void MurmelClient::failGreeting() {
  if (!greeting_) return;
  auto greeting = std::move(*greeting_);
  greeting_.reset();
  greeting.complete(closedResult());
}

void MurmelClient::rememberAck(const std::string& requestId) {
  const auto expiry = ackExpiry();
  unawaitedAcks_.emplace_back(std::chrono::steady_clock::now() + expiry, requestId);
  // Entries are added in time order, so a timer already running for the front one covers the later
  // ones.
  if (!ackExpiryTimer_.isActive()) ackExpiryTimer_.start(expiry);
}

void MurmelClient::expireAcks() {
  const auto now = std::chrono::steady_clock::now();
  // With 30 s to live and acknowledgements sent at 0 s and 10 s, the timer fires at 30 s, drops
  // the first and is set again for the remaining 20 s.
  while (!unawaitedAcks_.empty() && unawaitedAcks_.front().first <= now) {
    completers_.erase(unawaitedAcks_.front().second);
    unawaitedAcks_.pop_front();
  }
  if (!unawaitedAcks_.empty()) {
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(unawaitedAcks_.front().first - now);
    // The cast cuts fractions, so 0.4 ms left becomes 0; waiting at least 1 ms keeps the timer
    // from firing over and over before the entry is due.
    ackExpiryTimer_.start(std::max(wait, std::chrono::milliseconds(1)));
  }
}

MurmelClient& murmelClient() {
  // Lives as long as the process: pushes may still arrive while the application shuts down.
  static auto* client = new MurmelClient();
  return *client;
}

}  // namespace murmel
