// The per-user session against the real per-user database (SQLite on disk) and the real chat
// client talking to the development chat service over TLS on loopback.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "dorvel/global/session/session_scope.h"
#include "dorvel/persistence/database.h"
#include "dorvel/utils/paths.h"
#include "murmel/src/client/murmel_client.h"
#include "tests/murmel/loopback_chat.h"
#include "tests/support/test_support.h"

namespace {

using dorvel::SessionScope;
using dorvel::box::BoxEngine;
using dorvel::box::ContactBox;
using murmel::ConnectionState;
using vellix::devbackend::ChatBackend;
using vellix::test::await;
using vellix::test::LoopbackChat;
using vellix::test::waitUntil;

Murmel::Contact contact(const std::string& userId) {
  Murmel::Contact c;
  c.set_userid(userId);
  c.set_channelid("ch-" + userId);
  return c;
}

// Coroutines started by the tests keep what they need as parameters, never as lambda captures.
QCoro::Task<void> connectInto(SessionScope& session, std::string token, std::optional<bool>& greeted) {
  greeted = co_await session.connectChat(std::move(token));
}

QCoro::Task<void> getChannelsInto(murmel::ChatRequests& chat, std::optional<murmel::SendResult>& reply) {
  Murmel::Request getChannels;
  getChannels.mutable_getchannels();
  reply = co_await chat.send(getChannels);
}

// A fake where the real stream would only slow the test down: it counts what the session asks.
class CountingChat : public murmel::ChatConnection {
 public:
  QCoro::Task<bool> initializeMurmel(std::string userId, std::string) override {
    users.push_back(std::move(userId));
    co_return true;
  }
  void closeStream() override { ++closes; }

  std::vector<std::string> users;
  int closes = 0;
};

TEST(SessionScopeWithAFakeChat, OnlyAnOpenSessionConnectsAndOnlyAnOpenOneIsClosed) {
  vellix::test::TempHome home;
  ASSERT_TRUE(dorvel::paths::initialize());
  CountingChat chat;
  {
    SessionScope session(chat);
    EXPECT_FALSE(await(session.connectChat("token")));
    session.close();
    EXPECT_EQ(chat.closes, 0);
    ASSERT_TRUE(await(session.open("carol")).ok);
    EXPECT_TRUE(await(session.connectChat("token")));
    EXPECT_EQ(chat.users, (std::vector<std::string>{"carol"}));
    ASSERT_TRUE(await(session.open("dave")).ok);
    EXPECT_EQ(chat.closes, 1) << "a new sign-in closes the session it replaces";
  }
  EXPECT_EQ(chat.closes, 2) << "the scope closes its open session when it goes";
}

// What holds the user's data in memory empties itself on `closed`: once per close, with the stream
// and the database already closed.
TEST(SessionScopeWithAFakeChat, ClosedIsPublishedOnceAfterEachCloseOfAnOpenSession) {
  vellix::test::TempHome home;
  ASSERT_TRUE(dorvel::paths::initialize());
  CountingChat chat;
  SessionScope session(chat);
  int closedEvents = 0;
  bool closedBeforeTheEvent = false;
  auto listening = session.closed().listen([&] {
    ++closedEvents;
    closedBeforeTheEvent = chat.closes == 1 && !BoxEngine::instance().isBoxOpen(ContactBox::kBoxName);
  });
  session.close();
  EXPECT_EQ(closedEvents, 0) << "nothing was open";
  ASSERT_TRUE(await(session.open("carol")).ok);
  session.close();
  EXPECT_EQ(closedEvents, 1);
  EXPECT_TRUE(closedBeforeTheEvent);
  session.close();
  EXPECT_EQ(closedEvents, 1);
}

class SessionScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dorvel::paths::initialize());
    ASSERT_TRUE(await(dorvel::box::initSharedDatabase()).ok);
    tls_ = vellix::devcert::make();
    backend_ = vellix::test::startLoopbackChat(tls_);
    ASSERT_NE(backend_, nullptr);
    chat_ = std::make_unique<LoopbackChat>(murmel::ChatEndpoint{"127.0.0.1", backend_->port(), tls_.caCertificatePem});
    session_ = std::make_unique<SessionScope>(*chat_);
  }

  void TearDown() override {
    session_.reset();
    chat_.reset();
    backend_.reset();
  }

  // Sign-in's two steps: the per-user database, then the chat stream.
  void signIn(const std::string& userId) {
    const auto opened = await(session_->open(userId));
    ASSERT_TRUE(opened.ok) << opened.error;
    ASSERT_TRUE(await(session_->connectChat("token-" + userId)));
  }

  static bool databaseOpen() { return BoxEngine::instance().isBoxOpen(ContactBox::kBoxName); }

  vellix::test::TempHome home_;
  vellix::devcert::Bundle tls_;
  std::unique_ptr<ChatBackend> backend_;
  std::unique_ptr<LoopbackChat> chat_;
  std::unique_ptr<SessionScope> session_;
};

TEST_F(SessionScopeTest, SignInOpensTheDatabaseAndTheStreamAndCloseEndsBoth) {
  EXPECT_FALSE(session_->isOpen());
  signIn("alice");
  EXPECT_TRUE(session_->isOpen());
  EXPECT_EQ(session_->userId(), "alice");
  EXPECT_TRUE(databaseOpen());
  EXPECT_EQ(chat_->connectionState(), ConnectionState::open);

  session_->close();
  // Both are closed when close returns.
  EXPECT_FALSE(session_->isOpen());
  EXPECT_EQ(session_->userId(), std::nullopt);
  EXPECT_FALSE(databaseOpen());
  EXPECT_EQ(chat_->connectionState(), ConnectionState::closed);
  EXPECT_THROW(ContactBox::getActive(), dorvel::box::BoxNotOpen);
  ASSERT_TRUE(waitUntil([&] { return backend_->openStreams("alice") == 0; }));
  session_->close();  // closing a closed session does nothing
  EXPECT_FALSE(session_->isOpen());
}

TEST_F(SessionScopeTest, NothingOfOneUserReachesTheNext) {
  signIn("alice");
  ContactBox::upsert(contact("friend-of-alice"));
  session_->close();
  signIn("bob");
  EXPECT_TRUE(ContactBox::getActive().empty());
  EXPECT_EQ(backend_->openStreams("alice"), 0u);
  EXPECT_EQ(backend_->openStreams("bob"), 1u);
  session_->close();
  signIn("alice");
  EXPECT_TRUE(ContactBox::getActive().contains("friend-of-alice"));
}

TEST_F(SessionScopeTest, AnOpenClosedBeforeTheDatabaseOpenedLeavesNothingOpen) {
  auto opening = session_->open("alice");
  session_->close();
  const auto opened = await(std::move(opening));
  EXPECT_FALSE(opened.ok);
  EXPECT_FALSE(session_->isOpen());
  EXPECT_FALSE(databaseOpen()) << "the boxes that opened after the close are closed again";
}

// The next sign-in starts while the previous user's boxes are still opening: it waits for them to
// be opened and closed again, then opens its own in its own folder.
TEST_F(SessionScopeTest, ASignInDuringAnUnfinishedOpenGetsOnlyItsOwnDatabase) {
  auto first = session_->open("alice");
  auto second = session_->open("bob");
  EXPECT_FALSE(await(std::move(first)).ok);
  const auto opened = await(std::move(second));
  ASSERT_TRUE(opened.ok) << opened.error;
  EXPECT_EQ(session_->userId(), "bob");
  const auto contacts = BoxEngine::instance().box<ContactBox>(ContactBox::kBoxName);
  EXPECT_EQ(contacts->home(), std::filesystem::absolute(dorvel::paths::applicationSupportDirectory()) / "dorvel_bob");
}

TEST_F(SessionScopeTest, AUserIdNamingAnotherFolderOpensNothing) {
  const auto opened = await(session_->open("../alice"));
  EXPECT_FALSE(opened.ok);
  EXPECT_FALSE(opened.error.empty());
  EXPECT_FALSE(session_->isOpen());
  EXPECT_FALSE(await(session_->connectChat("token-alice")));
  EXPECT_EQ(backend_->connections().size(), 0u);
}

TEST_F(SessionScopeTest, PendingWorkOfAClosedSessionSeesItsTicketExpire) {
  EXPECT_FALSE(session_->ticket().isCurrent()) << "no session, no current work";
  signIn("alice");
  const auto aliceWork = session_->ticket();
  const auto generation = session_->generation();
  EXPECT_TRUE(aliceWork.isCurrent());
  session_->close();
  EXPECT_FALSE(aliceWork.isCurrent());
  EXPECT_NE(session_->generation(), generation);
  signIn("alice");
  EXPECT_FALSE(aliceWork.isCurrent()) << "the same user signing in again is a new session";
  EXPECT_TRUE(session_->ticket().isCurrent());
  const auto lasting = session_->ticket();
  session_.reset();
  EXPECT_FALSE(lasting.isCurrent()) << "a ticket may outlive its scope";
}

// What a screen of the signed-in window started goes on only while no session opened or closed
// since; the signed-out state before the first sign-in is one state of its own too.
TEST_F(SessionScopeTest, AScreensTicketHoldsUntilTheNextOpenOrClose) {
  const auto signedOut = session_->ticket();
  EXPECT_TRUE(signedOut.isSameSession());
  signIn("alice");
  EXPECT_FALSE(signedOut.isSameSession());
  const auto aliceWork = session_->ticket();
  EXPECT_TRUE(aliceWork.isSameSession());
  session_->close();
  EXPECT_FALSE(aliceWork.isSameSession());
  const auto afterLogout = session_->ticket();
  EXPECT_TRUE(afterLogout.isSameSession());
  signIn("alice");
  EXPECT_FALSE(afterLogout.isSameSession());
  EXPECT_FALSE(aliceWork.isSameSession()) << "the same user signing in again is a new session";
}

TEST_F(SessionScopeTest, ClosingWhileTheChatWaitsForItsGreetingAnswersFalse) {
  ASSERT_TRUE(await(session_->open("alice")).ok);
  backend_.reset();  // nobody greets: the client keeps reconnecting
  std::optional<bool> greeted;
  auto waiting = connectInto(*session_, "token-alice", greeted);
  ASSERT_TRUE(waitUntil([&] { return chat_->isReconnectArmed(); }));
  session_->close();
  ASSERT_TRUE(waitUntil([&] { return greeted.has_value(); }));
  EXPECT_FALSE(*greeted);
  EXPECT_EQ(chat_->connectionState(), ConnectionState::closed);
}

// The forced logout: the application listens to the kick-out, clears the token and pages, closes
// the session, then shows its dialog. The session is closed for good in the middle, in that order.
TEST_F(SessionScopeTest, KickOutClosesTheSessionBetweenTheStepsOfTheForcedLogout) {
  signIn("alice");
  std::vector<std::string> steps;
  auto forcedLogout = chat_->kickedOut().listen([&] {
    steps.push_back("token");
    steps.push_back("pages");
    session_->close();
    steps.push_back(chat_->isCallOpen() || databaseOpen() ? "after, open" : "after, closed");
    steps.push_back("dialog");
  });
  backend_->setAnswering(false);
  std::optional<murmel::SendResult> pending;
  auto request = getChannelsInto(*chat_, pending);
  backend_->kick("alice");
  ASSERT_TRUE(waitUntil([&] { return steps.size() == 4; }));
  EXPECT_EQ(steps, (std::vector<std::string>{"token", "pages", "after, closed", "dialog"}));
  ASSERT_TRUE(waitUntil([&] { return pending.has_value(); }));
  EXPECT_EQ(pending->error, "__connection_closed__");
  EXPECT_FALSE(session_->isOpen());
  EXPECT_FALSE(chat_->isReconnectArmed());
  vellix::test::pumpFor(std::chrono::milliseconds(300));
  EXPECT_EQ(backend_->connections().size(), 1u);
  EXPECT_EQ(steps.size(), 4u);
}

}  // namespace
