// The game launcher's sixteen bridge calls end to end: the application signed in through the real
// gateway and chat service of the development backend over TLS, its chat store and per-user
// database, and the launcher on the real launcher pipe.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "dorvel/global/murmel/murmel_store.h"
#include "dorvel/global/session/session_scope.h"
#include "dorvel/global/store/global_store.h"
#include "dorvel/persistence/box_records.h"
#include "dorvel/utils/analytics.h"
#include "dorvel/utils/configuration.h"
#include "dorvel/utils/zyn/bridge_methods.h"
#include "dorvel/view/account_view/account_store.h"
#include "dorvel/view/main_view/mobx/main_page_store.h"
#include "engine/async/uncaught_error.h"
#include "korvan/src/backend_client.h"
#include "korvan/src/gateway.pb.h"
#include "korvan/src/gateway_client.h"
#include "murmel/src/client/murmel_client.h"
#include "tests/global/murmel/chat_records.h"
#include "tests/support/test_servers.h"
#include "tests/view/account_view/backend_fixture.h"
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

// tokenOf builds the same pair from a name. Both must go on matching the accounts the development
// backend knows.
std::map<std::string, std::string> credentials(const std::string& name) {
  return {{"email", name + "@example.test"}, {"password", "vellix-dev-" + name}};
}

// SetUp fills the chat service while nobody is signed in and then connects a launcher peer to the
// bridge methods. A test signs in, makes calls by id and name, and looks at two separate results:
// the reply to that id, and the pushes collected under their names. Tests that need another
// person's side open a ChatPeer with a token from tokenOf.
class LauncherBridgeTest : public vellix::test::BackendFixture {
 protected:
  dorvel::MurmelStore& murmelStore() { return app().userSession().chat(); }

  void SetUp() override {
    BackendFixture::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone, so without this check
    // the lines below would run on a half-built fixture.
    if (HasFatalFailure()) return;
    // Collects errors that no handler caught, so a test can require that there were none. The
    // lambda captures `this`, which is why TearDown has to replace it.
    engine::async::setUncaughtErrorHandler(
        [this](std::string_view error, std::string_view) { errors_.emplace_back(error); });
    // These records exist before any sign-in, so ann's first synchronisation brings them: two
    // friends, one channel, one waiting request and one blocked user.
    chat_->addFriends("u-ann", "u-bob");
    chat_->addFriends("u-ann", "u-studio");
    chat_->addChannel(groupOf("team", {"u-ann", "u-bob", "u-carl"}));
    // ann is left out of this channel. Tests use it for posts and history that must be refused.
    chat_->addChannel(groupOf("others", {"u-bob"}));
    chat_->addFriendRequest(friendRequest("fr-dave", "u-dave", "u-ann"));
    chat_->block("u-ann", "u-eve");
    launcher_.emplace(dorvel::zyn::launcherBridgeMethods(app().globalStore(), murmelStore(),
                                                         app().userSession().scope(), murmel::murmelClient()));
    ASSERT_TRUE(launcher_->connected());
  }
  void TearDown() override {
    // The launcher goes first, because its methods work on stores and a session that the base
    // class then tears down. The error handler is replaced last, so errors raised during the
    // teardown are still recorded while `errors_` exists.
    launcher_.reset();
    BackendFixture::TearDown();
    engine::async::setUncaughtErrorHandler({});
  }

  // The service pushes a friend request to ann, as when it is made while she is signed in.
  void receiveFriendRequest(const std::string& id, const std::string& from) {
    Murmel::Response push;
    *push.mutable_friendrequest() = friendRequest(id, from, "u-ann");
    chat_->pushTo("u-ann", push);
    // Returns once the store holds the request, so that a following accept or reject finds it. For
    // an id the first synchronisation already brought, such as "fr-dave", the condition holds at
    // once.
    ASSERT_TRUE(waitUntil([&] { return murmelStore().friendRequests().contains(id); }));
  }

  // Reads the count of ended synchronisations before logging in and waits for it to grow. Read
  // afterwards, it could already include a fast run, and the wait would time out. Comparing with
  // the earlier count, not with zero, also makes this work for a second sign-in within one test.
  void signIn(const std::string& name) {
    const auto runs = murmel::murmelClient().endedSyncRuns();
    ASSERT_EQ(await(app().accountStore().onLogin(credentials(name))), dorvel::account::LoginError::non);
    ASSERT_TRUE(waitUntil([&] { return murmel::murmelClient().endedSyncRuns() > runs; }));
  }

  // A gateway token of another user, for a chat client of their own.
  std::string tokenOf(const std::string& name) {
    SignInArgs args;
    args.set_email(name + "@example.test");
    args.set_password("vellix-dev-" + name);
    const auto reply =
        await(korvan::backendClient()->signIn(std::move(args)).withTimeout(std::chrono::seconds(5)).withError());
    // A failed or late reply gives an empty token, so the problem surfaces in the caller's own
    // sign-in assertion.
    return reply.value ? reply.value->accesstoken() : std::string();
  }
  murmel::ChatEndpoint chatEndpoint() const { return {"127.0.0.1", chat_->port(), tls_.caCertificatePem}; }

  // A message of `sender` in "team" created at `seconds`, pushed to ann.
  void pushTeamMessage(const std::string& id, const std::string& sender, std::int64_t seconds) {
    // The member id is the channel and the user joined, "team-u-bob" for "u-bob". The bridge has
    // to turn it back into a user through the channel's members, so a sender who is not among them
    // can be simulated simply by name.
    Murmel::Response push;
    auto* message = push.mutable_messagecreated()->mutable_message();
    message->set_id(id);
    message->set_channelid("team");
    message->set_memberid("team-" + sender);
    message->set_content("text of " + id);
    message->set_nonce("nonce-" + id);
    message->mutable_createdtime()->set_seconds(seconds);
    chat_->pushTo("u-ann", push);
  }

  // The call gets no reply: a later call is answered first and nothing comes for this one.
  bool unanswered(std::int32_t id) {
    // The probe's id is far from the small ids the tests use: call 3 is probed with 100003. A
    // probe without an answer makes the result false, so a dead connection does not pass for a
    // call that is rightly silent.
    const auto probe = launcher_->call(id + 100000, "zyn_current_user_id", ordered_json::array());
    return probe.has_value() && !launcher_->awaitReply(id, std::chrono::milliseconds(100)).has_value();
  }

  // Optional so that it can be created after the application is up and destroyed before it goes
  // down.
  std::optional<LauncherPeer> launcher_;
  std::vector<std::string> errors_;
};

TEST_F(LauncherBridgeTest, TheUserIdAndTheShareLink) {
  // `call` gives an optional, so a missing reply is empty and fails the comparison; it is not
  // mistaken for a reply of null.
  EXPECT_EQ(launcher_->call(1, "zyn_current_user_id", ordered_json::array()), ordered_json(""));
  signIn("ann");
  EXPECT_EQ(launcher_->call(2, "zyn_current_user_id", ordered_json::array()), ordered_json("u-ann"));
  // The id is escaped as one path segment: "/" becomes %2F and the space %20, so it cannot add a
  // level to the path.
  EXPECT_EQ(launcher_->call(3, "zyn_team_up_share_link", ordered_json{"g/1 x"}),
            ordered_json("https://www.vellix.com/app/spaces/g%2F1%20x"));
}

TEST_F(LauncherBridgeTest, FriendsBlockedUsersAndRequestsComeAsAResetFollowedByTheirEntries) {
  signIn("ann");
  // The list arrives as pushes and the reply itself is null. The pushes are read right after the
  // call returns, so the bridge must send them before the reply.
  ASSERT_EQ(launcher_->call(1, "zyn_relation_get_friends", ordered_json::array()), ordered_json(nullptr));
  const auto friends = launcher_->pushesNamed("zyn_relation_on_friend_changed");
  ASSERT_EQ(friends.size(), 3u);
  // A leading 0 is the reset and carries no entry; a leading 1 marks an entry. An empty list is
  // thus still announced, by the reset alone.
  EXPECT_EQ(friends[0], (ordered_json{0, nullptr, 0, nullptr}));
  // The id of the direct channel is taken from the store and not written out here, as it is not
  // part of the records SetUp adds.
  EXPECT_EQ(friends[1], (ordered_json{1, "u-bob", 4, murmelStore().contacts().at("u-bob").channelid()}));
  EXPECT_EQ(friends[2], (ordered_json{1, "u-studio", 4, murmelStore().contacts().at("u-studio").channelid()}));

  ASSERT_EQ(launcher_->call(2, "zyn_relation_get_blocked", ordered_json::array()), ordered_json(nullptr));
  EXPECT_EQ(launcher_->pushesNamed("zyn_relation_on_block_changed"),
            (std::vector<ordered_json>{ordered_json{0, nullptr}, ordered_json{1, "u-eve"}}));

  // Held since the first synchronisation, so nothing had to push it first.
  launcher_->clearPushes();
  // This call has no reply to wait for, so the test sends it and waits for the number of pushes:
  // one reset and one request.
  ASSERT_TRUE(launcher_->send(3, "zyn_relation_get_friend_request", ordered_json::array()));
  ASSERT_TRUE(launcher_->awaitPushes("zyn_relation_friend_request_changed", 2));
  EXPECT_EQ(launcher_->pushesNamed("zyn_relation_friend_request_changed"),
            (std::vector<ordered_json>{ordered_json{0, nullptr, nullptr, nullptr},
                                       ordered_json{1, "u-dave", "u-ann", "fr-dave"}}));
  EXPECT_TRUE(unanswered(3));
}

TEST_F(LauncherBridgeTest, PostingAnswersTheNewIdAndTheOtherMemberReceivesIt) {
  signIn("ann");
  vellix::devbackend::ChatPeer bob(chatEndpoint());
  std::vector<Murmel::Message> received;
  // Listening starts before bob signs in, so no message can reach his client unheard.
  auto listening = bob.client().listenResponse([&](const Murmel::Response& response) {
    if (response.has_messagecreated()) received.push_back(response.messagecreated().message());
  });
  ASSERT_TRUE(await(bob.signIn("u-bob", tokenOf("bob"))));

  const auto id = launcher_->call(1, "zyn_text_chat_post_message", ordered_json{"team", "hi team", "n-1"});
  ASSERT_TRUE(id.has_value());
  ASSERT_TRUE(id->is_string());
  EXPECT_FALSE(id->get<std::string>().empty());
  ASSERT_TRUE(waitUntil([&] { return !received.empty(); }));
  // The id the launcher got as its reply must be the one other members see, or it could not match
  // its own message with the delivered one.
  EXPECT_EQ(received[0].id(), id->get<std::string>());
  EXPECT_EQ(received[0].content(), "hi team");

  // "team" and the direct channels with the two friends, all held since the first synchronisation.
  launcher_->clearPushes();
  ASSERT_TRUE(launcher_->send(2, "zyn_text_chat_get_recent_channels", ordered_json::array()));
  ASSERT_TRUE(launcher_->awaitPushes("zyn_text_chat_recent_channel", 3));
  const auto recent = launcher_->pushesNamed("zyn_text_chat_recent_channel");
  // Looks for the entry anywhere in the list, since the order of the channels is left open. The
  // order of the members within the entry is checked.
  EXPECT_EQ(std::count(recent.begin(), recent.end(), ordered_json{"team", ordered_json{"u-ann", "u-bob", "u-carl"}}),
            1);

  // A channel the user is not in: the service refuses it, and the answer is the empty text.
  EXPECT_EQ(launcher_->call(3, "zyn_text_chat_post_message", ordered_json{"others", "hi", "n-2"}), ordered_json(""));
}

// A first sign-in on this machine: the channels and friend requests of the first synchronisation
// are served at once, before any message or push made them known; so is a chat with a stranger,
// which only the boxes know.
TEST_F(LauncherBridgeTest, AFirstSignInsChannelsRequestsAndStrangerChatsAreServedAtOnce) {
  signIn("ann");
  // A history record has eight fields: a flag, channel, sender, seconds as text, content, type,
  // message id and nonce. A flag of 1 is the end marker, which keeps just the channel and a type
  // of 0.
  const ordered_json teamEnd{1, "team", nullptr, nullptr, nullptr, 0, nullptr, nullptr};
  ASSERT_EQ(launcher_->call(1, "zyn_text_chat_get_history_record", ordered_json{"team", "", 5}), ordered_json(nullptr));
  // The channel has no messages yet, so the page consists of the end marker alone. A channel that
  // was not known would get an error reply instead.
  EXPECT_EQ(launcher_->pushesNamed("zyn_text_chat_history_record"), std::vector<ordered_json>{teamEnd});

  launcher_->clearPushes();
  ASSERT_TRUE(launcher_->send(2, "zyn_relation_get_friend_request", ordered_json::array()));
  ASSERT_TRUE(launcher_->awaitPushes("zyn_relation_friend_request_changed", 2));
  EXPECT_EQ(launcher_->pushesNamed("zyn_relation_friend_request_changed"),
            (std::vector<ordered_json>{ordered_json{0, nullptr, nullptr, nullptr},
                                       ordered_json{1, "u-dave", "u-ann", "fr-dave"}}));

  // The channel id comes from the service, so the following history call has to use this reply.
  const auto stranger = launcher_->call(3, "zyn_text_chat_request_stranger", ordered_json{"u-zed"});
  ASSERT_TRUE(stranger.has_value() && stranger->is_string());
  launcher_->clearPushes();
  ASSERT_EQ(launcher_->call(4, "zyn_text_chat_get_history_record", ordered_json{*stranger, "", 5}),
            ordered_json(nullptr));
  EXPECT_EQ(launcher_->pushesNamed("zyn_text_chat_history_record"),
            (std::vector<ordered_json>{ordered_json{1, *stranger, nullptr, nullptr, nullptr, 0, nullptr, nullptr}}));
  // The streamed text is evaluated only when the check fails, so front() is not reached on an
  // empty list.
  EXPECT_TRUE(errors_.empty()) << errors_.front();
}

TEST_F(LauncherBridgeTest, HistoryPagesComeNewestFirstThenTheEndMarkerAndTheirTimesRoundTrip) {
  signIn("ann");
  pushTeamMessage("m-1", "u-bob", 1000);
  pushTeamMessage("m-2", "u-carl", 2000);
  pushTeamMessage("m-3", "u-bob", 3000);
  ASSERT_TRUE(launcher_->awaitPushes("zyn_text_chat_message_created", 3));
  // The push to the launcher does not prove that the message is stored. History is read from the
  // box, so the test waits for all three messages there too.
  ASSERT_TRUE(waitUntil([&] { return await(box::MessageBox::get("team")).size() == 3; }));

  // Asks for two of the three messages. The end marker follows although m-1 is still unread: it
  // closes the page, not the whole history.
  ASSERT_EQ(launcher_->call(1, "zyn_text_chat_get_history_record", ordered_json{"team", "", 2}), ordered_json(nullptr));
  auto records = launcher_->pushesNamed("zyn_text_chat_history_record");
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], (ordered_json{0, "team", "u-bob", "3000", "text of m-3", 0, "m-3", "nonce-m-3"}));
  EXPECT_EQ(records[1], (ordered_json{0, "team", "u-carl", "2000", "text of m-2", 0, "m-2", "nonce-m-2"}));
  EXPECT_EQ(records[2], (ordered_json{1, "team", nullptr, nullptr, nullptr, 0, nullptr, nullptr}));

  // The time the launcher received, sent back as `before`, pages on from there.
  launcher_->clearPushes();
  // This is the "2000" of m-2, the oldest record on the first page. The bound is exclusive: the
  // next page holds m-1 and the marker, without m-2 a second time.
  const std::string before = records[1][3].get<std::string>();
  ASSERT_EQ(launcher_->call(2, "zyn_text_chat_get_history_record", ordered_json{"team", before, 10}),
            ordered_json(nullptr));
  records = launcher_->pushesNamed("zyn_text_chat_history_record");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0][6], "m-1");
  EXPECT_EQ(records[1][0], 1);
}

TEST_F(LauncherBridgeTest, AHugeLimitGetsAPageOfFiveHundredThenTheEndMarker) {
  signIn("ann");
  pushTeamMessage("m-0", "u-bob", 1000);  // registers "team" in the store
  ASSERT_TRUE(launcher_->awaitPushes("zyn_text_chat_message_created", 1));
  // Puts the messages straight into the box, at 1001 to 1500 seconds. With m-0 at 1000 seconds the
  // box then holds 501, one more than a page may have.
  for (int i = 1; i <= 500; ++i) {
    Murmel::Message message;
    message.set_id("m-" + std::to_string(i));
    message.set_channelid("team");
    message.set_memberid("team-u-carl");
    message.mutable_createdtime()->set_seconds(1000 + i);
    ASSERT_TRUE(await(box::MessageBox::insert(std::move(message))));
  }
  launcher_->clearPushes();
  ASSERT_EQ(launcher_->call(1, "zyn_text_chat_get_history_record", ordered_json{"team", "", INT64_MAX}),
            ordered_json(nullptr));
  const auto records = launcher_->pushesNamed("zyn_text_chat_history_record");
  // Five hundred messages and the end marker. The cut falls on the oldest, so the page runs from
  // m-500 down to m-1 and m-0 is missing.
  ASSERT_EQ(records.size(), 501u);
  EXPECT_EQ(records[0][6], "m-500");
  EXPECT_EQ(records[499][6], "m-1") << "the oldest of 501 is left out";
  for (std::size_t i = 0; i < 500; ++i) ASSERT_EQ(records[i][0], 0) << i;
  EXPECT_EQ(records[500], (ordered_json{1, "team", nullptr, nullptr, nullptr, 0, nullptr, nullptr}));
}

TEST_F(LauncherBridgeTest, ASenderWhoIsNoMemberGoesOutAsNull) {
  signIn("ann");
  pushTeamMessage("m-1", "u-bob", 1000);
  pushTeamMessage("m-2", "u-gone", 2000);  // "team-u-gone" is not among the members
  ASSERT_TRUE(launcher_->awaitPushes("zyn_text_chat_message_created", 2));
  // Field 2 of this push is the sender. An unknown member gives null there, and the message is
  // still delivered and not dropped.
  EXPECT_EQ(launcher_->pushesNamed("zyn_text_chat_message_created")[1][2], nullptr);
  launcher_->clearPushes();
  ASSERT_EQ(launcher_->call(1, "zyn_text_chat_get_history_record", ordered_json{"team", "", 5}), ordered_json(nullptr));
  const auto records = launcher_->pushesNamed("zyn_text_chat_history_record");
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], (ordered_json{0, "team", nullptr, "2000", "text of m-2", 0, "m-2", "nonce-m-2"}));
  EXPECT_EQ(records[1][2], "u-bob");
}

// Someone who joined a held channel after its members were fetched posts: the launcher gets the
// sender with the message and from the history, after a new sign-in too.
TEST_F(LauncherBridgeTest, ANewMembersMessageCarriesItsSenderLiveInTheHistoryAndAfterANewSignIn) {
  signIn("ann");
  ASSERT_TRUE(murmelStore().channels().contains("team"));
  // The join happens on the service after the application fetched the members, so the
  // application's list does not yet have the new one.
  ASSERT_TRUE(chat_->joinChannel("team", "u-studio").has_value());
  vellix::devbackend::ChatPeer studio(chatEndpoint());
  ASSERT_TRUE(await(studio.signIn("u-studio", tokenOf("studio"))));
  const std::string id = await(studio.post("team", "hello from the studio", "n-studio"));
  ASSERT_FALSE(id.empty());

  ASSERT_TRUE(launcher_->awaitPushes("zyn_text_chat_message_created", 1));
  const ordered_json live = launcher_->pushesNamed("zyn_text_chat_message_created")[0];
  EXPECT_EQ(live[2], "u-studio");
  // Field 1 is the channel's member list. The new member must have been added, and once only.
  EXPECT_EQ(std::count(live[1].begin(), live[1].end(), ordered_json("u-studio")), 1);
  // The service sets the creation time, so the expected record borrows it from the live push.
  // History must then agree with what was sent live.
  const std::string seconds = live[5].get<std::string>();
  const ordered_json record{0, "team", "u-studio", seconds, "hello from the studio", 0, id, "n-studio"};

  launcher_->clearPushes();
  ASSERT_EQ(launcher_->call(1, "zyn_text_chat_get_history_record", ordered_json{"team", "", 5}), ordered_json(nullptr));
  auto records = launcher_->pushesNamed("zyn_text_chat_history_record");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], record);

  studio.close();
  // Signing out and in again rebuilds the session, so the same record must come from what was
  // stored and not from what the running store remembered.
  await(app().accountStore().onLogout());
  signIn("ann");
  launcher_->clearPushes();
  ASSERT_EQ(launcher_->call(2, "zyn_text_chat_get_history_record", ordered_json{"team", "", 5}), ordered_json(nullptr));
  records = launcher_->pushesNamed("zyn_text_chat_history_record");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], record);
  EXPECT_TRUE(errors_.empty()) << errors_.front();
}

// A message type newer than this side goes to the launcher as its number, live and from the
// history alike; the stored number is not read back as another type.
TEST_F(LauncherBridgeTest, AMessageTypeThisSideDoesNotKnowKeepsItsNumberInTheHistory) {
  signIn("ann");
  Murmel::Response push;
  auto* message = push.mutable_messagecreated()->mutable_message();
  message->set_id("m-new");
  message->set_channelid("team");
  message->set_memberid("team-u-bob");
  message->set_content("a sticker");
  message->set_type(static_cast<Murmel::MessageType>(9));
  message->mutable_createdtime()->set_seconds(1000);
  chat_->pushTo("u-ann", push);
  ASSERT_TRUE(launcher_->awaitPushes("zyn_text_chat_message_created", 1));
  EXPECT_EQ(launcher_->pushesNamed("zyn_text_chat_message_created")[0][3], 9);
  ASSERT_EQ(launcher_->call(1, "zyn_text_chat_get_history_record", ordered_json{"team", "", 5}), ordered_json(nullptr));
  const auto records = launcher_->pushesNamed("zyn_text_chat_history_record");
  ASSERT_EQ(records.size(), 2u);
  // No nonce was set on this message, so the last field is an empty text. Null in that place
  // belongs to the end marker.
  EXPECT_EQ(records[0], (ordered_json{0, "team", "u-bob", "1000", "a sticker", 9, "m-new", ""}));
}

TEST_F(LauncherBridgeTest, FriendRequestsAreSentAcceptedAndRejected) {
  signIn("ann");
  // A reply of 1 means the request was made and 0 that it was not, as for someone who is already a
  // friend.
  EXPECT_EQ(launcher_->call(1, "zyn_relation_request_friend", ordered_json{"u-zed", 0, "card-1"}), ordered_json(1));
  EXPECT_EQ(launcher_->call(2, "zyn_relation_request_friend", ordered_json{"u-bob", 0, "card-1"}), ordered_json(0))
      << "already friends";

  // Unknown to the store: nothing is asked of the service.
  const auto acceptsBefore = [&] {
    // Counts the accept requests that reached the service from ann, at the moment it is called. A
    // reply of null does not tell an ignored id from an accepted one, so the test has to look at
    // the service.
    std::size_t count = 0;
    for (const auto& request : chat_->requestsFrom("u-ann")) count += request.has_acceptfriendrequest() ? 1 : 0;
    return count;
  };
  EXPECT_EQ(launcher_->call(3, "zyn_relation_accept_friend_request", ordered_json{"fr-unknown"}),
            ordered_json(nullptr));
  EXPECT_EQ(acceptsBefore(), 0u);

  receiveFriendRequest("fr-dave", "u-dave");
  EXPECT_EQ(launcher_->call(4, "zyn_relation_accept_friend_request", ordered_json{"fr-dave"}), ordered_json(nullptr));
  // The reply does not promise that the new contact is in the store, so its arrival is awaited
  // before its channel is read.
  ASSERT_TRUE(waitUntil([&] { return murmelStore().contacts().contains("u-dave"); }));
  const auto added = launcher_->pushesNamed("zyn_relation_on_friend_changed");
  ASSERT_FALSE(added.empty());
  // Takes the newest push, since earlier ones of the same name may have been collected.
  EXPECT_EQ(added.back(), (ordered_json{1, "u-dave", 0, murmelStore().contacts().at("u-dave").channelid()}));
  EXPECT_FALSE(murmelStore().friendRequests().contains("fr-dave"));

  receiveFriendRequest("fr-fay", "u-fay");
  // Rejecting has no reply. Its effect is seen in the store, where the request disappears.
  ASSERT_TRUE(launcher_->send(5, "zyn_relation_reject_friend_request", ordered_json{"fr-fay"}));
  ASSERT_TRUE(waitUntil([&] { return !murmelStore().friendRequests().contains("fr-fay"); }));
  EXPECT_TRUE(unanswered(5));
}

TEST_F(LauncherBridgeTest, StrangersRemovalSubZonesAndInvitations) {
  signIn("ann");
  const auto channel = launcher_->call(1, "zyn_text_chat_request_stranger", ordered_json{"u-zed"});
  ASSERT_TRUE(channel.has_value() && channel->is_string());
  EXPECT_NE(channel->get<std::string>(), "error");
  // The two members are ann and the stranger.
  EXPECT_EQ(box::ChannelMemberBox::getMembers(channel->get<std::string>()).size(), 2u);
  // Asking for a chat with oneself gives the plain text "error", which is a normal reply and not
  // the error object that isErrorReply looks for.
  EXPECT_EQ(launcher_->call(2, "zyn_text_chat_request_stranger", ordered_json{"u-ann"}), ordered_json("error"));

  EXPECT_EQ(launcher_->call(3, "zyn_text_chat_post_subs_zone_message", ordered_json{"zone-1", "gg", "z-1", 0}),
            ordered_json(1));

  // Both invitations answer null, so the reply does not show whether one was sent. The unknown
  // game goes first: calls are handled in order, so once the second invitation is in the store, a
  // message from the first would be there too and the count would be 2.
  EXPECT_EQ(launcher_->call(4, "zyn_text_chat_send_invitation", ordered_json{"u-bob", "g-unknown", "room"}),
            ordered_json(nullptr));
  EXPECT_EQ(launcher_->call(5, "zyn_text_chat_send_invitation", ordered_json{"u-bob", "g-forest", "room 1"}),
            ordered_json(nullptr));
  const std::string direct = murmelStore().contacts().at("u-bob").channelid();
  ASSERT_TRUE(waitUntil([&] { return murmelStore().messages().contains(direct); }));
  const Murmel::Message& invitation = murmelStore().messages().at(direct)[0];
  EXPECT_EQ(invitation.type(), Murmel::MEDIA);
  EXPECT_EQ(invitation.meta().mime(), "application/tolv+ingame");
  // The launcher passed just a user, a game id and a room name. The host's and the game's names
  // are looked up on this side.
  EXPECT_EQ(invitation.meta().extendedproperties().at("hostUser"), "Ann");
  EXPECT_EQ(invitation.meta().extendedproperties().at("gameName"), "Ann's Forest");
  EXPECT_EQ(invitation.meta().extendedproperties().at("roomName"), "room 1");
  EXPECT_EQ(murmelStore().messages().at(direct).size(), 1u) << "the unknown game sent nothing";

  ASSERT_TRUE(launcher_->send(6, "zyn_relation_remove_friend", ordered_json{"u-studio"}));
  ASSERT_TRUE(waitUntil([&] { return !murmelStore().contacts().contains("u-studio"); }));
}

TEST_F(LauncherBridgeTest, ASignInElsewhereTellsTheLauncherEmptiesTheStoreAndTheNextUserSeesNoneOfIt) {
  // What the application's window is told: the session ended by a sign-in elsewhere.
  std::vector<dorvel::account::SignOut> signedOut;
  auto listening =
      app().accountStore().signedOut().listen([&](dorvel::account::SignOut how) { signedOut.push_back(how); });
  signIn("ann");
  // Leaves the page that a sign-out returns to, so that the later check for mySpace proves a
  // change.
  app().mainPageStore().switchTo(dorvel::main_view::PageEnum::play);
  pushTeamMessage("m-1", "u-bob", 1000);
  ASSERT_TRUE(waitUntil([&] { return murmelStore().messages().contains("team"); }));
  // A second client signs in as the same user, which makes the service end the application's
  // session.
  vellix::devbackend::ChatPeer elsewhere(chatEndpoint());
  ASSERT_TRUE(await(elsewhere.signIn("u-ann", tokenOf("ann"))));
  ASSERT_TRUE(launcher_->awaitPushes("zyn_account_single_sign_on", 1));
  EXPECT_EQ(launcher_->pushesNamed("zyn_account_single_sign_on")[0], ordered_json::array());
  ASSERT_TRUE(waitUntil([&] { return !signedOut.empty(); }));
  // Compares the whole list, so a second notice or one of another kind fails as well.
  EXPECT_EQ(signedOut, std::vector<dorvel::account::SignOut>{dorvel::account::SignOut::kickedOut});
  EXPECT_EQ(app().mainPageStore().page(), dorvel::main_view::PageEnum::mySpace);
  // Takes in whatever is still waiting on the pipe; without this, a logout notice not yet read
  // would look like none.
  launcher_->drain();
  EXPECT_TRUE(launcher_->unframed().empty()) << "a forced logout is not the user's own logout";
  EXPECT_EQ(app().globalStore().current(), dorvel::Current::account);
  EXPECT_TRUE(app().globalStore().currentUser().id().empty());
  EXPECT_FALSE(app().globalStore().accessToken().has_value());
  EXPECT_FALSE(app().userSession().scope().isOpen());
  EXPECT_TRUE(murmelStore().contacts().empty());
  EXPECT_TRUE(murmelStore().messages().empty());
  EXPECT_TRUE(murmelStore().friendRequests().empty());
  elsewhere.close();

  // Signed out, the calls answer as such.
  EXPECT_EQ(launcher_->call(1, "zyn_current_user_id", ordered_json::array()), ordered_json(""));
  launcher_->clearPushes();
  ASSERT_EQ(launcher_->call(2, "zyn_relation_get_blocked", ordered_json::array()), ordered_json(nullptr));
  // Signed out, the launcher still gets the reset, so it clears entries it may be holding from the
  // last user.
  EXPECT_EQ(launcher_->pushesNamed("zyn_relation_on_block_changed"),
            (std::vector<ordered_json>{ordered_json{0, nullptr}}));

  // bob is a member of "team" too, so an empty message box for that channel shows that ann's
  // stored messages are kept apart from his.
  signIn("bob");
  EXPECT_FALSE(murmelStore().contacts().contains("u-studio"));
  EXPECT_FALSE(murmelStore().friendRequests().contains("fr-dave"));
  EXPECT_FALSE(murmelStore().messages().contains("team"));
  EXPECT_EQ(await(box::MessageBox::get("team")).size(), 0u);

  // The user's own logout does send the notice the forced one left out.
  await(app().accountStore().onLogout());
  launcher_->drain();
  // The notice is bare JSON ended by a zero byte. The byte is appended as a character because a
  // std::string built from a literal stops at its first zero.
  EXPECT_EQ(launcher_->unframed(), (std::vector<std::string>{std::string(R"({"name":"Logout"})") + '\0'}));
}

struct SignedOutCase {
  const char* name;
  const char* call;
  ordered_json arguments;
  std::optional<ordered_json> reply;  // none: the call has no reply
};

// The cases run on the same prepared service as the other tests but leave out signIn, so the
// records exist and must still not be served.
class SignedOutTest : public LauncherBridgeTest, public ::testing::WithParamInterface<SignedOutCase> {};

TEST_P(SignedOutTest, BeforeSignInEveryCallAnswersAsSignedOutAndAsksNoService) {
  if (GetParam().reply) {
    EXPECT_EQ(launcher_->call(1, GetParam().call, GetParam().arguments), GetParam().reply);
  } else {
    ASSERT_TRUE(launcher_->send(1, GetParam().call, GetParam().arguments));
    EXPECT_TRUE(unanswered(1));
  }
  // Even a connection attempt would show here, so the answers must come from the bridge itself.
  EXPECT_TRUE(chat_->connections().empty());
  EXPECT_TRUE(errors_.empty()) << errors_.front();
}

// Whether a call replies does not depend on the sign-in: accepting answers null and rejecting
// stays silent, just as for a signed-in user. A launcher waiting for a reply is therefore not left
// hanging.
INSTANTIATE_TEST_SUITE_P(
    Cases, SignedOutTest,
    ::testing::Values(
        SignedOutCase{"userId", "zyn_current_user_id", ordered_json::array(), ordered_json("")},
        SignedOutCase{"subZone", "zyn_text_chat_post_subs_zone_message", {"z", "t", "n", 0}, ordered_json(0)},
        SignedOutCase{"requestFriend", "zyn_relation_request_friend", {"u-bob", 0, "s"}, ordered_json(0)},
        SignedOutCase{"friends", "zyn_relation_get_friends", ordered_json::array(), ordered_json(nullptr)},
        SignedOutCase{"blocked", "zyn_relation_get_blocked", ordered_json::array(), ordered_json(nullptr)},
        SignedOutCase{"invitation", "zyn_text_chat_send_invitation", {"u-bob", "g-forest", "r"}, ordered_json(nullptr)},
        SignedOutCase{"postMessage", "zyn_text_chat_post_message", {"team", "t", "n"}, ordered_json("")},
        SignedOutCase{"recentChannels", "zyn_text_chat_get_recent_channels", ordered_json::array(), std::nullopt},
        SignedOutCase{"history", "zyn_text_chat_get_history_record", {"team", "", 5}, ordered_json(nullptr)},
        SignedOutCase{"friendRequests", "zyn_relation_get_friend_request", ordered_json::array(), std::nullopt},
        SignedOutCase{"removeFriend", "zyn_relation_remove_friend", {"u-bob"}, std::nullopt},
        SignedOutCase{"accept", "zyn_relation_accept_friend_request", {"fr-dave"}, ordered_json(nullptr)},
        SignedOutCase{"reject", "zyn_relation_reject_friend_request", {"fr-dave"}, std::nullopt},
        SignedOutCase{"stranger", "zyn_text_chat_request_stranger", {"u-bob"}, ordered_json("error")}),
    vellix::test::CaseName());

// A row expects one of three outcomes. `silent` is tested first, so the reply of such a row is not
// looked at; next comes a fixed reply, and with neither set the call must be refused.
struct HostileCase {
  const char* name;
  const char* call;
  ordered_json arguments;
  std::optional<ordered_json> reply;  // none: the call is refused with an error reply
  bool silent = false;                // a call that has no reply, and gets none
};

// The error reply: an object with the one text "error", saying why.
bool isErrorReply(const std::optional<ordered_json>& reply) {
  // The order matters: the type and the key are checked before at() and get(), which throw when
  // the key is missing or the value is no text.
  return reply && reply->is_object() && reply->size() == 1 && reply->contains("error") &&
         reply->at("error").is_string() && !reply->at("error").get<std::string>().empty();
}

class HostileLauncherTest : public LauncherBridgeTest, public ::testing::WithParamInterface<HostileCase> {};

// After the odd call, an ordinary one on the same connection must still be answered, the session
// must still be open, and no exception may have escaped a handler.
TEST_P(HostileLauncherTest, GetsThePartsAnswerOrAnErrorReplyAndTheApplicationGoesOn) {
  signIn("ann");
  if (GetParam().silent) {
    ASSERT_TRUE(launcher_->send(1, GetParam().call, GetParam().arguments));
    EXPECT_TRUE(unanswered(1));
  } else if (GetParam().reply) {
    EXPECT_EQ(launcher_->call(1, GetParam().call, GetParam().arguments), GetParam().reply);
  } else {
    const auto reply = launcher_->call(1, GetParam().call, GetParam().arguments);
    EXPECT_TRUE(isErrorReply(reply)) << (reply ? reply->dump() : "no reply");
  }
  EXPECT_EQ(launcher_->call(2, "zyn_current_user_id", ordered_json::array()), ordered_json("u-ann"));
  EXPECT_TRUE(app().userSession().scope().isOpen());
  EXPECT_TRUE(errors_.empty()) << "an exception left a handler: " << errors_.front();
}

// nlohmann::json reads a braced list made up of pairs that start with a text as an object, so
// {{"channel", "team"}} is {"channel":"team"}, while {"team"} is a list of one. Calls that
// normally stay silent still get an error reply for badly shaped arguments, as in rejectIdAsNull
// and removeWithoutUser. A channel the user is not in gives an error for its history, but an empty
// text for a post, because there the service is what refuses.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileLauncherTest,
    ::testing::Values(
        HostileCase{"unknownName", "zyn_no_such_call", ordered_json::array(), std::nullopt},
        HostileCase{"missingArguments", "zyn_text_chat_post_message", {"team"}, std::nullopt},
        HostileCase{"argumentsNotAList", "zyn_text_chat_post_message", {{"channel", "team"}}, std::nullopt},
        HostileCase{"textAsNumber", "zyn_text_chat_post_message", {42, "t", "n"}, std::nullopt},
        HostileCase{"limitAsText", "zyn_text_chat_get_history_record", {"team", "", "5"}, std::nullopt},
        HostileCase{"negativeLimit", "zyn_text_chat_get_history_record", {"team", "", -1}, std::nullopt},
        HostileCase{"hugeLimit",
                    "zyn_text_chat_get_history_record",
                    {"team", "", 9223372036854775807LL},
                    ordered_json(nullptr)},
        HostileCase{"beforeNotDecimal", "zyn_text_chat_get_history_record", {"team", "12abc", 5}, std::nullopt},
        HostileCase{
            "beforeOverflows", "zyn_text_chat_get_history_record", {"team", "99999999999999999999", 5}, std::nullopt},
        HostileCase{"historyOfAChannelNotIn", "zyn_text_chat_get_history_record", {"others", "", 5}, std::nullopt},
        HostileCase{"postToAChannelNotIn", "zyn_text_chat_post_message", {"others", "t", "n"}, ordered_json("")},
        HostileCase{"unknownSubZoneType", "zyn_text_chat_post_subs_zone_message", {"z", "t", "n", 7}, std::nullopt},
        HostileCase{"keysAndValuesDiffer", "zyn_analytics_universal", {"e", {"a_int", "b"}, {"1"}}, std::nullopt, true},
        HostileCase{"inviteANonFriend", "zyn_text_chat_send_invitation", {"u-zed", "g-forest", "r"}, std::nullopt},
        HostileCase{"inviteWithoutRoom", "zyn_text_chat_send_invitation", {"u-bob", "g-forest"}, std::nullopt},
        HostileCase{"requestFriendSourceAsNumber", "zyn_relation_request_friend", {"u-bob", 0, 7}, std::nullopt},
        HostileCase{"acceptIdAsNumber", "zyn_relation_accept_friend_request", {1}, std::nullopt},
        HostileCase{"rejectIdAsNull", "zyn_relation_reject_friend_request", {nullptr}, std::nullopt},
        HostileCase{"removeWithoutUser", "zyn_relation_remove_friend", ordered_json::array(), std::nullopt},
        HostileCase{"strangerAsList", "zyn_text_chat_request_stranger", {{"u-bob"}}, std::nullopt},
        HostileCase{"shareLinkAsNumber", "zyn_team_up_share_link", {5}, std::nullopt},
        HostileCase{"historyChannelAsNumber", "zyn_text_chat_get_history_record", {7, "", 5}, std::nullopt},
        HostileCase{"limitAsFraction", "zyn_text_chat_get_history_record", {"team", "", 2.5}, std::nullopt},
        HostileCase{"subZoneTypeAsText", "zyn_text_chat_post_subs_zone_message", {"z", "t", "n", "0"}, std::nullopt},
        HostileCase{"analyticsKeysNotAList", "zyn_analytics_universal", {"e", "a", "b"}, std::nullopt},
        HostileCase{"nameWithATrailingSpace", "zyn_current_user_id ", ordered_json::array(), std::nullopt},
        HostileCase{"recentChannelsWithArguments", "zyn_text_chat_get_recent_channels", {1, 2}, std::nullopt, true},
        HostileCase{
            "historyOfADirectChannelOfOthers", "zyn_text_chat_get_history_record", {"u-bob", "", 5}, std::nullopt},
        HostileCase{"acceptWithoutId", "zyn_relation_accept_friend_request", ordered_json::array(), std::nullopt}),
    vellix::test::CaseName());

// The analytics events the launcher asks for, as the collector receives them. The sender keeps the
// collector it was started with, so it starts here, before any other case of the program sends.
class AnalyticsBridgeTest : public LauncherBridgeTest {
 protected:
  // Runs once, before the first fixture of this suite is built. The collector has to exist before
  // initialize, since the sender holds on to the one it starts with.
  static void SetUpTestSuite() {
    collector_ = new vellix::test::AnalyticsCollector;
    dorvel::GAEvent::initialize(std::nullopt);
  }
  static void TearDownTestSuite() { delete collector_; }

  // Static, so the lambda without captures in the first test below can call it.
  static std::vector<std::string> eventsNamed(const std::string& eventName) {
    return collector_->eventsNamed(eventName);
  }

  static inline vellix::test::AnalyticsCollector* collector_ = nullptr;
};

TEST_F(AnalyticsBridgeTest, AnEventGoesOutAfterTheLauncherFieldWithIntSuffixesDroppedAndMismatchedListsSendNothing) {
  // Two keys but one value: the lists cannot be paired, so the whole event is dropped rather than
  // sent in part.
  ASSERT_TRUE(launcher_->send(1, "zyn_analytics_universal", ordered_json{"mismatched", {"a_int", "b"}, {"1"}}));
  ASSERT_TRUE(launcher_->send(2, "zyn_analytics_universal",
                              ordered_json{"launcher_event", {"a_int", "in", "b"}, {"1", "x", "y"}}));
  // Calls are handled in order: the first one's event, had it one, went to the sender before this.
  ASSERT_TRUE(waitUntil([] { return !eventsNamed("launcher_event").empty(); }));
  const auto events = eventsNamed("launcher_event");
  ASSERT_EQ(events.size(), 1u);
  // "a_int" loses its suffix and becomes "a", while "in" has no such suffix and stays as it is.
  // Just the end is compared, because the sender's own parameters come before it.
  EXPECT_TRUE(events[0].ends_with("&ep.field=launcher&ep.a=1&ep.in=x&ep.b=y")) << events[0];
  EXPECT_TRUE(eventsNamed("mismatched").empty());
}

TEST_F(AnalyticsBridgeTest, ANameComesOnceWithItsLaterValueWhereItFirstCame) {
  struct RepeatedCase {
    const char* event;
    ordered_json keys;
    ordered_json values;
    const char* parameters;  // how the sent event ends
  };
  // In the first row "field" already stands in front with "launcher", so the launcher's value
  // replaces it there and "a" follows. In the second, x = 1 and y = 2 are set first; "x_int" then
  // becomes "x" and overwrites it with 3, and the second "y" sets 4, both in their old places.
  const RepeatedCase cases[] = {
      {"field_from_launcher", {"a", "field"}, {"1", "game"}, "&ep.field=game&ep.a=1"},
      {"plain_and_int_names", {"x", "y", "x_int", "y"}, {"1", "2", "3", "4"}, "&ep.field=launcher&ep.x=3&ep.y=4"},
  };
  int id = 10;
  for (const RepeatedCase& row : cases) {
    ASSERT_TRUE(launcher_->send(id++, "zyn_analytics_universal", ordered_json{row.event, row.keys, row.values}));
    // Waits for each event before sending the next. The event names differ, so a lookup does not
    // pick up another row's event.
    ASSERT_TRUE(waitUntil([&] { return !eventsNamed(row.event).empty(); })) << row.event;
    const auto events = eventsNamed(row.event);
    ASSERT_EQ(events.size(), 1u) << row.event;
    EXPECT_TRUE(events[0].ends_with(row.parameters)) << events[0];
  }
}

TEST(HistoryBefore, WholeSecondsBecomeMillisecondsAndAnythingElseIsRefused) {
  EXPECT_EQ(dorvel::zyn::historyBeforeMilliseconds(""), std::nullopt);
  EXPECT_EQ(dorvel::zyn::historyBeforeMilliseconds("1700000123"), 1700000123000);
  // The last text is a valid number that overflows when scaled: 9223372036854776 * 1000 is 193
  // above the largest 64-bit signed value. It has to throw std::invalid_argument like the others;
  // std::out_of_range is a sibling class and would fail the check.
  for (const char* bad : {"-1", "1.5", " 1", "1e3", "x", "9223372036854776"}) {
    EXPECT_THROW(dorvel::zyn::historyBeforeMilliseconds(bad), std::invalid_argument) << bad;
  }
}

}  // namespace
