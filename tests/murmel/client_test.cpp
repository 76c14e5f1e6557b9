// The chat stream client against the development chat service over TLS on loopback.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "dorvel/utils/configuration.h"
#include "dorvel/utils/paths.h"
#include "engine/store/reaction.h"
#include "murmel/src/client/murmel_client.h"
#include "murmel/src/model/response_result.h"
#include "tests/murmel/loopback_chat.h"
#include "tests/support/test_support.h"

namespace {

using murmel::MurmelClient;
using murmel::SendResult;
using vellix::devbackend::ChatBackend;
using vellix::test::pumpFor;
using vellix::test::waitUntil;

// Runs a task to its end and puts the result where a plain test function can poll for it. QCoro
// tasks start at once, so the caller need not await the returned one. The coroutine holds its own
// shared pointer to the slot, which therefore outlives a test that returns early; the slot stays
// empty until the task completes.
template <typename T>
QCoro::Task<void> capture(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> out) {
  *out = co_await std::move(task);
}

// Does the same for a reply. The future is taken by value, so it lives in the coroutine's frame
// for as long as the wait lasts.
QCoro::Task<void> captureReply(murmel::ReplyFuture future, std::shared_ptr<std::optional<SendResult>> out) {
  *out = co_await future;
}

// Sends without waiting for the answer. The caller gets a slot that fills when a reply or an error
// comes in, so several requests can be under way together and a test can act on the stream, for
// example drop it, while one is pending.
std::shared_ptr<std::optional<SendResult>> sendAndCapture(MurmelClient& client, Murmel::Request request) {
  auto out = std::make_shared<std::optional<SendResult>>();
  captureReply(client.send(std::move(request)), out);
  return out;
}

// The mutable accessor alone marks the field as present, even though nothing is written into it,
// and that is enough to choose this kind of request.
Murmel::Request getChannels() {
  Murmel::Request request;
  request.mutable_getchannels();
  return request;
}

// Accepts "1" and "120" and refuses "", "007" and "12a". Because a leading zero is refused, "0" is
// refused too.
bool isDecimal(const std::string& text) {
  return !text.empty() && text[0] != '0' &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

using vellix::test::ScopedVariable;

// A loopback port that takes connections and never answers, as a stalled chat port does, and tells
// whether the client closed the connections it took.
class StalledPort {
 public:
  StalledPort() {
    // Non-blocking, so that taken() can empty the queue of waiting connections and return when
    // there are none left.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The zeroed address asks for port 0, which lets the system pick a free one, and getsockname
    // reads back which it was. After listen the kernel completes TCP handshakes by itself, so a
    // client gets connected even before taken() accepts it.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "no stalled port";
    }
    port_ = ntohs(address.sin_port);
  }
  ~StalledPort() {
    for (int fd : taken_) ::close(fd);
    ::close(fd_);
  }
  // The object owns its descriptors; a copy would close them a second time.
  StalledPort(const StalledPort&) = delete;
  StalledPort& operator=(const StalledPort&) = delete;

  int port() const { return port_; }
  // Takes the connections waiting; answers how many were taken in all.
  std::size_t taken() {
    // accept4 returns -1 once the queue is empty, which ends the loop. The descriptors are kept
    // open, so the count grows from call to call: two connections now and one later give 2, then
    // 3.
    for (int fd; (fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;) taken_.push_back(fd);
    return taken_.size();
  }
  // Whether the client closed every connection taken (what it sent is read on the way).
  bool allClosedByTheClient() const {
    // With no connection taken the loop has nothing to check and the answer is true, so a caller
    // must also look at taken().
    for (int fd : taken_) {
      char bytes[4096];
      ssize_t received = 0;
      // The end of a connection is reported only after the bytes sent before it, so these are read
      // off first.
      while ((received = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT)) > 0) {
      }
      // A result of 0 is an orderly close and ECONNRESET an abrupt one, and both count as closed.
      // Other errors, such as EAGAIN when there is nothing to read, count as still open.
      if (received < 0 && errno != ECONNRESET) return false;
    }
    return true;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> taken_;
};

// Gives each test its own chat service and its own client, connected over TLS on loopback. The
// temporary home and the short reconnect delay are members, so they are in place before SetUp
// makes the client and last until TearDown has destroyed it.
class MurmelClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tls_ = vellix::devcert::make();
    backend_ = vellix::test::startLoopbackChat(tls_);
    ASSERT_NE(backend_, nullptr);
    // Kept as a member so that a test can change the port or the certificate before it signs in.
    endpoint_ = murmel::ChatEndpoint{"127.0.0.1", backend_->port(), tls_.caCertificatePem};
    client_ = std::make_unique<MurmelClient>();
  }

  void TearDown() override {
    // The client goes first, so that its stream is closed from its own side while the service is
    // still running.
    client_->closeStream();
    client_.reset();
    backend_.reset();
  }

  // Starts the sign-in and returns at once, for tests that have to do something, such as closing
  // the stream, before the outcome is known.
  std::shared_ptr<std::optional<bool>> startInitialize(const std::string& user, const std::string& token) {
    auto out = std::make_shared<std::optional<bool>>();
    capture(client_->initializeMurmel(user, token, endpoint_), out);
    return out;
  }

  bool connect(const std::string& user = "alice") {
    // The service accepts a token made from the user's name, such as token-alice for alice.
    // RejectedTokenEndsInitializeWithoutReconnecting passes one of another form.
    auto initialized = startInitialize(user, "token-" + user);
    // True only if the initialization ended in time and ended well. On a timeout the && keeps the
    // empty optional from being read.
    return waitUntil([&] { return initialized->has_value(); }) && **initialized;
  }

  // Counts the connections made since the service started, ended ones included, so a reconnect
  // shows as one more.
  std::size_t connectionCount() const { return backend_->connections().size(); }

  vellix::test::TempHome home_;
  // Shortens the delay from one second to 100 ms. Tests that have to show that no reconnect
  // follows can then wait 300 ms, three times the delay.
  ScopedVariable fastReconnect_{"VELLIX_CHAT_RECONNECT_DELAY_MS", "100"};
  vellix::devcert::Bundle tls_;
  std::unique_ptr<ChatBackend> backend_;
  murmel::ChatEndpoint endpoint_;
  std::unique_ptr<MurmelClient> client_;
};

TEST_F(MurmelClientTest, InitializeCompletesOnTheGreeting) {
  ASSERT_TRUE(connect());
  const auto connections = backend_->connections();
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_EQ(connections[0].userId, "alice");
  // A first connection has no earlier session to name, so it sends an empty id. The id given by
  // the service in the greeting then becomes the client's.
  EXPECT_EQ(connections[0].sessionId, "");
  EXPECT_EQ(connections[0].platform, "desktop");
  EXPECT_EQ(client_->sessionId(), connections[0].baseSessionId);
  // The greeting is a push like any other: acknowledged.
  ASSERT_TRUE(waitUntil([&] { return backend_->acknowledged("alice").size() == 1; }));
  // rfind with position 0 looks only at the start of the text, so this checks for a prefix.
  EXPECT_EQ(backend_->acknowledged("alice")[0].rfind("push-", 0), 0u);
}

TEST_F(MurmelClientTest, ReplyCompletesItsRequestAndIsNotAcknowledged) {
  backend_->addFriends("alice", "bob");
  ASSERT_TRUE(connect());
  // The greeting's acknowledgement is awaited first, so that a count still at 1 in the end shows
  // that neither reply was acknowledged.
  ASSERT_TRUE(waitUntil([&] { return backend_->acknowledged("alice").size() == 1; }));

  // Both requests go out before either reply is awaited, so each reply has to find its own request
  // by its id.
  auto first = sendAndCapture(*client_, getChannels());
  auto second = sendAndCapture(*client_, getChannels());
  ASSERT_TRUE(waitUntil([&] { return first->has_value() && second->has_value(); }));
  ASSERT_TRUE((*first)->ok());
  EXPECT_EQ(murmel::whichResult(*(*first)->response), murmel::Response_Result::channels);
  EXPECT_EQ((*first)->response->channels().channels().size(), 1u);
  EXPECT_TRUE(isDecimal((*first)->response->id()));
  // Ids are handed out in the order of sending, for example 2 and then 3.
  EXPECT_EQ(std::stoull((*second)->response->id()), std::stoull((*first)->response->id()) + 1);

  // That something does not happen can only be seen after some time, so a wrong acknowledgement
  // gets 50 ms to arrive.
  pumpFor(std::chrono::milliseconds(50));
  EXPECT_EQ(backend_->acknowledged("alice").size(), 1u);
  // The replies have removed their two requests from the pending ones. An acknowledgement gets no
  // reply and stays pending until it expires.
  EXPECT_EQ(client_->pendingRequestCount(), 1u);  // only the greeting's acknowledgement
}

TEST_F(MurmelClientTest, ErrorReplyReachesItsCaller) {
  ASSERT_TRUE(connect());
  Murmel::Request request;
  request.mutable_getchannel()->set_channelid("nowhere");
  auto reply = sendAndCapture(*client_, request);
  ASSERT_TRUE(waitUntil([&] { return reply->has_value(); }));
  // ok() tells that a readable response came back, not that the service did what was asked. An
  // error from the service travels inside the response, so callers have to check hasError as well.
  ASSERT_TRUE((*reply)->ok());
  EXPECT_TRUE(murmel::hasError(*(*reply)->response));
  EXPECT_EQ((*reply)->response->error().code(), Murmel::ChannelNotFound);
}

TEST_F(MurmelClientTest, PushIsAcknowledgedAndReachesItsHandler) {
  std::vector<Murmel::Response> messages;
  std::vector<Murmel::Response> broadcast;
  client_->setPushHandlers(murmel::PushHandlers{
      .onMessageCreated = [&](const Murmel::Response& r) { messages.push_back(r); },
  });
  ASSERT_TRUE(connect());
  // Subscribed after the greeting, so the two broadcasts expected further down are the message and
  // the contact update.
  auto subscription = client_->listenResponse([&](const Murmel::Response& r) { broadcast.push_back(r); });

  Murmel::Response push;
  push.mutable_messagecreated()->mutable_message()->set_content("hello");
  const std::string pushId = backend_->pushTo("alice", push);
  ASSERT_TRUE(waitUntil([&] { return messages.size() == 1; }));
  EXPECT_EQ(messages[0].messagecreated().message().content(), "hello");
  EXPECT_EQ(messages[0].id(), pushId);
  ASSERT_TRUE(waitUntil([&] { return backend_->acknowledged("alice").size() == 2; }));
  // Index 0 is the acknowledgement of the greeting, so that of the first push is at index 1.
  EXPECT_EQ(backend_->acknowledged("alice")[1], pushId);

  // The acknowledgement took a request id of its own.
  const auto requests = backend_->requestsFrom("alice");
  // Acknowledgements are requests too: the first one here answers the greeting, the second the
  // push.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[1].has_ack());
  EXPECT_EQ(std::stoull(requests[1].id()), std::stoull(requests[0].id()) + 1);

  // A case without a handler is acknowledged and broadcast only.
  Murmel::Response update;
  update.mutable_contactupdate()->set_userid("bob");
  const std::string updateId = backend_->pushTo("alice", update);
  ASSERT_TRUE(waitUntil([&] { return backend_->acknowledged("alice").size() == 3; }));
  EXPECT_EQ(backend_->acknowledged("alice")[2], updateId);
  ASSERT_TRUE(waitUntil([&] { return broadcast.size() == 2; }));
  EXPECT_EQ(messages.size(), 1u);

  // The push sent after cancel() is still acknowledged, which proves that it arrived; only the
  // cancelled subscriber must not see it.
  subscription.cancel();
  backend_->pushTo("alice", update);
  ASSERT_TRUE(waitUntil([&] { return backend_->acknowledged("alice").size() == 4; }));
  pumpFor(std::chrono::milliseconds(20));
  EXPECT_EQ(broadcast.size(), 2u);
}

TEST_F(MurmelClientTest, EachDispatchedCaseReachesItsOwnHandler) {
  std::vector<std::string> seen;
  // Makes a handler that records its name. The name is captured by value, because the parameter is
  // gone by the time the handler runs.
  const auto note = [&](const char* name) { return [&seen, name](const Murmel::Response&) { seen.push_back(name); }; };
  // Filled by position, so the names must stand in the order in which PushHandlers declares its
  // members.
  client_->setPushHandlers(
      murmel::PushHandlers{note("friendRequest"), note("withdraw"), note("message"), note("zone"), note("states")});
  ASSERT_TRUE(connect());
  Murmel::Response push;
  push.mutable_friendrequest();
  backend_->pushTo("alice", push);
  push.mutable_friendrequestswithdraw()->set_value("fr");
  backend_->pushTo("alice", push);
  push.mutable_messagecreated();
  backend_->pushTo("alice", push);
  push.mutable_subzonemessagecreated();
  backend_->pushTo("alice", push);
  push.mutable_userstates();
  backend_->pushTo("alice", push);
  push.mutable_tempgroup();
  backend_->pushTo("alice", push);
  // Six pushes and the greeting make 7 acknowledgements. The last push has no handler in the set,
  // which is why only five names are expected.
  ASSERT_TRUE(waitUntil([&] { return backend_->acknowledged("alice").size() == 7; }));
  pumpFor(std::chrono::milliseconds(20));
  EXPECT_EQ(seen, (std::vector<std::string>{"friendRequest", "withdraw", "message", "zone", "states"}));
}

TEST_F(MurmelClientTest, UnavailableReconnectsAfterTheDelayWithTheLastSessionId) {
  // Lifts the fixture's 100 ms for the length of this test, so that the time measured below is the
  // default delay.
  ScopedVariable realReconnectDelay("VELLIX_CHAT_RECONNECT_DELAY_MS", std::nullopt);  // the real one second
  int greetings = 0;
  client_->setConnectionHooks(
      murmel::ConnectionHooks{.onStartUpToServer = [&](const std::string&) -> QCoro::Task<bool> {
        ++greetings;
        co_return true;
      }});
  ASSERT_TRUE(connect());
  ASSERT_TRUE(waitUntil([&] { return greetings == 1; }));
  // From here on the service leaves requests unanswered, so this one is still pending when the
  // stream is dropped.
  backend_->setAnswering(false);
  auto pending = sendAndCapture(*client_, getChannels());

  QElapsedTimer elapsed;
  elapsed.start();
  backend_->dropStream("alice", grpc::StatusCode::UNAVAILABLE, "going away");
  ASSERT_TRUE(waitUntil([&] { return pending->has_value(); }));
  // A pending request is not carried over to the next connection. It fails as the stream ends,
  // while the reconnect is still only armed.
  EXPECT_EQ((*pending)->error, "__connection_closed__");
  EXPECT_TRUE(client_->isReconnectArmed());

  ASSERT_TRUE(waitUntil([&] { return connectionCount() == 2; }));
  // The 900 ms leave a tenth of a second for imprecise timers and are still far above the
  // fixture's 100 ms.
  EXPECT_GE(elapsed.elapsed(), 900);
  const auto connections = backend_->connections();
  // The reconnect sends the id from the first greeting; the second greeting brings a new one,
  // which the client then takes.
  EXPECT_EQ(connections[1].sessionId, connections[0].baseSessionId);
  ASSERT_TRUE(waitUntil([&] { return greetings == 2; }));
  EXPECT_EQ(client_->sessionId(), connections[1].baseSessionId);
}

TEST_F(MurmelClientTest, TransientCodesReconnectOthersDoNot) {
  struct Case {
    grpc::StatusCode code;
    const char* message;
    bool reconnects;
  };
  const Case cases[] = {
      {grpc::StatusCode::UNKNOWN, "", true},
      {grpc::StatusCode::DEADLINE_EXCEEDED, "", true},
      {grpc::StatusCode::UNAVAILABLE, "", true},
      {grpc::StatusCode::INTERNAL, "", false},
      {grpc::StatusCode::OK, "", false},
      {grpc::StatusCode::UNAUTHENTICATED, "000003: AuthorizationFailed", false},
  };
  int kickOuts = 0;
  auto kickOutListener = client_->kickedOut().listen([&] { ++kickOuts; });
  for (const auto& c : cases) {
    ASSERT_TRUE(connect()) << c.code;
    // Noted anew for each row, since the connections of earlier rows remain in the count.
    const auto before = connectionCount();
    backend_->dropStream("alice", c.code, c.message);
    // The old call has to be gone first, or it could be taken for the new one in the checks below.
    ASSERT_TRUE(waitUntil([&] { return !client_->isCallOpen(); })) << c.code;
    if (c.reconnects) {
      ASSERT_TRUE(waitUntil([&] { return connectionCount() == before + 1; })) << c.code;
      ASSERT_TRUE(waitUntil([&] { return client_->isCallOpen(); })) << c.code;
    } else {
      EXPECT_FALSE(client_->isReconnectArmed()) << c.code;
      pumpFor(std::chrono::milliseconds(300));
      EXPECT_EQ(connectionCount(), before) << c.code;
      // No call: a request fails at once.
      auto reply = sendAndCapture(*client_, getChannels());
      ASSERT_TRUE(waitUntil([&] { return reply->has_value(); }));
      EXPECT_EQ((*reply)->error, "__connection_closed__");
    }
    // Each row must start without a stream. dropStream picks the stream by the user's name alone,
    // so the old one has to be gone on the service's side too before the next row connects.
    client_->closeStream();
    ASSERT_TRUE(waitUntil([&] { return backend_->openStreams("alice") == 0; }));
  }
  // An UNAUTHENTICATED status with the text used above ends the stream for good, but it is not a
  // kick-out: nothing was published in any of the rows.
  EXPECT_EQ(kickOuts, 0);
}

// The forced logout is the listener of `kickedOut`: it runs its steps in its own order, closing the
// session (here the stream alone) in the middle; the session scope's tests run the whole of it.
TEST_F(MurmelClientTest, KickOutPublishesOnceAndDoesNotReconnect) {
  std::vector<std::string> steps;
  auto forcedLogout = client_->kickedOut().listen([&] {
    steps.push_back("token");
    steps.push_back("pages");
    // Called from inside the notification, so the client has to cope with being closed while it is
    // publishing. The next step records that the call is already closed when closeStream returns,
    // not some time later.
    client_->closeStream();
    steps.push_back(client_->isCallOpen() ? "after, open" : "after, closed");
    steps.push_back("dialog");
  });
  ASSERT_TRUE(connect());
  backend_->setAnswering(false);
  auto pending = sendAndCapture(*client_, getChannels());

  backend_->kick("alice");
  ASSERT_TRUE(waitUntil([&] { return steps.size() == 4; }));
  EXPECT_EQ(steps, (std::vector<std::string>{"token", "pages", "after, closed", "dialog"}));
  // The request was left unanswered on purpose, to show that a kick-out also ends what its callers
  // are waiting for.
  ASSERT_TRUE(waitUntil([&] { return pending->has_value(); }));
  EXPECT_EQ((*pending)->error, "__connection_closed__");
  EXPECT_FALSE(client_->isReconnectArmed());
  EXPECT_EQ(client_->connectionState(), murmel::ConnectionState::closed);
  pumpFor(std::chrono::milliseconds(300));
  EXPECT_EQ(connectionCount(), 1u);
  // Still the same 4 steps: closing the stream from within the listener did not publish a second
  // kick-out.
  EXPECT_EQ(steps.size(), 4u);
}

TEST_F(MurmelClientTest, KickOutWithoutAListenerStillClosesTheStream) {
  ASSERT_TRUE(connect());
  backend_->kick("alice");
  // The client closes the stream itself after a kick-out. A listener may close it earlier, but the
  // result does not depend on one.
  ASSERT_TRUE(waitUntil([&] { return client_->connectionState() == murmel::ConnectionState::closed; }));
  pumpFor(std::chrono::milliseconds(300));
  EXPECT_FALSE(client_->isReconnectArmed());
  EXPECT_EQ(connectionCount(), 1u);
}

// Every transition of the one observable state, in order, and each one in the log.
TEST_F(MurmelClientTest, ConnectionStateFollowsTheCallAndEveryTransitionIsLogged) {
  // The transitions are looked up in the log file at the end, and the fixture does not initialize
  // the paths that lead to it.
  ASSERT_TRUE(dorvel::paths::initialize());
  using murmel::ConnectionState;
  std::vector<ConnectionState> states;
  // autorun calls its function once right away and again when the state read in it changes, so the
  // first entry is the closed state from before the connection.
  auto recorder = engine::store::autorun([&] { states.push_back(client_->connectionState()); });
  ASSERT_TRUE(connect());
  EXPECT_EQ(states, (std::vector<ConnectionState>{ConnectionState::closed, ConnectionState::connecting,
                                                  ConnectionState::open}));
  backend_->dropStream("alice", grpc::StatusCode::UNAVAILABLE);
  // The three states so far, then waiting, connecting and open again, make 6.
  ASSERT_TRUE(waitUntil([&] { return states.size() == 6; }));
  EXPECT_EQ(states[3], ConnectionState::waitingToReconnect);
  EXPECT_EQ(states[4], ConnectionState::connecting);
  EXPECT_EQ(states[5], ConnectionState::open);
  backend_->dropStream("alice", grpc::StatusCode::INTERNAL);
  ASSERT_TRUE(waitUntil([&] { return states.size() == 7; }));
  EXPECT_EQ(states[6], ConnectionState::closed);
  ASSERT_TRUE(connect());
  client_->closeStream();
  client_->closeStream();
  // After the 7 states above, the new sign-in adds connecting and open and the first closeStream
  // adds closed, which makes 10. The second closeStream adds nothing.
  EXPECT_EQ(states.size(), 10u) << "closing a closed stream is no transition";
  EXPECT_EQ(states.back(), ConnectionState::closed);

  // A logged transition names the old state, the new one and the reason. The reason is what tells
  // the two ways from open to closed apart.
  const std::string log = vellix::test::readFile(dorvel::paths::applicationSupportDirectory() / "log.txt");
  for (const char* line : {"murmel connection: closed -> connecting (a new session)",
                           "murmel connection: connecting -> open (the service greeted)",
                           "murmel connection: open -> waitingToReconnect (a transient failure)",
                           "murmel connection: waitingToReconnect -> connecting (the reconnect delay passed)",
                           "murmel connection: open -> closed (a failure that does not reconnect)",
                           "murmel connection: open -> closed (closed by the application)"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
}

TEST_F(MurmelClientTest, CloseStreamFailsPendingRequestsAndStopsAnArmedReconnect) {
  ASSERT_TRUE(connect());
  backend_->setAnswering(false);
  auto pending = sendAndCapture(*client_, getChannels());
  // The first request is the greeting's acknowledgement, so a count of 2 means that getChannels
  // has reached the service and its reply is being withheld.
  ASSERT_TRUE(waitUntil([&] { return backend_->requestsFrom("alice").size() == 2; }));
  client_->closeStream();
  ASSERT_TRUE(waitUntil([&] { return pending->has_value(); }));
  EXPECT_EQ((*pending)->error, "__connection_closed__");
  // Closing clears the greeting's acknowledgement as well, which would otherwise still be counted
  // as pending.
  EXPECT_EQ(client_->pendingRequestCount(), 0u);
  ASSERT_TRUE(waitUntil([&] { return backend_->openStreams("alice") == 0; }));

  // The service is still not answering requests, yet the sign-in succeeds, because the greeting is
  // not a reply to a request.
  ASSERT_TRUE(connect());
  backend_->dropStream("alice", grpc::StatusCode::UNAVAILABLE);
  ASSERT_TRUE(waitUntil([&] { return client_->isReconnectArmed(); }));
  client_->closeStream();
  EXPECT_FALSE(client_->isReconnectArmed());
  pumpFor(std::chrono::milliseconds(300));
  // The two connections are those of the two connect() calls. Had the armed reconnect gone ahead,
  // there would be a third.
  EXPECT_EQ(connectionCount(), 2u);
}

TEST_F(MurmelClientTest, FirstSyncThenFlagThenPerConnectionSync) {
  std::vector<std::string> steps;
  // These two variables steer the hooks: flagged is the remembered mark that the user's first sync
  // is done, and firstSyncSucceeds is what the full sync reports.
  bool flagged = false;
  bool firstSyncSucceeds = false;
  client_->setConnectionHooks(
      murmel::ConnectionHooks{.hasUserMurmelInitialized = [&](const std::string&) { return flagged; },
                              .markUserMurmelInitialized =
                                  [&](const std::string& user) {
                                    steps.push_back("mark " + user);
                                    flagged = true;
                                  },
                              .onStartUpInLocal = [&](const std::string& user) { steps.push_back("local " + user); },
                              .onEverBeginToServer = [&]() -> QCoro::Task<bool> {
                                steps.push_back("full");
                                // The result decides how the run goes on: false ends it here, true
                                // leads to the mark and then to the per-connection sync.
                                co_return firstSyncSucceeds;
                              },
                              .onStartUpToServer = [&](const std::string& user) -> QCoro::Task<bool> {
                                steps.push_back("connect " + user);
                                co_return true;
                              }});

  // A failed first sync leaves the user unflagged and skips the per-connection sync.
  ASSERT_TRUE(connect());
  ASSERT_TRUE(waitUntil([&] { return steps.size() == 1; }));
  // Gives a wrongly started second step the time to show up in the list.
  pumpFor(std::chrono::milliseconds(20));
  EXPECT_EQ(steps, (std::vector<std::string>{"full"}));

  // The next greeting tries again.
  firstSyncSucceeds = true;
  steps.clear();
  backend_->dropStream("alice", grpc::StatusCode::UNAVAILABLE);
  ASSERT_TRUE(waitUntil([&] { return steps.size() == 3; }));
  // The mark follows a successful full sync. Set any earlier, it would make the next sign-in skip
  // a full sync that had never been completed.
  EXPECT_EQ(steps, (std::vector<std::string>{"full", "mark alice", "connect alice"}));

  // A flagged user gets the local load at sign-in and only the per-connection sync.
  client_->closeStream();
  steps.clear();
  // flagged is still true from the run before, so this sign-in takes the path of a known user.
  ASSERT_TRUE(connect());
  ASSERT_TRUE(waitUntil([&] { return steps.size() == 2; }));
  EXPECT_EQ(steps, (std::vector<std::string>{"local alice", "connect alice"}));
}

TEST_F(MurmelClientTest, ConnectsWithTheLoadedConfigurationAndCertificate) {
  std::filesystem::create_directories(home_.root() / "Resources/assets");
  vellix::test::writeFile(home_.root() / "Resources/assets/cacert.pem", tls_.caCertificatePem);
  // The variable names the folder above assets, and the certificate is read from assets/cacert.pem
  // below it.
  ScopedVariable assets("VELLIX_ASSETS_DIR", (home_.root() / "Resources").c_str());
  auto pemLoaded = std::make_shared<std::optional<dorvel::LoadResult>>();
  capture(dorvel::loadPem(), pemLoaded);
  ASSERT_TRUE(waitUntil([&] { return pemLoaded->has_value(); }));
  ASSERT_TRUE(**pemLoaded) << *(*pemLoaded)->error;
  // The first host and port are the gateway's, the last two the chat service's. Only the latter
  // are connected to here.
  dorvel::Configuration::load("integration", "eu", "127.0.0.1", 1, "127.0.0.1", backend_->port());

  auto initialized = std::make_shared<std::optional<bool>>();
  // No endpoint is passed, so the client has to take the host, the port and the certificate from
  // what was loaded above.
  capture(client_->initializeMurmel("alice", "token-alice"), initialized);
  ASSERT_TRUE(waitUntil([&] { return initialized->has_value(); }));
  EXPECT_TRUE(**initialized);
  EXPECT_EQ(connectionCount(), 1u);
}

TEST_F(MurmelClientTest, RefusesWithoutACertificateOrWithAnUnprintableToken) {
  endpoint_.certPem.clear();
  auto noCertificate = startInitialize("alice", "token-alice");
  ASSERT_TRUE(waitUntil([&] { return noCertificate->has_value(); }));
  EXPECT_FALSE(**noCertificate);

  // The valid certificate is put back, so that the second refusal can only come from the line feed
  // in the token.
  endpoint_.certPem = tls_.caCertificatePem;
  auto badToken = startInitialize("alice", "token-\nalice");
  ASSERT_TRUE(waitUntil([&] { return badToken->has_value(); }));
  EXPECT_FALSE(**badToken);
  // Neither attempt got as far as a connection to the service.
  EXPECT_EQ(connectionCount(), 0u);
}

TEST_F(MurmelClientTest, TrustsOnlyTheGivenCertificate) {
  endpoint_.certPem = vellix::devcert::make().caCertificatePem;  // another authority
  auto initialized = startInitialize("alice", "token-alice");
  // A failed TLS handshake arms the reconnect just as a lost connection does. The stream is
  // therefore closed before the result is read, or the client would go on trying.
  ASSERT_TRUE(waitUntil([&] { return client_->isReconnectArmed(); }));
  EXPECT_EQ(connectionCount(), 0u);
  client_->closeStream();
  ASSERT_TRUE(waitUntil([&] { return initialized->has_value(); }));
  EXPECT_FALSE(**initialized);
}

// A stream closed before any greeting takes its channel with it: the connection it was making is
// closed, and none is made later.
TEST_F(MurmelClientTest, AStreamClosedBeforeAnyGreetingLeavesNothingConnecting) {
  StalledPort stalled;
  // The TCP connection succeeds, and the client's side of the TLS handshake then waits for an
  // answer that does not come. That holds the client at a point before any greeting.
  endpoint_.port = stalled.port();
  auto initialized = startInitialize("alice", "token-alice");
  ASSERT_TRUE(waitUntil([&] { return stalled.taken() >= 1; }));
  client_->closeStream();
  ASSERT_TRUE(waitUntil([&] { return initialized->has_value(); }));
  EXPECT_FALSE(**initialized);
  EXPECT_TRUE(
      waitUntil([&] { return stalled.taken() >= 1 && stalled.allClosedByTheClient(); }, std::chrono::seconds(5)))
      << "the closed stream's channel still holds its connection";
  const std::size_t taken = stalled.taken();
  // gRPC waits about one second before it first retries a connection by itself, so a channel that
  // was still alive would show up as a new connection within this time.
  pumpFor(std::chrono::milliseconds(1500));
  EXPECT_EQ(stalled.taken(), taken) << "the closed stream's channel connected again";
  EXPECT_TRUE(stalled.allClosedByTheClient());
}

TEST_F(MurmelClientTest, RejectedTokenEndsInitializeWithoutReconnecting) {
  auto initialized = startInitialize("alice", "not-a-token");
  ASSERT_TRUE(waitUntil([&] { return initialized->has_value(); }));
  EXPECT_FALSE(**initialized);
  // A refused token is final: the client does not offer the same one again by itself.
  EXPECT_FALSE(client_->isReconnectArmed());
}

TEST_F(MurmelClientTest, UnawaitedAcknowledgementsExpire) {
  // Set before the sign-in, so that it also covers the greeting's acknowledgement. Both
  // acknowledgements have to expire for the pending count to reach 0.
  ScopedVariable shortExpiry("VELLIX_CHAT_ACK_EXPIRY_MS", "50");
  ASSERT_TRUE(connect());
  Murmel::Response push;
  push.mutable_empty();
  backend_->pushTo("alice", push);
  ASSERT_TRUE(waitUntil([&] { return backend_->acknowledged("alice").size() == 2; }));
  ASSERT_TRUE(waitUntil([&] { return client_->pendingRequestCount() == 0; }));
  // An acknowledgement that expires is merely dropped; it is not taken as a sign that the
  // connection is lost.
  EXPECT_TRUE(client_->isCallOpen());
}

TEST_F(MurmelClientTest, MessagesFlowBetweenTwoUsers) {
  backend_->addFriends("alice", "bob");
  MurmelClient bob;
  std::vector<Murmel::Message> received;
  bob.setPushHandlers(murmel::PushHandlers{
      .onMessageCreated = [&](const Murmel::Response& r) { received.push_back(r.messagecreated().message()); }});
  auto bobReady = std::make_shared<std::optional<bool>>();
  capture(bob.initializeMurmel("bob", "token-bob", endpoint_), bobReady);
  ASSERT_TRUE(connect());
  ASSERT_TRUE(waitUntil([&] { return bobReady->has_value(); }));

  auto channels = sendAndCapture(*client_, getChannels());
  ASSERT_TRUE(waitUntil([&] { return channels->has_value(); }));
  // Making the two users friends gave them one channel in common, so the first entry is that one.
  // In an empty map begin() would be the end, which must not be dereferenced.
  const std::string channelId = (*channels)->response->channels().channels().begin()->first;
  Murmel::Request post;
  post.mutable_postmessage()->set_channelid(channelId);
  post.mutable_postmessage()->set_nonce("n-1");
  post.mutable_postmessage()->set_text("hi bob");
  auto posted = sendAndCapture(*client_, post);
  ASSERT_TRUE(waitUntil([&] { return posted->has_value() && received.size() == 1; }));
  // The nonce comes back in the reply, so a sender can tell which of its posts the stored message
  // belongs to.
  EXPECT_EQ((*posted)->response->messagecreated().message().nonce(), "n-1");
  EXPECT_EQ(received[0].content(), "hi bob");
  // The reply to the sender and the push to the receiver carry the same message id.
  EXPECT_EQ(received[0].id(), (*posted)->response->messagecreated().message().id());
  // TearDown closes only the fixture's client, so this second one is closed here, while the
  // service is still running.
  bob.closeStream();
}

// Sends one request and waits for its reply.
Murmel::Response ask(MurmelClient& client, Murmel::Request request) {
  // Uses EXPECT because ASSERT needs a function that returns void. After a failure it returns an
  // empty response, so the test goes on without reading an empty optional. An error sent by the
  // service is returned like any other response, which lets callers check its code.
  auto reply = sendAndCapture(client, std::move(request));
  EXPECT_TRUE(waitUntil([&] { return reply->has_value(); }));
  EXPECT_TRUE(reply->has_value() && (*reply)->ok());
  return reply->has_value() && (*reply)->response ? *(*reply)->response : Murmel::Response();
}

TEST_F(MurmelClientTest, FriendRequestsPresenceAndBlocksOnTheDevelopmentService) {
  MurmelClient bob;
  std::vector<Murmel::Response> bobPushes;
  bob.setPushHandlers(
      murmel::PushHandlers{.onFriendRequestReceived = [&](const Murmel::Response& r) { bobPushes.push_back(r); }});
  std::vector<Murmel::Response> aliceMessages;
  std::vector<Murmel::Response> aliceStates;
  client_->setPushHandlers(
      murmel::PushHandlers{.onMessageCreated = [&](const Murmel::Response& r) { aliceMessages.push_back(r); },
                           .onUserStatesChange = [&](const Murmel::Response& r) { aliceStates.push_back(r); }});
  auto bobReady = std::make_shared<std::optional<bool>>();
  capture(bob.initializeMurmel("bob", "token-bob", endpoint_), bobReady);
  ASSERT_TRUE(connect());
  ASSERT_TRUE(waitUntil([&] { return bobReady->has_value() && **bobReady; }));

  Murmel::Request befriend;
  befriend.mutable_requestfriend()->set_userid("bob");
  befriend.mutable_requestfriend()->set_sourcetype(Murmel::CONTACT_CARD);
  befriend.mutable_requestfriend()->set_sourceid("card-1");
  const auto requested = ask(*client_, befriend);
  ASSERT_TRUE(requested.has_friendrequest());
  EXPECT_FALSE(requested.friendrequest().id().empty());
  ASSERT_TRUE(waitUntil([&] { return bobPushes.size() == 1; }));
  EXPECT_EQ(bobPushes[0].friendrequest().from(), "alice");

  Murmel::Request accept;
  // The id from alice's reply is the one that bob accepts, so both sides speak of the same friend
  // request.
  accept.mutable_acceptfriendrequest()->set_requestid(requested.friendrequest().id());
  const auto accepted = ask(bob, accept);
  ASSERT_EQ(accepted.contacts().contacts_size(), 1);
  EXPECT_EQ(accepted.contacts().contacts(0).userid(), "alice");
  // Sending the same acceptance again is answered with an error, because the first one has closed
  // the request.
  EXPECT_EQ(ask(bob, accept).error().code(), Murmel::RequestClosed);
  ASSERT_TRUE(waitUntil([&] { return aliceMessages.size() == 1; }));
  // alice learns of the acceptance through an ordinary message of the notice type, so it reaches
  // her message handler.
  EXPECT_EQ(aliceMessages[0].messagecreated().message().type(), Murmel::NOTICE);
  EXPECT_EQ(aliceMessages[0].messagecreated().message().notice().type(), Murmel::kAcceptFriendRequest);

  Murmel::Request checksum;
  // Asks for the checksum alone: the contact list in the reply stays empty although alice has a
  // contact by now.
  checksum.mutable_getcontacts()->set_checksumonly(true);
  const auto sum = ask(*client_, checksum);
  EXPECT_FALSE(sum.contacts().checksum().empty());
  EXPECT_EQ(sum.contacts().contacts_size(), 0);
  // The request from the beginning, sent again unchanged, is refused now that the two are friends.
  EXPECT_EQ(ask(*client_, befriend).error().code(), Murmel::FriendshipExists);

  Murmel::Request states;
  states.mutable_getuserstate()->add_userids("bob");
  states.mutable_getuserstate()->add_userids("carol");
  const auto presence = ask(*client_, states);
  // The states come back in the order of the ids asked for: bob, who is connected, and then carol,
  // who has not signed in.
  ASSERT_EQ(presence.userstates().userstates_size(), 2);
  EXPECT_EQ(presence.userstates().userstates(0).type(), Murmel::UserStateTypeOnline);
  EXPECT_EQ(presence.userstates().userstates(1).type(), Murmel::UserStateTypeOffLine);

  Murmel::Request invisible;
  invisible.mutable_postuserstate()->set_action(Murmel::UserStateActionInvisible);
  ask(bob, invisible);
  // Being invisible shows as offline to a friend. Only the last push is looked at, because earlier
  // ones may have reported bob as online.
  ASSERT_TRUE(waitUntil([&] {
    return !aliceStates.empty() && aliceStates.back().userstates().userstates(0).type() == Murmel::UserStateTypeOffLine;
  }));

  Murmel::Request block;
  block.mutable_blockuserrequest()->set_userid("carol");
  ask(*client_, block);
  Murmel::Request blocked;
  blocked.mutable_getblocked();
  const auto blockedList = ask(*client_, blocked);
  ASSERT_EQ(blockedList.blocked().userids_size(), 1);
  EXPECT_EQ(blockedList.blocked().userids(0), "carol");

  Murmel::Request unknown;
  unknown.mutable_createtempgroup();
  // A request that the development service does not serve gets an error as its reply, so the
  // caller is not left waiting.
  EXPECT_EQ(ask(*client_, unknown).error().code(), Murmel::UnImplement);
  bob.closeStream();
}

TEST_F(MurmelClientTest, ANewSessionFailsTheRequestsOfTheCallItReplaces) {
  ASSERT_TRUE(connect());
  backend_->setAnswering(false);
  auto pending = sendAndCapture(*client_, getChannels());
  ASSERT_TRUE(waitUntil([&] { return backend_->requestsFrom("alice").size() == 2; }));
  // Answering again does not release the reply already withheld, so only the replacement of the
  // call can end the pending request.
  backend_->setAnswering(true);
  // The same client signs in as another user without closeStream in between, so the initialization
  // itself has to end the old call and fail its requests.
  ASSERT_TRUE(connect("bob"));
  ASSERT_TRUE(waitUntil([&] { return pending->has_value(); }));
  EXPECT_EQ((*pending)->error, "__connection_closed__");
  ASSERT_TRUE(waitUntil([&] { return backend_->openStreams("alice") == 0; }));
  EXPECT_EQ(backend_->openStreams("bob"), 1u);
  EXPECT_EQ(backend_->connections().back().sessionId, "");  // a new session starts without one
}

}  // namespace

namespace {

// Responses the client cannot read (proto3 texts must be UTF-8): each is skipped with a log line, a
// push acknowledged and a reply failing its own request; the stream goes on, a later push reaches
// its handler and a later request gets its reply.
TEST_F(MurmelClientTest, AnUnreadableResponseIsSkippedAndTheStreamGoesOn) {
  ASSERT_TRUE(dorvel::paths::initialize());
  std::vector<Murmel::Response> messages;
  client_->setPushHandlers(murmel::PushHandlers{
      .onMessageCreated = [&](const Murmel::Response& r) { messages.push_back(r); },
  });
  backend_->addFriends("alice", "bob");
  ASSERT_TRUE(connect());
  ASSERT_TRUE(waitUntil([&] { return backend_->acknowledged("alice").size() == 1; }));

  // The bytes 0xff and 0xfe do not occur in UTF-8. Protobuf's C++ code still writes such a text
  // when serializing but refuses it when parsing, so the failure comes up on the client's side.
  const std::string notUtf8("bad \xff\xfe text");
  Murmel::Response unreadable;
  unreadable.mutable_messagecreated()->mutable_message()->set_content(notUtf8);
  const std::string unreadableId = backend_->pushTo("alice", unreadable);
  Murmel::Response readable;
  readable.mutable_messagecreated()->mutable_message()->set_content("hello");
  backend_->pushTo("alice", readable);
  ASSERT_TRUE(waitUntil([&] { return messages.size() == 1; }));
  EXPECT_EQ(messages[0].messagecreated().message().content(), "hello");
  ASSERT_TRUE(waitUntil([&] { return backend_->acknowledged("alice").size() == 3; }));
  // Index 0 is the greeting. The skipped push is acknowledged under its own id, which the client
  // could still read although the message as a whole could not be parsed.
  EXPECT_EQ(backend_->acknowledged("alice")[1], unreadableId);

  // A reply carrying a channel name that is not UTF-8.
  const std::string channelId = ask(*client_, getChannels()).channels().channels().begin()->first;
  // Takes the id of the channel that the two users already share, so that the unreadable name
  // turns up in getChannel and in the channel list alike.
  Murmel::Channel channel;
  channel.set_id(channelId);
  channel.set_name(notUtf8);
  for (const char* user : {"alice", "bob"}) {
    Murmel::ChannelMember member;
    member.set_id(std::string("m-") + user);
    member.set_userid(user);
    (*channel.mutable_members())[member.id()] = member;
  }
  backend_->addChannel(channel);
  Murmel::Request getChannel;
  getChannel.mutable_getchannel()->set_channelid(channelId);
  const auto failed = sendAndCapture(*client_, getChannel);
  ASSERT_TRUE(waitUntil([&] { return failed->has_value(); }));
  EXPECT_FALSE((*failed)->ok());
  // The id in the reply is enough to find the request it belongs to, so the caller gets this error
  // instead of waiting on.
  EXPECT_EQ((*failed)->error, murmel::kUnreadableResponse);

  const auto reply = sendAndCapture(*client_, getChannels());
  ASSERT_TRUE(waitUntil([&] { return reply->has_value(); }));
  EXPECT_FALSE((*reply)->ok());  // the channel list holds the same unreadable name
  Murmel::Request ping;
  // A ping brings back no channel name, so a readable reply to it shows that the stream itself
  // still works.
  ping.mutable_ping();
  EXPECT_TRUE(ask(*client_, ping).has_pong());
  EXPECT_EQ(client_->connectionState(), murmel::ConnectionState::open);

  const std::string log = vellix::test::readFile(dorvel::paths::applicationSupportDirectory() / "log.txt");
  EXPECT_NE(log.find("murmel response skipped: unreadable (id " + unreadableId + ")"), std::string::npos);
}

}  // namespace

namespace {

// A request larger than a gRPC service takes by default (4 MiB) would end the whole call with
// RESOURCE_EXHAUSTED, which does not reconnect: it fails alone, before it is written.
TEST_F(MurmelClientTest, ARequestTooLargeForTheServiceFailsAloneAndTheStreamStaysOpen) {
  constexpr std::size_t kLimit = 4 * 1024 * 1024;
  backend_->addFriends("alice", "bob");
  ASSERT_TRUE(connect());
  const std::string channelId = ask(*client_, getChannels()).channels().channels().begin()->first;
  const auto post = [&](std::size_t textBytes) {
    Murmel::Request request;
    request.mutable_postmessage()->set_channelid(channelId);
    request.mutable_postmessage()->set_nonce("n-" + std::to_string(textBytes));
    request.mutable_postmessage()->set_text(std::string(textBytes, 'a'));
    return request;
  };
  // The text alone is 4194304 bytes, so the channel id, the nonce and the field headers put the
  // whole request above the limit.
  const auto tooLarge = sendAndCapture(*client_, post(kLimit));
  ASSERT_TRUE(waitUntil([&] { return tooLarge->has_value(); }));
  EXPECT_FALSE((*tooLarge)->ok());
  EXPECT_EQ((*tooLarge)->error, murmel::kRequestTooLarge);
  EXPECT_EQ(client_->connectionState(), murmel::ConnectionState::open);

  // Leaves 64 bytes for the rest of the request: the channel id, the nonce "n-4194240" with its 9
  // characters, and the field headers.
  const auto justFits = ask(*client_, post(kLimit - 64));
  EXPECT_EQ(justFits.messagecreated().message().content().size(), kLimit - 64);
  EXPECT_EQ(client_->connectionState(), murmel::ConnectionState::open);
  // The state alone would also read open after a reconnect; a count of 1 shows that the first call
  // has lasted throughout.
  EXPECT_EQ(connectionCount(), 1u);
}

}  // namespace

namespace {

// gRPC aborts the process on metadata that is not printable ASCII: a greeting's session id that
// could not travel back is not taken, and the reconnect sends the last one that can.
TEST_F(MurmelClientTest, AGreetingsSessionIdThatCannotTravelAsMetadataIsNotTaken) {
  ASSERT_TRUE(connect());
  const std::string usable = client_->sessionId();
  ASSERT_FALSE(usable.empty());
  // A line feed, the DEL character and a two-byte UTF-8 letter: each lies outside the printable
  // ASCII range from 0x20 to 0x7e.
  for (const char* unusable : {"s\n1", "s\x7f", "s\xc3\xa9"}) {
    Murmel::Response greeting;
    greeting.mutable_version()->set_basesessionid(unusable);
    const auto before = client_->endedSyncRuns();
    backend_->pushTo("alice", greeting);
    // A greeting on an open stream starts a sync run, and the end of that run shows that it has
    // been handled. Without this wait the id could look unchanged simply because the greeting had
    // not arrived yet.
    ASSERT_TRUE(waitUntil([&] { return client_->endedSyncRuns() == before + 1; }));
    EXPECT_EQ(client_->sessionId(), usable);
  }
  backend_->dropStream("alice", grpc::StatusCode::UNAVAILABLE);
  ASSERT_TRUE(waitUntil([&] { return connectionCount() == 2; }));
  ASSERT_TRUE(waitUntil([&] { return client_->connectionState() == murmel::ConnectionState::open; }));
  // Checks the id from the service's side: what the reconnect sent is the first greeting's id, not
  // one of the three that came after it.
  EXPECT_EQ(backend_->connections()[1].sessionId, usable);
}

}  // namespace
