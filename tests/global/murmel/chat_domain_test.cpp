// The chat domain end to end: the development chat service over TLS on loopback, the real chat
// client and session, the per-user database on disk and the real launcher pipe. A second user
// drives the service through a chat client of their own.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dorvel/global/murmel/chat_domain.h"
#include "dorvel/global/murmel/murmel_store.h"
#include "dorvel/global/session/session_scope.h"
#include "dorvel/persistence/database.h"
#include "dorvel/session/session_store.h"
#include "dorvel/utils/paths.h"
#include "murmel/src/model/contacts_checksum.h"
#include "tests/global/murmel/chat_records.h"
#include "tests/global/murmel/loopback_store.h"
#include "tests/support/test_support.h"
#include "tests/zyn/launcher_peer.h"
#include "tools/devbackend/chat/chat_peer.h"

namespace {

using nlohmann::ordered_json;
using vellix::test::await;
using vellix::test::friendRequest;
using vellix::test::groupOf;
using vellix::test::LauncherPeer;
using vellix::test::waitUntil;
namespace box = dorvel::box;

// A user of the chat service besides the one signed in to the application.
class OtherUser {
 public:
  // Blocks until the sign-in has ended, and keeps its outcome for greeted(). Making an OtherUser
  // has effects of its own: the service sees the user come online and tells their friends.
  OtherUser(const murmel::ChatEndpoint& endpoint, const std::string& userId) : peer_(endpoint) {
    greeted_ = await(peer_.signIn(userId, "token-" + userId));
  }
  bool greeted() const { return greeted_; }
  Murmel::Response ask(Murmel::Request request) { return await(peer_.ask(std::move(request))); }
  std::string post(const std::string& channelId, const std::string& text, const std::string& nonce) {
    return await(peer_.post(channelId, text, nonce));
  }

 private:
  vellix::devbackend::ChatPeer peer_;
  bool greeted_ = false;
};

class ChatDomainTest : public vellix::test::LoopbackStoreTest {
 protected:
  // The short reconnect delay is in the environment before the base fixture is set up, so whatever
  // that builds finds it there.
  void SetUp() override {
    reconnectDelay_ = std::make_unique<vellix::test::ScopedVariable>("VELLIX_CHAT_RECONNECT_DELAY_MS", "50");
    LoopbackStoreTest::SetUp();
    // A failed ASSERT in the base SetUp leaves only that function. Without this check the next
    // line could use members that were never made.
    if (HasFatalFailure()) return;
    dorvel::connectChatDomain(*chat_, *store_, *session_);
    launcher_ = std::make_unique<LauncherPeer>();
    ASSERT_TRUE(launcher_->connected());

    // Later tests count on these numbers for alice: two friends, one group, one pending request
    // and one blocked user. They are in place before anyone signs in, so the first synchronisation
    // finds them.
    backend_->addFriends("alice", "bob");
    backend_->addFriends("alice", "carol");
    backend_->addChannel(groupOf("team", {"alice", "bob"}));
    backend_->addFriendRequest(friendRequest("fr-dave", "dave", "alice"));
    backend_->block("alice", "mallory");
  }

  // The launcher goes before the base fixture takes down its parts. The reconnect delay stays set
  // until the fixture object itself is destroyed.
  void TearDown() override {
    launcher_.reset();
    LoopbackStoreTest::TearDown();
  }

  // Requests of one case the user sent, acknowledgements left out.
  std::vector<Murmel::Request> sent(const std::string& userId, Murmel::Request::BodyCase bodyCase) const {
    // The service's log covers the whole test, across reconnects and sign-ins. Counts taken from
    // it therefore add up, and tests that need a difference note the number beforehand.
    std::vector<Murmel::Request> found;
    for (const auto& request : backend_->requestsFrom(userId)) {
      if (request.body_case() == bodyCase) found.push_back(request);
    }
    return found;
  }
  // Counts the requests that ask for the contact list itself. One that asks for the checksum alone
  // adds nothing.
  std::size_t fullContactRequests(const std::string& userId) const {
    std::size_t count = 0;
    for (const auto& request : sent(userId, Murmel::Request::kGetContacts))
      count += request.getcontacts().checksumonly() ? 0 : 1;
    return count;
  }
  // Waits until the synchronisations of `runs` greetings in all have ended.
  bool syncsEnded(std::uint64_t runs) const {
    // The number of ended runs is a total over all sessions of the test, so a test waits for 2
    // after its second sign-in. A run that failed or was cut off counts as ended too.
    return waitUntil([&] { return chat_->endedSyncRuns() >= runs; });
  }

  std::unique_ptr<vellix::test::ScopedVariable> reconnectDelay_;
  std::unique_ptr<LauncherPeer> launcher_;
};

TEST(ContactsChecksum, IsTheDigestOfTheSortedIdsWhateverTheirOrder) {
  EXPECT_EQ(murmel::contactsChecksum({}), "d41d8cd98f00b204e9800998ecf8427e");  // MD5 of ""
  EXPECT_EQ(murmel::contactsChecksum({"bob", "alice"}), murmel::contactsChecksum({"alice", "bob"}));
  // Pins down the digest's input: the ids are sorted and joined with nothing between them, so "b"
  // and "a" become "ab". A separator or a missing sort would change the digest.
  EXPECT_EQ(murmel::contactsChecksum({"b", "a"}), "187ef4436122d1cc2f40dc2b92f0eba0");  // MD5 of "ab"
}

TEST_F(ChatDomainTest, FirstSignInSynchronisesFlagsAndThenTakesTheChecksumPath) {
  // An unflagged user is what leads to the first synchronisation, so this has to hold before the
  // sign-in for the later expectations to mean anything.
  ASSERT_FALSE(dorvel::session::hasUserMurmelInitialized("alice"));
  signIn("alice");
  ASSERT_TRUE(syncsEnded(1));
  EXPECT_TRUE(dorvel::session::hasUserMurmelInitialized("alice"));
  EXPECT_EQ(sent("alice", Murmel::Request::kGetChannels).size(), 1u);
  EXPECT_EQ(sent("alice", Murmel::Request::kGetFriendRequests).size(), 1u);
  // The first synchronisation's full list, then only the checksum: it matched.
  EXPECT_EQ(fullContactRequests("alice"), 1u);
  // Two contact requests in all, one of them full, leaves one that asked for the checksum alone.
  EXPECT_EQ(sent("alice", Murmel::Request::kGetContacts).size(), 2u);

  EXPECT_EQ(store_->contacts().keys(), (std::vector<std::string>{"bob", "carol"}));
  // The boxes are read besides the store, because the store shows what is in memory and the boxes
  // what was written to disk.
  EXPECT_EQ(box::ContactBox::getActive().size(), 2u);
  EXPECT_TRUE(box::ChannelBox::get("team").has_value());
  EXPECT_EQ(box::FriendRequestBox::all().size(), 1u);
  EXPECT_EQ(store_->userStateType(), Murmel::UserStateTypeOnline);
  // find gives a pointer that is null when no set exists for the type, so it is checked before it
  // is followed. Neither friend has signed in, so both are offline.
  const auto offline = store_->contactStates().find(Murmel::UserStateTypeOffLine);
  ASSERT_NE(offline, nullptr);
  EXPECT_EQ(*offline, (std::set<std::string>{"bob", "carol"}));
}

// A first sign-in on this machine holds the pending friend requests and the channels in use at
// once, as a later start holds them from the disk.
TEST_F(ChatDomainTest, TheFirstSynchronisationsRequestsAndChannelsInUseAreHeldAtOnceAndOnTheNextStart) {
  Murmel::Channel left = groupOf("left", {"alice", "bob"});
  // groupOf keys its members by channel id and user id, here "left-alice". The call to at would
  // throw if that key were missing, so a change of the scheme shows up here.
  left.mutable_members()->at("left-alice").set_exit(true);
  backend_->addChannel(left);
  Murmel::Channel archived = groupOf("archived", {"alice", "bob"});
  archived.set_archived(true);
  backend_->addChannel(archived);
  signIn("alice");
  ASSERT_TRUE(syncsEnded(1));

  // Runs once on what the service sent and once on what the disk gave, and both must show the
  // same. An ASSERT inside leaves only the lambda, so the test goes on after a failure; `when`
  // tells the two runs apart.
  const auto check = [&](const std::string& when) {
    EXPECT_EQ(store_->friendRequests().keys(), std::vector<std::string>{"fr-dave"}) << when;
    EXPECT_TRUE(store_->channels().contains("team")) << when;
    EXPECT_FALSE(store_->channels().contains("left")) << when;
    EXPECT_FALSE(store_->channels().contains("archived")) << when;
    ASSERT_TRUE(store_->members().contains("team")) << when;
    // The members are keyed by member id, so their user ids are gathered into a set before the
    // comparison.
    std::set<std::string> users;
    for (const auto& [id, member] : store_->members().at("team")) users.insert(member.userid());
    EXPECT_EQ(users, (std::set<std::string>{"alice", "bob"})) << when;
  };
  check("after the first synchronisation");
  EXPECT_EQ(store_->channels().size(), 3u) << "team and the direct channels with bob and carol";
  // The left and the archived channel are kept on disk although the store does not show them, so
  // being absent from the store does not mean being deleted.
  EXPECT_TRUE(box::ChannelBox::get("left").has_value());
  EXPECT_TRUE(box::ChannelBox::get("archived").has_value());
  EXPECT_EQ(box::ChannelMemberBox::getMembers("team").size(), 2u);

  session_->close();
  backend_->holdAnswers(true);  // what the store shows now came from the disk
  signIn("alice");
  check("on the next start");
  backend_->holdAnswers(false);
}

TEST_F(ChatDomainTest, TheNextStartLoadsFromDiskAndSendsNoFullContactListWhenTheChecksumMatches) {
  OtherUser bob(endpoint(), "bob");
  ASSERT_TRUE(bob.greeted());
  signIn("alice");
  ASSERT_TRUE(syncsEnded(1));
  // A message makes the channel one in use, kept with its messages.
  const std::string id = bob.post("team", "hello", "n-1");
  ASSERT_TRUE(waitUntil([&] { return store_->messages().contains("team"); }));
  session_->close();
  // Closing the session empties the store. What appears after the next sign-in was therefore
  // loaded anew and is not left over.
  ASSERT_TRUE(store_->contacts().empty());

  backend_->holdAnswers(true);  // so the store shows what the disk gave before the service answers
  signIn("alice");
  // Contacts and channels are expected as soon as signIn returns, while the messages are waited
  // for below because they arrive later.
  EXPECT_EQ(store_->contacts().keys(), (std::vector<std::string>{"bob", "carol"}));
  ASSERT_TRUE(store_->channels().contains("team"));
  ASSERT_TRUE(waitUntil([&] { return store_->messages().contains("team"); }));
  ASSERT_EQ(store_->messages().at("team").size(), 1u);
  EXPECT_EQ(store_->messages().at("team")[0].id(), id);
  backend_->holdAnswers(false);
  ASSERT_TRUE(syncsEnded(2));
  EXPECT_EQ(sent("alice", Murmel::Request::kGetChannels).size(), 1u) << "no second first synchronisation";
  EXPECT_EQ(fullContactRequests("alice"), 1u) << "the checksum matched";
}

TEST_F(ChatDomainTest, AContactRemovedWhileAwayIsRefreshedThroughTheChecksum) {
  signIn("alice");
  ASSERT_TRUE(syncsEnded(1));
  session_->close();
  {
    // Alice's session is closed while carol removes her, so no push can tell her of it and the
    // contact checksum has to reveal the change. The block also ends carol's connection before
    // alice returns.
    OtherUser carol(endpoint(), "carol");
    Murmel::Request remove;
    remove.mutable_removefriend()->set_userid("alice");
    ASSERT_FALSE(carol.ask(std::move(remove)).has_error());
  }
  signIn("alice");
  ASSERT_TRUE(syncsEnded(2));
  // One full list came with the first synchronisation. On the second start the stored contacts,
  // bob and carol, no longer match the service's, which has bob alone, and that leads to the
  // second full list.
  EXPECT_EQ(fullContactRequests("alice"), 2u);
  EXPECT_EQ(store_->contacts().keys(), (std::vector<std::string>{"bob"}));
  EXPECT_FALSE(box::ContactBox::getActive().contains("carol"));
}

struct FirstSyncFailureCase {
  const char* name;
  // The kind of request the service answers with an error. Each of the three that make up the
  // first synchronisation gets a case.
  Murmel::Request::BodyCase failing;
};

class FirstSyncFailureTest : public ChatDomainTest, public ::testing::WithParamInterface<FirstSyncFailureCase> {};

TEST_P(FirstSyncFailureTest, AnErrorReplyLeavesTheUserUnflaggedAndTheNextStartSynchronisesInFull) {
  // The failure stays in force until it is taken back with nullopt below, so it also meets any
  // repeated request of the first session.
  backend_->failRequests(GetParam().failing, Murmel::TimeOut);
  signIn("alice");
  // A failed run still counts as ended. Whether it succeeded is told by the user's flag, not by
  // this count.
  ASSERT_TRUE(syncsEnded(1));
  EXPECT_FALSE(dorvel::session::hasUserMurmelInitialized("alice"));
  EXPECT_TRUE(sent("alice", Murmel::Request::kGetBlocked).empty()) << "no start-up synchronisation on that connection";
  session_->close();

  backend_->failRequests(GetParam().failing, std::nullopt);
  signIn("alice");
  ASSERT_TRUE(syncsEnded(2));
  EXPECT_TRUE(dorvel::session::hasUserMurmelInitialized("alice"));
  // One request for each sign-in, whichever kind failed. The second start thus asks for the
  // channels again even where they had been answered the first time.
  EXPECT_EQ(sent("alice", Murmel::Request::kGetChannels).size(), 2u);
  EXPECT_EQ(store_->contacts().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Cases, FirstSyncFailureTest,
                         ::testing::Values(FirstSyncFailureCase{"channels", Murmel::Request::kGetChannels},
                                           FirstSyncFailureCase{"contacts", Murmel::Request::kGetContacts},
                                           FirstSyncFailureCase{"friendRequests", Murmel::Request::kGetFriendRequests}),
                         vellix::test::CaseName());

TEST_F(ChatDomainTest, AGreetingDuringASynchronisationRunsItsSynchronisationAfterwardsNotAlongside) {
  backend_->holdAnswers(true);
  signIn("alice");
  // With the answers held, the sent friend request query shows that the first run is under way and
  // cannot end before they are released.
  ASSERT_TRUE(waitUntil([&] { return sent("alice", Murmel::Request::kGetFriendRequests).size() == 1; }));
  Murmel::Response greeting;
  greeting.mutable_version()->set_version("again");
  greeting.mutable_version()->set_basesessionid("session-again");
  // pushTo returns the id the client acknowledges. Waiting for it proves that the second greeting
  // has arrived, so the counts below are not merely taken too early.
  const std::string pushId = backend_->pushTo("alice", greeting);
  ASSERT_TRUE(waitUntil([&] {
    const auto acks = backend_->acknowledged("alice");
    return std::find(acks.begin(), acks.end(), pushId) != acks.end();
  }));
  // Leaves time for a second run to send its requests, had it started alongside. The counts must
  // still be those of one run.
  vellix::test::pumpFor(std::chrono::milliseconds(100));
  EXPECT_EQ(sent("alice", Murmel::Request::kGetChannels).size(), 1u);
  EXPECT_EQ(sent("alice", Murmel::Request::kGetContacts).size(), 1u);

  backend_->holdAnswers(false);
  ASSERT_TRUE(syncsEnded(2));
  EXPECT_TRUE(dorvel::session::hasUserMurmelInitialized("alice"));
  EXPECT_EQ(sent("alice", Murmel::Request::kGetChannels).size(), 1u) << "the second run found the user flagged";
}

TEST_F(ChatDomainTest, AStreamDroppedDuringTheFirstSynchronisationReconnectsWithItsSessionAndStoresOnce) {
  backend_->holdAnswers(true);
  signIn("alice");
  ASSERT_TRUE(waitUntil([&] { return sent("alice", Murmel::Request::kGetFriendRequests).size() == 1; }));
  // The stream ends while the first run's answers are still held, which leaves that run without
  // its data.
  backend_->dropStream("alice", grpc::StatusCode::UNAVAILABLE, "going away");
  ASSERT_TRUE(waitUntil([&] { return backend_->connections().size() == 2; }));
  // The requests held for the ended stream are never answered; the new stream's are.
  backend_->holdAnswers(false);
  // The run cut off by the dropped stream counts as one, the run of the new connection as the
  // other.
  ASSERT_TRUE(syncsEnded(2));
  const auto connections = backend_->connections();
  ASSERT_GE(connections.size(), 2u);
  // The new connection presents the session id the first one was given, so the service can tell
  // that the same session is coming back.
  EXPECT_EQ(connections[1].sessionId, connections[0].baseSessionId);
  EXPECT_TRUE(dorvel::session::hasUserMurmelInitialized("alice"));
  // Two contacts and one request are the seeded numbers. A run that stored its data on top of an
  // earlier one's would show more.
  EXPECT_EQ(box::ContactBox::getActive().size(), 2u);
  EXPECT_EQ(box::FriendRequestBox::all().size(), 1u);
  EXPECT_EQ(store_->contacts().size(), 2u);
}

// Pushed events.

class PushTest : public ChatDomainTest {
 protected:
  // Signs alice in and lets the first synchronisation end. The launcher is then drained and its
  // pushes cleared, so counts in the tests start at zero. The service's request log is not cleared
  // and still holds the synchronisation's requests.
  void SetUp() override {
    ChatDomainTest::SetUp();
    if (HasFatalFailure()) return;
    signIn("alice");
    ASSERT_TRUE(syncsEnded(1));
    launcher_->drain(std::chrono::milliseconds(50));
    launcher_->clearPushes();
  }
};

TEST_F(PushTest, AMessageOfAnotherUserReachesTheLauncherWithItsExactArgumentsAndStaysOnDisk) {
  backend_->addChannel(groupOf("crew", {"alice", "bob"}));  // unknown to the first synchronisation
  OtherUser bob(endpoint(), "bob");
  const std::string id = bob.post("crew", "hello", "n-7");
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(launcher_->awaitPushes("zyn_text_chat_message_created", 1));
  // The creation time is set by the service, so the expected arguments take it from the stored
  // record.
  const auto stored = await(box::MessageBox::get("crew"));
  ASSERT_EQ(stored.size(), 1u);
  // The arguments go by position: channel id, the members' user ids, the sender's user id, a
  // number, the text, the creation time in seconds as text, the message id and the nonce. Other
  // tests read index 1 for the members, 2 for the sender and 6 for the message id.
  const ordered_json expected{
      "crew", ordered_json{"alice", "bob"}, "bob", 0, "hello", std::to_string(stored[0].createdtime().seconds()), id,
      "n-7"};
  EXPECT_EQ(launcher_->pushesNamed("zyn_text_chat_message_created")[0], expected);
  // A channel the store did not hold was fetched, then registered.
  EXPECT_EQ(sent("alice", Murmel::Request::kGetChannel).size(), 1u);
  EXPECT_EQ(sent("alice", Murmel::Request::kGetChannelMembers).size(), 1u);
  EXPECT_TRUE(store_->channels().contains("crew"));
  ASSERT_EQ(store_->messages().at("crew").size(), 1u);

  // Reading the box after a new sign-in shows that the message outlives the session that received
  // it.
  session_->close();
  signIn("alice");
  const auto afterRestart = await(box::MessageBox::get("crew"));
  ASSERT_EQ(afterRestart.size(), 1u);
  EXPECT_EQ(afterRestart[0].id(), id);
}

TEST_F(PushTest, AMessagePushedTwiceIsForwardedOnce) {
  OtherUser bob(endpoint(), "bob");
  const std::string id = bob.post("team", "hello", "n-1");
  ASSERT_TRUE(launcher_->awaitPushes("zyn_text_chat_message_created", 1));
  // The second push carries the stored message itself and so the same id, which is what marks it
  // as a repeat.
  Murmel::Response again;
  *again.mutable_messagecreated()->mutable_message() = await(box::MessageBox::get("team"))[0];
  backend_->pushTo("alice", again);
  // Nothing signals that a push was ignored, so draining gives a wrongly repeated message time to
  // arrive before the count.
  launcher_->drain();
  EXPECT_EQ(launcher_->pushesNamed("zyn_text_chat_message_created").size(), 1u);
  EXPECT_EQ(store_->messages().at("team").size(), 1u);
}

TEST_F(PushTest, AMessageOfAChannelTheServiceWillNotDescribeIsNeitherStoredNorForwarded) {
  Murmel::Response push;
  auto* message = push.mutable_messagecreated()->mutable_message();
  message->set_id("m-x");
  message->set_channelid("nowhere");
  message->set_content("x");
  backend_->pushTo("alice", push);
  // The request for the channel shows that the push has been taken up. Without this wait, the
  // checks for absence could pass before anything had happened.
  ASSERT_TRUE(waitUntil([&] { return sent("alice", Murmel::Request::kGetChannel).size() == 1; }));
  launcher_->drain();
  EXPECT_TRUE(launcher_->pushesNamed("zyn_text_chat_message_created").empty());
  EXPECT_FALSE(store_->channels().contains("nowhere"));
  EXPECT_FALSE(box::ChannelBox::get("nowhere").has_value());
  // The channel is asked for first. When that fails, its members are not asked for at all.
  EXPECT_TRUE(sent("alice", Murmel::Request::kGetChannelMembers).empty());
}

TEST_F(PushTest, APresenceChangeReReportsEveryKnownUserAndKeepsEmptySets) {
  OtherUser bob(endpoint(), "bob");  // bob online: pushed to alice
  // Two pushes for one change: bob's sign-in makes the launcher hear of carol again as well.
  ASSERT_TRUE(launcher_->awaitPushes("zyn_relation_on_friend_changed", 2));
  ASSERT_TRUE(waitUntil([&] { return store_->contactStates().contains(Murmel::UserStateTypeOnline); }));
  EXPECT_EQ(store_->contactStates().at(Murmel::UserStateTypeOnline), (std::set<std::string>{"bob"}));
  // Every user in the map, under their (new) type: carol offline, bob online.
  auto reported = launcher_->pushesNamed("zyn_relation_on_friend_changed");
  EXPECT_EQ(reported,
            (std::vector<ordered_json>{ordered_json{3, "carol", 4, nullptr}, ordered_json{3, "bob", 0, nullptr}}));

  launcher_->clearPushes();
  Murmel::Response away;
  auto* state = away.mutable_userstates()->add_userstates();
  state->set_userid("bob");
  state->set_type(Murmel::UserStateTypeAway);
  backend_->pushTo("alice", away);
  ASSERT_TRUE(launcher_->awaitPushes("zyn_relation_on_friend_changed", 2));
  // at would throw if the entry had been removed with its last user, so this also checks that the
  // entry is still there.
  EXPECT_TRUE(store_->contactStates().at(Murmel::UserStateTypeOnline).empty()) << "the emptied set stays";
  EXPECT_EQ(store_->contactStates().at(Murmel::UserStateTypeAway), (std::set<std::string>{"bob"}));
}

TEST_F(PushTest, AFriendRequestPushedTwiceReachesTheLauncherOnceAndIsStoredOnce) {
  OtherUser erin(endpoint(), "erin");
  Murmel::Request ask;
  ask.mutable_requestfriend()->set_userid("alice");
  const Murmel::FriendRequest created = erin.ask(ask).friendrequest();
  ASSERT_FALSE(created.id().empty());
  ASSERT_TRUE(launcher_->awaitPushes("zyn_relation_friend_request_changed", 1));
  Murmel::Response again;
  *again.mutable_friendrequest() = created;
  backend_->pushTo("alice", again);
  launcher_->drain();
  EXPECT_EQ(launcher_->pushesNamed("zyn_relation_friend_request_changed"),
            (std::vector<ordered_json>{ordered_json{1, "erin", "alice", created.id()}}));
  EXPECT_TRUE(store_->friendRequests().contains(created.id()));
  const auto stored = box::FriendRequestBox::all();
  // The box gives a plain list, so a request stored twice would be counted twice. Looking it up by
  // id alone would hide that.
  EXPECT_EQ(std::count_if(stored.begin(), stored.end(), [&](const auto& r) { return r.id() == created.id(); }), 1);

  Murmel::Response withdrawn;
  // A withdrawal carries nothing but the request's id. It has to clear the request from the store
  // and from the disk, or the next start would bring it back.
  withdrawn.mutable_friendrequestswithdraw()->set_value(created.id());
  backend_->pushTo("alice", withdrawn);
  ASSERT_TRUE(waitUntil([&] { return !store_->friendRequests().contains(created.id()); }));
  const auto left = box::FriendRequestBox::all();
  EXPECT_EQ(std::count_if(left.begin(), left.end(), [&](const auto& r) { return r.id() == created.id(); }), 0);
}

TEST_F(PushTest, AMessageOfAChannelWhoseMembersTheServiceWillNotGiveIsNeitherStoredNorForwarded) {
  backend_->addChannel(groupOf("late", {"alice", "bob"}));  // unknown to the first synchronisation
  backend_->failRequests(Murmel::Request::kGetChannelMembers, Murmel::TimeOut);
  // The first synchronisation has already asked for members, so the count is taken here and the
  // test looks for one more.
  const std::size_t membersAsked = sent("alice", Murmel::Request::kGetChannelMembers).size();
  OtherUser bob(endpoint(), "bob");
  ASSERT_FALSE(bob.post("late", "hello", "n-1").empty());
  ASSERT_TRUE(waitUntil([&] { return sent("alice", Murmel::Request::kGetChannelMembers).size() == membersAsked + 1; }));
  launcher_->drain();
  // The channel itself was fetched without trouble. It is still not kept, because channel, members
  // and message are stored together or not at all.
  EXPECT_EQ(sent("alice", Murmel::Request::kGetChannel).size(), 1u);
  EXPECT_TRUE(launcher_->pushesNamed("zyn_text_chat_message_created").empty());
  EXPECT_FALSE(store_->channels().contains("late"));
  EXPECT_FALSE(box::ChannelBox::get("late").has_value()) << "the next start would load it without members";
  EXPECT_TRUE(await(box::MessageBox::get("late")).empty());
}

// The user ids of a forwarded message's members, in any order.
std::set<std::string> memberUserIds(const ordered_json& arguments) {
  std::set<std::string> userIds;
  // Gathered into a set because the order of the members in the push is not fixed.
  for (const auto& userId : arguments[1]) userIds.insert(userId.get<std::string>());
  return userIds;
}

TEST_F(PushTest, ANewMemberOfAHeldChannelIsFetchedSoTheLauncherGetsTheSenderAndTheBoxKeepsThem) {
  ASSERT_TRUE(store_->channels().contains("team"));
  const std::size_t membersAsked = sent("alice", Murmel::Request::kGetChannelMembers).size();
  // Carol joins on the service's side after alice's synchronisation, so alice's store has the
  // channel without her. Her first message is what shows the gap.
  const std::optional<std::string> carolMember = backend_->joinChannel("team", "carol");
  ASSERT_TRUE(carolMember.has_value());
  OtherUser carol(endpoint(), "carol");
  ASSERT_TRUE(carol.greeted());
  const std::string id = carol.post("team", "hi all", "n-c");
  ASSERT_FALSE(id.empty());

  ASSERT_TRUE(launcher_->awaitPushes("zyn_text_chat_message_created", 1));
  const ordered_json forwarded = launcher_->pushesNamed("zyn_text_chat_message_created")[0];
  EXPECT_EQ(forwarded[2], "carol");
  EXPECT_EQ(memberUserIds(forwarded), (std::set<std::string>{"alice", "bob", "carol"}));
  EXPECT_EQ(forwarded[6], id);
  // One more request than before the message: the unknown sender leads to a single fetch of the
  // channel's members.
  EXPECT_EQ(sent("alice", Murmel::Request::kGetChannelMembers).size(), membersAsked + 1);
  EXPECT_TRUE(sent("alice", Murmel::Request::kGetChannel).empty()) << "the channel itself was held";
  ASSERT_TRUE(store_->members().contains("team"));
  EXPECT_TRUE(store_->members().at("team").contains(*carolMember));
  const auto stored = box::ChannelMemberBox::getMembers("team");
  // The box must have the new member too, or the next start would load the channel without her.
  ASSERT_TRUE(stored.contains(*carolMember));
  EXPECT_EQ(stored.at(*carolMember).userid(), "carol");

  // Her next message finds her held: nothing more is asked.
  carol.post("team", "again", "n-c2");
  ASSERT_TRUE(launcher_->awaitPushes("zyn_text_chat_message_created", 2));
  EXPECT_EQ(launcher_->pushesNamed("zyn_text_chat_message_created")[1][2], "carol");
  EXPECT_EQ(sent("alice", Murmel::Request::kGetChannelMembers).size(), membersAsked + 1);
}

// Builds a pushed message directly, so a test can name a sender the store does not know. Text and
// nonce follow from the id: "m-1" gives "text of m-1" and "nonce-m-1". The creation time is the
// same for each message built here.
Murmel::Response pushOf(const std::string& channelId, const std::string& memberId, const std::string& id) {
  Murmel::Response push;
  auto* message = push.mutable_messagecreated()->mutable_message();
  message->set_id(id);
  message->set_channelid(channelId);
  message->set_memberid(memberId);
  message->set_content("text of " + id);
  message->set_nonce("nonce-" + id);
  message->mutable_createdtime()->set_seconds(1000);
  return push;
}

TEST_F(PushTest, AMessageWaitingForItsSendersMembersIsNotOvertakenByALaterOneOfItsChannel) {
  const std::optional<std::string> carolMember = backend_->joinChannel("team", "carol");
  ASSERT_TRUE(carolMember.has_value());
  const std::size_t membersAsked = sent("alice", Murmel::Request::kGetChannelMembers).size();
  // Held answers keep m-1 waiting for carol's membership while the next message arrives.
  backend_->holdAnswers(true);
  backend_->pushTo("alice", pushOf("team", *carolMember, "m-1"));
  ASSERT_TRUE(waitUntil([&] { return sent("alice", Murmel::Request::kGetChannelMembers).size() == membersAsked + 1; }));
  // The sender "team-bob" is already held, so this message needs no fetch and could go at once if
  // nothing kept the channel's order.
  const std::string later = backend_->pushTo("alice", pushOf("team", "team-bob", "m-2"));
  ASSERT_TRUE(waitUntil([&] {
    const auto acks = backend_->acknowledged("alice");
    return std::find(acks.begin(), acks.end(), later) != acks.end();
  }));
  launcher_->drain();  // time for the later message to go ahead, were it let
  backend_->holdAnswers(false);

  ASSERT_TRUE(launcher_->awaitPushes("zyn_text_chat_message_created", 2));
  const auto forwarded = launcher_->pushesNamed("zyn_text_chat_message_created");
  // Order matters in the forwarded list: m-1 comes first although m-2 was ready sooner, and its
  // sender is known because the members arrived before it went.
  EXPECT_EQ(forwarded[0][6], "m-1");
  EXPECT_EQ(forwarded[0][2], "carol");
  EXPECT_EQ(forwarded[1][6], "m-2");
  EXPECT_EQ(forwarded[1][2], "bob");
  ASSERT_EQ(store_->messages().at("team").size(), 2u);
  // Both messages have the same creation time, so it is not the time that puts m-2 in front.
  EXPECT_EQ(store_->messages().at("team")[0].id(), "m-2") << "newest first";
}

// The sender stays unknown when the service will not give the members: the message still goes,
// and nothing empty replaces the members held.
TEST_F(PushTest, AMessageWhoseSendersMembersTheServiceWillNotGiveGoesWithoutItsSender) {
  const std::optional<std::string> carolMember = backend_->joinChannel("team", "carol");
  ASSERT_TRUE(carolMember.has_value());
  backend_->failRequests(Murmel::Request::kGetChannelMembers, Murmel::TimeOut);
  backend_->pushTo("alice", pushOf("team", *carolMember, "m-1"));
  ASSERT_TRUE(launcher_->awaitPushes("zyn_text_chat_message_created", 1));
  const ordered_json forwarded = launcher_->pushesNamed("zyn_text_chat_message_created")[0];
  // An unknown sender is forwarded as null, so the arguments after it keep their positions.
  EXPECT_EQ(forwarded[2], nullptr);
  EXPECT_EQ(memberUserIds(forwarded), (std::set<std::string>{"alice", "bob"}));
  // The failed fetch must not be taken for an empty member list: alice and bob stay in the store
  // and in the box.
  EXPECT_EQ(store_->members().at("team").size(), 2u);
  EXPECT_EQ(box::ChannelMemberBox::getMembers("team").size(), 2u);
  EXPECT_EQ(await(box::MessageBox::get("team")).size(), 1u);
}

// A message still waiting for its sender's members when the user signs out is dropped: nothing of
// it reaches the next session, whose messages of the channel go on.
TEST_F(PushTest, AMessageWaitingForItsSendersMembersAcrossASignOutIsDropped) {
  const std::optional<std::string> carolMember = backend_->joinChannel("team", "carol");
  ASSERT_TRUE(carolMember.has_value());
  const std::size_t membersAsked = sent("alice", Murmel::Request::kGetChannelMembers).size();
  backend_->holdAnswers(true);
  backend_->pushTo("alice", pushOf("team", *carolMember, "m-old"));
  // Once the member request is out and its answer held, m-old is certainly waiting when the
  // session closes.
  ASSERT_TRUE(waitUntil([&] { return sent("alice", Murmel::Request::kGetChannelMembers).size() == membersAsked + 1; }));
  session_->close();
  signIn("alice");
  // The answers are released after the new sign-in, so anything still pending from the old session
  // would now meet the new session's store.
  backend_->holdAnswers(false);
  ASSERT_TRUE(syncsEnded(2));
  backend_->pushTo("alice", pushOf("team", "team-bob", "m-new"));
  ASSERT_TRUE(launcher_->awaitPushes("zyn_text_chat_message_created", 1));
  launcher_->drain();
  const auto forwarded = launcher_->pushesNamed("zyn_text_chat_message_created");
  // Exactly one message: m-old must not come late, and its unfinished wait must not block m-new in
  // the same channel.
  ASSERT_EQ(forwarded.size(), 1u);
  EXPECT_EQ(forwarded[0][6], "m-new");
  const auto stored = await(box::MessageBox::get("team"));
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].id(), "m-new");
}

struct ZoneCase {
  const char* name;
  Murmel::SubZoneMessageType type;
  // Whether a message of this type reaches the launcher.
  bool forwarded;
};

class ZoneMessageTest : public PushTest, public ::testing::WithParamInterface<ZoneCase> {};

TEST_P(ZoneMessageTest, NoticesStayWithTheApplication) {
  Murmel::Response push;
  // The forwarded time comes from the push's own timestamp, as this message sets none. The part
  // below a second is cut off and not rounded: 1700000123.999 becomes "1700000123".
  push.mutable_timestamp()->set_seconds(1700000123);
  push.mutable_timestamp()->set_nanos(999000000);
  auto* message = push.mutable_subzonemessagecreated();
  message->set_subzoneid("zone-1");
  message->set_subzonememberid("zm-9");
  message->set_content("gg");
  message->set_nonce("z-1");
  message->set_type(GetParam().type);
  backend_->pushTo("alice", push);
  // Some cases expect no push at all, so there is nothing to wait for by count; draining serves
  // both kinds.
  launcher_->drain();
  const auto forwarded = launcher_->pushesNamed("zyn_text_chat_sub_zone_message_created");
  if (!GetParam().forwarded) {
    EXPECT_TRUE(forwarded.empty());
    return;
  }
  ASSERT_EQ(forwarded.size(), 1u);
  EXPECT_EQ(forwarded[0], (ordered_json{"zone-1", "zm-9", "gg", "1700000123", "z-1",
                                        Murmel::SubZoneMessageType_Name(GetParam().type)}));
}

INSTANTIATE_TEST_SUITE_P(Cases, ZoneMessageTest,
                         ::testing::Values(ZoneCase{"normal", Murmel::Normal, true},
                                           ZoneCase{"official", Murmel::Official, true},
                                           ZoneCase{"notice", Murmel::Notice, false},
                                           // A type this side does not know has no name to forward.
                                           ZoneCase{"unknownType", static_cast<Murmel::SubZoneMessageType>(7), false}),
                         vellix::test::CaseName());

// What a careless or hostile service may push: each is acted on or ignored, and the next message
// of a friend still reaches the launcher with the store and the session intact.
struct HostilePushCase {
  const char* name;
  // A function, so the push is built when the test runs and not while the cases are being
  // registered.
  std::function<Murmel::Response()> push;
  std::size_t forwarded;  // messages of it that reach the launcher
};

class HostilePushTest : public PushTest, public ::testing::WithParamInterface<HostilePushCase> {};

TEST_P(HostilePushTest, LeavesTheDomainWorking) {
  // The push goes out before bob's message, so the domain has to get past it before it reaches
  // his.
  backend_->pushTo("alice", GetParam().push());
  OtherUser bob(endpoint(), "bob");
  const std::string id = bob.post("team", "after", "n-after");
  ASSERT_FALSE(id.empty());
  // The far-future message is itself forwarded, so that case waits for 1 + 1 = 2 messages. The
  // others wait for bob's alone.
  ASSERT_TRUE(launcher_->awaitPushes("zyn_text_chat_message_created", GetParam().forwarded + 1));
  launcher_->drain();
  const auto forwarded = launcher_->pushesNamed("zyn_text_chat_message_created");
  ASSERT_EQ(forwarded.size(), GetParam().forwarded + 1);
  // Bob's message comes last, even where the pushed one was forwarded too.
  EXPECT_EQ(forwarded.back()[6], id);
  EXPECT_TRUE(session_->isOpen());
  EXPECT_EQ(chat_->connectionState(), murmel::ConnectionState::open);
  // Two contacts and one friend request are the seeded numbers, so the push has neither added nor
  // removed a record.
  EXPECT_EQ(store_->contacts().size(), 2u);
  EXPECT_EQ(box::FriendRequestBox::all().size(), 1u);
}

// The sender is "team-bob" whatever the channel, so for "team" no member has to be fetched. The
// time is the caller's, which lets a case use the largest value the field can hold.
Murmel::Response messagePush(const std::string& channelId, const std::string& id, std::int64_t seconds) {
  Murmel::Response push;
  auto* message = push.mutable_messagecreated()->mutable_message();
  message->set_id(id);
  message->set_channelid(channelId);
  message->set_memberid("team-bob");
  message->set_content("x");
  message->mutable_createdtime()->set_seconds(seconds);
  return push;
}

// Sets neither channel, id nor targets, so the handling of a notice has to manage without them.
Murmel::Response noticePush(Murmel::NoticeType type, const std::string& source) {
  Murmel::Response push;
  auto* message = push.mutable_messagecreated()->mutable_message();
  message->set_type(Murmel::NOTICE);
  message->mutable_notice()->set_type(type);
  message->mutable_notice()->set_source(source);
  return push;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostilePushTest,
    ::testing::Values(
        HostilePushCase{"messageWithoutChannel", [] { return messagePush("", "m-x", 1); }, 0},
        HostilePushCase{"messageOfADeletedChannel", [] { return messagePush("deleted", "m-x", 1); }, 0},
        HostilePushCase{"messageFromFarFuture",
                        [] { return messagePush("team", "m-x", std::numeric_limits<std::int64_t>::max()); }, 1},
        HostilePushCase{"presenceOfAnUnknownType",
                        [] {
                          Murmel::Response push;
                          auto* state = push.mutable_userstates()->add_userstates();
                          state->set_userid("carol");
                          // A number outside the named presence types, sent for carol, whom alice
                          // knows as a friend.
                          state->set_type(static_cast<Murmel::UserStateType>(42));
                          return push;
                        },
                        0},
        HostilePushCase{"withdrawOfAnUnknownRequest",
                        [] {
                          Murmel::Response push;
                          push.mutable_friendrequestswithdraw()->set_value("fr-none");
                          return push;
                        },
                        0},
        HostilePushCase{"noticeOfAnUnknownType", [] { return noticePush(static_cast<Murmel::NoticeType>(99), "bob"); },
                        0},
        HostilePushCase{"ownAcceptWithoutTargets", [] { return noticePush(Murmel::kAcceptFriendRequest, "alice"); }, 0},
        HostilePushCase{"aSecondGreeting",
                        [] {
                          Murmel::Response push;
                          // The greeting names a session but no version, and it comes while the
                          // connection is already open.
                          push.mutable_version()->set_basesessionid("again");
                          return push;
                        },
                        0},
        HostilePushCase{"aResultNobodyHandles",
                        [] {
                          Murmel::Response push;
                          // Calling the mutable accessor is enough to mark the field as set,
                          // although the message inside it stays empty.
                          push.mutable_tempgroup();
                          return push;
                        },
                        0}),
    vellix::test::CaseName());

TEST_F(PushTest, AFriendRemovedElsewhereLeavesTheContactsButKeepsThePresence) {
  OtherUser carol(endpoint(), "carol");
  // Waits until carol is known to be online. Otherwise the presence check at the end could look
  // for an entry that had not arrived yet.
  ASSERT_TRUE(waitUntil([&] { return store_->contactStates().contains(Murmel::UserStateTypeOnline); }));
  Murmel::Request remove;
  remove.mutable_removefriend()->set_userid("alice");
  ASSERT_FALSE(carol.ask(std::move(remove)).has_error());
  ASSERT_TRUE(waitUntil([&] { return !store_->contacts().contains("carol"); }));
  EXPECT_TRUE(store_->contacts().contains("bob"));
  EXPECT_FALSE(box::ContactBox::getActive().contains("carol"));
  // Presence is kept apart from friendship: carol is gone from the contacts and the box, yet still
  // listed among the users online.
  EXPECT_TRUE(store_->contactStates().at(Murmel::UserStateTypeOnline).contains("carol"));
  EXPECT_TRUE(launcher_->pushesNamed("zyn_text_chat_message_created").empty()) << "notices are not forwarded";
}

TEST_F(PushTest, AnAcceptedRequestRemovesItAndAddsTheNewFriend) {
  ASSERT_TRUE(await(store_->onSendFriendRequest("erin", "card")));
  ASSERT_EQ(store_->friendRequests().size(), 2u);  // with dave's, held since the first synchronisation
  std::string requestId;
  // The service chooses the request's id, so it is found by its addressee. Dave's request has
  // alice there and is passed over.
  for (const auto& [id, request] : store_->friendRequests()) {
    if (request.to() == "erin") requestId = id;
  }
  ASSERT_FALSE(requestId.empty());
  OtherUser erin(endpoint(), "erin");
  Murmel::Request accept;
  accept.mutable_acceptfriendrequest()->set_requestid(requestId);
  ASSERT_FALSE(erin.ask(std::move(accept)).has_error());
  // Erin's acceptance reaches alice as a push. The new contact is the sign that it was handled,
  // after which the request must be gone as well.
  ASSERT_TRUE(waitUntil([&] { return store_->contacts().contains("erin"); }));
  EXPECT_FALSE(store_->friendRequests().contains(requestId));
  EXPECT_TRUE(box::ContactBox::getActive().contains("erin"));
}

TEST_F(PushTest, ASignInElsewhereKicksOutEmptiesTheStoreAndTheNextUserSeesNothingOfIt) {
  int kicked = 0;
  // The listener closes the session when the kick-out is reported. The count shows that it was
  // reported once.
  auto forcedLogout = chat_->kickedOut().listen([&] {
    ++kicked;
    session_->close();
  });
  OtherUser bob(endpoint(), "bob");
  bob.post("team", "hello", "n-1");
  // These checks make sure there is something to lose. An empty store after the kick-out would
  // prove nothing if it had been empty before.
  ASSERT_TRUE(waitUntil([&] { return store_->messages().contains("team"); }));
  ASSERT_EQ(store_->blocked().size(), 1u);
  ASSERT_EQ(store_->userStateType(), Murmel::UserStateTypeOnline);
  // Signing in under the same user id from a second connection is what makes the service end the
  // first one.
  OtherUser aliceElsewhere(endpoint(), "alice");
  ASSERT_TRUE(waitUntil([&] { return kicked == 1; }));
  EXPECT_TRUE(store_->blocked().empty());
  EXPECT_EQ(store_->userStateType(), Murmel::UserStateTypeOffLine);
  EXPECT_FALSE(session_->isOpen());
  EXPECT_TRUE(store_->contacts().empty());
  EXPECT_TRUE(store_->channels().empty());
  EXPECT_TRUE(store_->messages().empty());
  EXPECT_TRUE(store_->friendRequests().empty());

  signIn("bob");
  // The second run is bob's, alice's having been the first. His own friend alice must be there,
  // while her friend carol and her request from dave must not.
  ASSERT_TRUE(syncsEnded(2));
  EXPECT_FALSE(store_->contacts().contains("carol"));
  EXPECT_TRUE(store_->contacts().contains("alice"));
  EXPECT_FALSE(store_->friendRequests().contains("fr-dave"));
}

}  // namespace

namespace {

TEST_F(ChatDomainTest, TheChatFixtureSeedsChannelsRequestsBlocksAndPresence) {
  std::ifstream file(VELLIX_DEVBACKEND_CHAT_FIXTURE);
  // With exceptions turned off, unreadable JSON gives a discarded value instead of throwing. A
  // file that cannot be opened reads as empty text and ends the same way.
  const auto fixture = nlohmann::json::parse(file, nullptr, false);
  ASSERT_FALSE(fixture.is_discarded());
  ASSERT_EQ(backend_->seed(fixture), std::nullopt);
  // This friendship is added here, beside the fixture's own data, so that the presence of u-studio
  // reaches u-bob.
  backend_->addFriends("u-bob", "u-studio");
  signIn("u-bob");
  ASSERT_TRUE(syncsEnded(1));
  const auto channel = box::ChannelBox::get("channel-builders");
  ASSERT_TRUE(channel.has_value());
  EXPECT_EQ(channel->name(), "Builders");
  EXPECT_EQ(store_->blocked().size(), 1u);
  // u-studio never signs in during this test, so the busy state can come from nowhere but the
  // fixture.
  EXPECT_EQ(store_->contactStates().at(Murmel::UserStateTypeBusy), (std::set<std::string>{"u-studio"}));
  const auto requests = box::FriendRequestBox::all();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].from(), "u-studio");
}

struct BadFixtureCase {
  const char* name;
  // Must be valid JSON, since the test parses it with exceptions on. What is refused is the
  // content, not the syntax.
  const char* text;
};

class BadChatFixtureTest : public ChatDomainTest, public ::testing::WithParamInterface<BadFixtureCase> {};

TEST_P(BadChatFixtureTest, IsRefusedWithItsReasonAndSeedsNothing) {
  const auto error = backend_->seed(nlohmann::json::parse(GetParam().text));
  // Asks for a reason but not for its wording, so the messages can change freely.
  ASSERT_TRUE(error.has_value());
  signIn("u-bob");
  ASSERT_TRUE(syncsEnded(1));
  // In the last two cases the channel "c" is valid and has u-bob as a member, with the bad entry
  // after it. A seeding that stopped halfway would show him the channel.
  EXPECT_FALSE(box::ChannelBox::get("c").has_value());
  EXPECT_TRUE(box::FriendRequestBox::all().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadChatFixtureTest,
    ::testing::Values(
        BadFixtureCase{"channelWithoutMembers", R"({"channels":[{"id":"c"}]})"},
        BadFixtureCase{"memberNotText", R"({"channels":[{"id":"c","members":["u-bob",3]}]})"},
        BadFixtureCase{
            "requestWithoutTime",
            R"({"channels":[{"id":"c","members":["u-bob"]}],"friendRequests":[{"id":"r","from":"a","to":"u-bob"}]})"},
        BadFixtureCase{"unknownPresence",
                       R"({"channels":[{"id":"c","members":["u-bob"]}],"presence":{"u-bob":"Asleep"}})"}),
    vellix::test::CaseName());

}  // namespace
