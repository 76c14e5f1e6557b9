// The chat store's rules, with a scripted chat service and the real per-user database (SQLite on
// disk): what each action asks, what it keeps, and what it drops.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "dorvel/global/murmel/murmel_store.h"
#include "dorvel/global/session/session_scope.h"
#include "dorvel/murmel_message/message_util.h"
#include "dorvel/persistence/database.h"
#include "dorvel/utils/paths.h"
#include "engine/store/reaction.h"
#include "murmel/src/client/chat_service.h"
#include "murmel/src/model/errors.pb.h"
#include "tests/global/murmel/chat_records.h"
#include "tests/global/murmel/offline_chat.h"
#include "tests/support/test_support.h"

namespace {

using dorvel::MurmelStore;
using dorvel::SessionScope;
using vellix::test::await;
using vellix::test::casesOf;
using vellix::test::member;

// Answers each request through `answer` (nullopt: the stream ended) at once, or, while `holding`,
// keeps it until the test releases it.
class ScriptedChat : public murmel::ChatRequests {
 public:
  // Ids count up from "1" in sending order, and the request is recorded before it is answered, so
  // `sent` also lists requests that are still held. The completer put into `held` is a copy:
  // completing that copy later fulfils the future returned here, which is what lets a test decide
  // when the store goes on.
  murmel::ReplyFuture send(Murmel::Request request) override {
    request.set_id(std::to_string(sent.size() + 1));
    sent.push_back(request);
    engine::async::Completer<murmel::SendResult> completer;
    if (holding) {
      held.emplace_back(completer, request);
    } else {
      completer.complete(resultFor(request));
    }
    return completer.future();
  }
  void processKickedOut() override {}

  murmel::SendResult resultFor(const Murmel::Request& request) const {
    // With no script set, a request gets an empty Response, which carries neither an error nor a
    // body. The script runs when the reply is made, so for a held request that is at release time
    // and not at sending time.
    std::optional<Murmel::Response> response = answer ? answer(request) : Murmel::Response();
    if (!response) return {std::nullopt, std::string(murmel::kConnectionClosed)};
    // The reply takes over the request's id, so scripts can leave the id out.
    response->set_id(request.id());
    return {std::move(response), {}};
  }
  void releaseAll() {
    // The list is emptied before the first completion because completing a request can resume the
    // store, which may send its next request and, while `holding`, append it to `held` during this
    // loop. Such a request stays there for the next call of releaseAll.
    for (const auto& [completer, request] : std::exchange(held, {})) completer.complete(resultFor(request));
  }

  std::function<std::optional<Murmel::Response>(const Murmel::Request&)> answer;
  // Stays as the test set it: releaseAll does not clear it, so requests sent after a release are
  // held as well.
  bool holding = false;
  std::vector<Murmel::Request> sent;
  std::vector<std::pair<engine::async::Completer<murmel::SendResult>, Murmel::Request>> held;
};

// An empty id stands for the local copy of a message that the service has not confirmed yet; an
// empty nonce stands for a message that can only be told apart by its id.
Murmel::Message message(const std::string& channelId, const std::string& id, const std::string& nonce) {
  Murmel::Message m;
  m.set_channelid(channelId);
  m.set_id(id);
  m.set_nonce(nonce);
  return m;
}

// The code is the same whatever the reason says. The tests that use this look only at the fact
// that the reply is an error, so the reason is there for the reader.
Murmel::Response errorReply(const std::string& reason) {
  Murmel::Response r;
  r.mutable_error()->set_code(Murmel::ChannelNotFound);
  r.mutable_error()->set_reason(reason);
  return r;
}

// "id/nonce" of each held message of the channel, newest first.
std::vector<std::string> heldIn(const MurmelStore& store, const std::string& channelId) {
  std::vector<std::string> texts;
  // A channel the store does not hold gives the same empty result as a channel with an empty list,
  // so a test that must tell them apart has to ask `messages()` itself. An unconfirmed message
  // shows as "/n-1", with nothing before the slash.
  if (const auto* list = store.messages().find(channelId)) {
    for (const auto& m : *list) texts.push_back(m.id() + "/" + m.nonce());
  }
  return texts;
}

// Signs alice in on a fresh home directory and gives the store a scripted service. The session
// talks to `connection_` and the store to `chat_`, so `chat_.sent` holds what the store asked and
// no sign-in traffic. The members depend on their order: the session refers to the connection, the
// store to the chat and the session, and the home directory is built first and removed last, after
// everything that may have files in it.
class MurmelStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Needs `home_` in place, which it is, since members are built before SetUp runs. The session
    // is opened next because the actions send nothing while signed out.
    ASSERT_TRUE(dorvel::paths::initialize());
    ASSERT_TRUE(await(session_.open("alice")).ok);
  }

  vellix::test::TempHome home_;
  vellix::test::OfflineChat connection_;  // the session's stream is not what these tests look at
  SessionScope session_{connection_};
  ScriptedChat chat_;
  MurmelStore store_{chat_, session_};
};

// --- The message lists: dedupe and replacement -------------------------------------------------

enum class ListAction { appendReceived, replaceTmp };

// One row of the table below: the list before, one action with one message, and the list after.
// Both lists are written newest first, in the "id/nonce" form that heldIn gives for `expected`.
struct ListRule {
  std::string name;
  std::vector<Murmel::Message> held;  // in list order, channel "c"
  ListAction action;
  Murmel::Message incoming;
  std::vector<std::string> expected;  // channel "c" afterwards
};

// GoogleTest finds this overload by argument lookup and prints the row's name in its output;
// without it the struct would be shown as raw bytes.
void PrintTo(const ListRule& each, std::ostream* out) { *out << each.name; }

// The fixture already derives from ::testing::Test, so only the parameter interface is added;
// TEST_P needs both.
class MessageListRules : public MurmelStoreTest, public ::testing::WithParamInterface<ListRule> {};

TEST_P(MessageListRules, KeepsTheListAsTheRuleSays) {
  const ListRule& rule = GetParam();
  // With nothing held the call is left out altogether, so the store does not know channel "c" at
  // all. Handing over an empty list instead would still register a channel and test something
  // else.
  if (!rule.held.empty()) {
    // appendHeadMessages puts the last first: hand the list over reversed.
    store_.appendHeadMessages({rule.held.rbegin(), rule.held.rend()}, Murmel::Channel());
  }
  if (rule.action == ListAction::appendReceived) {
    store_.appendReceivedMessage(rule.incoming);
  } else {
    store_.replaceTmpMessage(rule.incoming);
  }
  EXPECT_EQ(heldIn(store_, "c"), rule.expected);
}

// A nonce decides before an id does: with m1/n1 held, an incoming m9/n1 is dropped although its id
// is new. Without a nonce the id decides, so a second "m1" is dropped and "m2" goes to the front.
// An empty nonce matches no other empty nonce, which keeps a held "/" from being taken for the
// local copy of an incoming message. Replacing keeps the position: "/n1" in the middle of three
// becomes "m1/n1" in the middle. The names become parts of the test names, so they must be unique
// and use letters and digits only.
INSTANTIATE_TEST_SUITE_P(
    Rules, MessageListRules,
    ::testing::Values(
        ListRule{"ReceivedNewNonceGoesFirst",
                 {message("c", "m1", "n1")},
                 ListAction::appendReceived,
                 message("c", "m2", "n2"),
                 {"m2/n2", "m1/n1"}},
        ListRule{"ReceivedHeldNonceIsDropped",
                 {message("c", "m1", "n1")},
                 ListAction::appendReceived,
                 message("c", "m9", "n1"),
                 {"m1/n1"}},
        ListRule{"ReceivedWithoutNonceAndHeldIdIsDropped",
                 {message("c", "m1", "")},
                 ListAction::appendReceived,
                 message("c", "m1", ""),
                 {"m1/"}},
        ListRule{"ReceivedWithoutNonceAndNewIdIsKept",
                 {message("c", "m1", "")},
                 ListAction::appendReceived,
                 message("c", "m2", ""),
                 {"m2/", "m1/"}},
        ListRule{"ReceivedWithoutNonceIsNotALocalCopy",
                 {message("c", "", "")},
                 ListAction::appendReceived,
                 message("c", "m2", ""),
                 {"m2/", "/"}},
        ListRule{"ReceivedIntoAnEmptyChannel", {}, ListAction::appendReceived, message("c", "m1", "n1"), {"m1/n1"}},
        ListRule{"ReplaceFindsTheCopyWhereverItStands",
                 {message("c", "m3", "n3"), message("c", "", "n1"), message("c", "m0", "n0")},
                 ListAction::replaceTmp,
                 message("c", "m1", "n1"),
                 {"m3/n3", "m1/n1", "m0/n0"}},
        ListRule{"ReplaceWithUnknownNonceChangesNothing",
                 {message("c", "", "n1")},
                 ListAction::replaceTmp,
                 message("c", "m2", "n2"),
                 {"/n1"}},
        ListRule{"ReplaceWithoutNonceNeverTakesALocalCopy",
                 {message("c", "", "")},
                 ListAction::replaceTmp,
                 message("c", "m2", ""),
                 {"/"}},
        ListRule{"ReplaceInAnUnknownChannelChangesNothing", {}, ListAction::replaceTmp, message("c", "m1", "n1"), {}}),
    [](const ::testing::TestParamInfo<ListRule>& info) { return info.param.name; });

TEST_F(MurmelStoreTest, AppendHeadMessagesPutsTheLastFirstAndRegistersTheChannel) {
  Murmel::Channel channel;
  channel.set_id("c");
  (*channel.mutable_members())["c-bob"] = member("c", "bob");
  // The list is given oldest first: "a" and then "b" ends up as "b", "a". The channel passed along
  // is registered under its id, and its member map becomes the entry of `members()` for the same
  // id.
  store_.appendHeadMessages({message("c", "a", "na"), message("c", "b", "nb")}, channel);
  EXPECT_EQ(heldIn(store_, "c"), (std::vector<std::string>{"b/nb", "a/na"}));
  ASSERT_TRUE(store_.channels().contains("c"));
  ASSERT_TRUE(store_.members().contains("c"));
  EXPECT_TRUE(store_.members().at("c").contains("c-bob"));
}

TEST_F(MurmelStoreTest, ClearEmptiesTheUsersDataButKeepsPresenceAndTheBlockedList) {
  chat_.answer = [](const Murmel::Request&) { return Murmel::Response(); };
  // Presence is moved away from OffLine, its value at the start, so that the last check can tell a
  // kept value from one that was reset. The empty reply counts as success here because it carries
  // no error.
  ASSERT_TRUE(await(store_.updateUserState(Murmel::UserStateTypeInvisible)));
  Murmel::Channel channel;
  channel.set_id("c");
  store_.appendHeadMessages({message("c", "a", "na")}, channel);
  store_.clearMurmelStore();
  EXPECT_TRUE(store_.channels().empty());
  EXPECT_TRUE(store_.members().empty());
  EXPECT_TRUE(store_.messages().empty());
  EXPECT_EQ(store_.userStateType(), Murmel::UserStateTypeInvisible);
}

TEST_F(MurmelStoreTest, TheTextFormNamesEveryObservableByKeyOnly) {
  Murmel::Channel channel;
  channel.set_id("c");
  auto secret = message("c", "a", "na");
  // The whole text is compared, so message content appearing anywhere in it would fail the test.
  // Messages show up as a count per channel, and a channel without members still gets its entry,
  // "c: []".
  secret.set_content("do not print me");
  store_.appendHeadMessages({secret}, channel);
  const std::string text = store_.toString();
  EXPECT_EQ(text,
            "userStateType: UserStateTypeOffLine\ncontactStates: {}\ncontacts: []\nchannels: [c]\nmembers: {c: []}\n"
            "friendRequests: []\nblocked: []\nmessages: {c: 1 messages}");
}

// --- Sending a message ----------------------------------------------------------------------------

class SendMessageTest : public MurmelStoreTest {
 protected:
  // The service of a channel "c" that alice and bob are in; `post` answers the post.
  void answerChannel(std::function<Murmel::Response(const Murmel::Request&)> post) {
    // `post` is captured by value because the script outlives this call. The channel reply repeats
    // the id that was asked for, which the store insists on before it registers a channel.
    // Requests other than the three handled here get an empty reply.
    chat_.answer = [post](const Murmel::Request& request) -> std::optional<Murmel::Response> {
      Murmel::Response reply;
      if (request.has_getchannel()) {
        reply.mutable_channel()->set_id(request.getchannel().channelid());
        reply.mutable_channel()->set_name("general");
      } else if (request.has_getchannelmembers()) {
        auto& members = *reply.mutable_channelmembers()->mutable_members();
        members["c-alice"] = member("c", "alice");
        members["c-bob"] = member("c", "bob");
      } else if (request.has_postmessage()) {
        return post(request);
      }
      return reply;
    };
  }

  // The nonce of the post is sent back, since that is how the store finds the local copy to
  // replace. The id is "m-1" for every post, so two sends in one test both answer "m-1".
  static Murmel::Response created(const Murmel::Request& request) {
    Murmel::Response reply;
    auto* m = reply.mutable_messagecreated()->mutable_message();
    m->set_id("m-1");
    m->set_channelid(request.postmessage().channelid());
    m->set_nonce(request.postmessage().nonce());
    m->set_content(request.postmessage().text());
    m->mutable_createdtime()->set_seconds(1700000000);
    return reply;
  }

  // The text and the sender stay the same; a test that sends twice passes different nonces so that
  // the second message is not taken for the first.
  dorvel::MessageUnion outgoing(const std::string& nonce = "n-1") {
    return dorvel::MessageUtil::createPlainMessage("c", "alice", nonce, "hello");
  }
};

TEST_F(SendMessageTest, AnUnknownChannelIsFetchedWithItsMembersBeforeThePost) {
  answerChannel(created);
  EXPECT_EQ(await(store_.onSendMessage(outgoing())), "m-1");
  // The order matters: the channel comes first, then its members, and the post goes out only when
  // both are there. The channel is asked for without its members because the second request brings
  // them, including alice herself but not those who have left.
  EXPECT_EQ(casesOf(chat_.sent),
            (std::vector<Murmel::Request::BodyCase>{Murmel::Request::kGetChannel, Murmel::Request::kGetChannelMembers,
                                                    Murmel::Request::kPostMessage}));
  EXPECT_FALSE(chat_.sent[0].getchannel().has_withmembers());
  EXPECT_TRUE(chat_.sent[1].getchannelmembers().includingself());
  EXPECT_FALSE(chat_.sent[1].getchannelmembers().includingexit());
  EXPECT_EQ(heldIn(store_, "c"), (std::vector<std::string>{"m-1/n-1"}));
  // The members end up in two places in memory, the store's own map and the channel's member map,
  // and the two must agree.
  EXPECT_EQ(store_.members().at("c").size(), 2u);
  EXPECT_EQ(store_.channels().at("c").members().size(), 2u);
  // Stored: the channel active, its members, the service's message.
  EXPECT_TRUE(dorvel::box::ChannelBox::getActive().contains("c"));
  EXPECT_EQ(dorvel::box::ChannelMemberBox::getMembers("c").size(), 2u);
  // One stored message means that the local copy was not written next to the confirmed one.
  const auto stored = await(dorvel::box::MessageBox::get("c"));
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].id(), "m-1");
}

TEST_F(SendMessageTest, AHeldChannelWithStoredMembersOnlyPosts) {
  answerChannel(created);
  ASSERT_EQ(await(store_.onSendMessage(outgoing("n-1"))), "m-1");
  // Forgets the three requests of the first send, so that what follows counts the second send
  // alone. The channel is now held in memory and its members are in the database, which leaves
  // only the post to ask for.
  chat_.sent.clear();
  EXPECT_EQ(await(store_.onSendMessage(outgoing("n-2"))), "m-1");
  EXPECT_EQ(casesOf(chat_.sent), (std::vector<Murmel::Request::BodyCase>{Murmel::Request::kPostMessage}));
}

TEST_F(SendMessageTest, TheLocalCopyLeadsBeforeThePostIsAnsweredAndIsReplacedWhereItStands) {
  answerChannel(created);
  chat_.holding = true;
  auto sending = store_.onSendMessage(outgoing());
  // releaseAll empties `held`, so a size of one means that the next request has arrived. The store
  // sends one request at a time here, hence one wait and one release for each of the three steps.
  ASSERT_TRUE(vellix::test::waitUntil([&] { return chat_.held.size() == 1; }));
  chat_.releaseAll();  // getChannel
  ASSERT_TRUE(vellix::test::waitUntil([&] { return chat_.held.size() == 1; }));
  chat_.releaseAll();  // getChannelMembers
  ASSERT_TRUE(vellix::test::waitUntil([&] { return chat_.held.size() == 1; }));
  ASSERT_TRUE(chat_.sent.back().has_postmessage());
  // The post is still unanswered, and the message is already in the list with its nonce and an
  // empty id.
  EXPECT_EQ(heldIn(store_, "c"), (std::vector<std::string>{"/n-1"}));
  store_.appendReceivedMessage(message("c", "m-0", "n-bob"));  // bob's arrives meanwhile
  chat_.releaseAll();
  EXPECT_EQ(await(std::move(sending)), "m-1");
  // Bob's message came in while the post was open and went to the front, so alice's is second. The
  // confirmed message takes over that second place and is not moved back to the head: "/n-1" at
  // index 1 becomes "m-1/n-1" at index 1.
  EXPECT_EQ(heldIn(store_, "c"), (std::vector<std::string>{"m-0/n-bob", "m-1/n-1"}));
}

TEST_F(SendMessageTest, ARefusedPostAnswersEmptyAndKeepsTheLocalCopy) {
  answerChannel([](const Murmel::Request&) { return errorReply("content empty"); });
  EXPECT_EQ(await(store_.onSendMessage(outgoing())), "");
  // The copy keeps its empty id, which still marks it as unconfirmed. It stays in memory only: the
  // database gets a message once the service has confirmed it, so the stored list is empty.
  EXPECT_EQ(heldIn(store_, "c"), (std::vector<std::string>{"/n-1"}));
  EXPECT_TRUE(await(dorvel::box::MessageBox::get("c")).empty());
}

// An error reply while the channel is resolved stops the send: nothing empty is registered.
struct ResolveFailure {
  std::string name;
  Murmel::Request::BodyCase failing;
  // Counts the failing request too: a failure at getChannel stops after 1, a failure at
  // getChannelMembers after 2, and the post goes out in neither case.
  std::size_t requestsSent;
};

void PrintTo(const ResolveFailure& each, std::ostream* out) { *out << each.name; }

class ChannelResolveFailures : public SendMessageTest, public ::testing::WithParamInterface<ResolveFailure> {};

TEST_P(ChannelResolveFailures, StopTheSendAndRegisterNothing) {
  const ResolveFailure& failure = GetParam();
  answerChannel(created);
  // A copy of the script must be taken before `answer` is replaced; calling `chat_.answer` from
  // inside the new script would call itself without end. The new script refers to locals of this
  // test, which is fine because the send is awaited before they go.
  const auto served = chat_.answer;
  chat_.answer = [&](const Murmel::Request& request) -> std::optional<Murmel::Response> {
    if (request.body_case() == failure.failing) return errorReply("not a member of the channel");
    return served(request);
  };
  EXPECT_EQ(await(store_.onSendMessage(outgoing())), "");
  EXPECT_EQ(chat_.sent.size(), failure.requestsSent);
  EXPECT_TRUE(store_.channels().empty());
  EXPECT_TRUE(store_.members().empty());
  EXPECT_TRUE(store_.messages().empty());
  // Both the memory and the database are checked. A channel left behind in either would let a
  // later send treat it as resolved and skip the requests that failed here.
  EXPECT_FALSE(dorvel::box::ChannelBox::get("c").has_value());
  EXPECT_TRUE(dorvel::box::ChannelMemberBox::getMembers("c").empty());
}

INSTANTIATE_TEST_SUITE_P(Rules, ChannelResolveFailures,
                         ::testing::Values(ResolveFailure{"GetChannel", Murmel::Request::kGetChannel, 1},
                                           ResolveFailure{"GetChannelMembers", Murmel::Request::kGetChannelMembers, 2}),
                         [](const ::testing::TestParamInfo<ResolveFailure>& info) { return info.param.name; });

TEST_F(SendMessageTest, AChannelOtherThanTheOneAskedForIsRefused) {
  answerChannel(created);
  const auto served = chat_.answer;
  chat_.answer = [&](const Murmel::Request& request) -> std::optional<Murmel::Response> {
    auto reply = served(request);
    // Only the id differs; the reply is otherwise the valid one. The store compares it with the id
    // it asked for and drops the reply, so the channel is registered under neither id.
    if (request.has_getchannel()) reply->mutable_channel()->set_id("someone-elses");
    return reply;
  };
  EXPECT_EQ(await(store_.onSendMessage(outgoing())), "");
  EXPECT_TRUE(store_.channels().empty());
}

TEST_F(SendMessageTest, ASendPendingAcrossALogoutLeavesNothingForTheNextUser) {
  answerChannel(created);
  chat_.holding = true;
  auto sending = store_.onSendMessage(outgoing());
  // The two rounds answer getChannel and getChannelMembers. The wait after the loop leaves the
  // post itself unanswered, the point at which the local copy is already in the list and the
  // database write is still to come.
  for (int step = 0; step < 2; ++step) {
    ASSERT_TRUE(vellix::test::waitUntil([&] { return chat_.held.size() == 1; }));
    chat_.releaseAll();
  }
  ASSERT_TRUE(vellix::test::waitUntil([&] { return chat_.held.size() == 1; }));
  session_.close();
  EXPECT_TRUE(store_.messages().empty()) << "the store empties itself when the session closes";
  // Bob is signed in before the post is answered, so a late write by alice's send would land in
  // his database and in the list he sees. The service does create the message, yet the send
  // answers "" because the session it began in is over.
  ASSERT_TRUE(await(session_.open("bob")).ok);
  chat_.releaseAll();
  EXPECT_EQ(await(std::move(sending)), "");
  EXPECT_TRUE(store_.messages().empty());
  EXPECT_TRUE(store_.channels().empty());
  EXPECT_TRUE(await(dorvel::box::MessageBox::get("c")).empty()) << "nothing of alice's in bob's database";
}

// --- The other actions ----------------------------------------------------------------------------

TEST_F(MurmelStoreTest, PresenceCanOnlyBeSetOnlineOrInvisible) {
  chat_.answer = [](const Murmel::Request&) { return Murmel::Response(); };
  // Away is turned down before a request is made, and the presence stays at its first value,
  // OffLine.
  EXPECT_FALSE(await(store_.updateUserState(Murmel::UserStateTypeAway)));
  EXPECT_TRUE(chat_.sent.empty());
  EXPECT_EQ(store_.userStateType(), Murmel::UserStateTypeOffLine);
  EXPECT_TRUE(await(store_.updateUserState(Murmel::UserStateTypeOnline)));
  ASSERT_EQ(chat_.sent.size(), 1u);
  // Going online is asked for as the end of being invisible. The new presence is taken over once
  // the service has answered without an error.
  EXPECT_EQ(chat_.sent[0].postuserstate().action(), Murmel::UserStateActionCancelInvisible);
  EXPECT_EQ(store_.userStateType(), Murmel::UserStateTypeOnline);
  EXPECT_TRUE(await(store_.updateUserState(Murmel::UserStateTypeInvisible)));
  EXPECT_EQ(chat_.sent[1].postuserstate().action(), Murmel::UserStateActionInvisible);
  EXPECT_EQ(store_.userStateType(), Murmel::UserStateTypeInvisible);
}

TEST_F(MurmelStoreTest, AnotherUsersPresenceFailsWhenTheServiceKnowsNone) {
  chat_.answer = [](const Murmel::Request& request) {
    Murmel::Response reply;
    if (request.getuserstate().userids(0) == "bob") {
      auto* state = reply.mutable_userstates()->add_userstates();
      state->set_userid("bob");
      state->set_type(Murmel::UserStateTypeBusy);
    }
    return reply;
  };
  EXPECT_EQ(await(store_.getOtherUserState("bob")), Murmel::UserStateTypeBusy);
  // The reply for "nobody" is a successful one with no states in it, and the store answers nullopt
  // for it just as it does for a failed request.
  EXPECT_EQ(await(store_.getOtherUserState("nobody")), std::nullopt);
}

TEST_F(MurmelStoreTest, AFriendRequestIsKeptOnlyWithTheRequestTheServiceMade) {
  chat_.answer = [](const Murmel::Request& request) {
    // The refusal depends on the user id, so the same script serves both the refused request and
    // the accepted one.
    if (request.requestfriend().userid() == "bob") return errorReply("friendship exists");
    Murmel::Response reply;
    reply.mutable_timestamp()->set_seconds(1700000000);
    reply.mutable_friendrequest()->set_id("fr-1");
    reply.mutable_friendrequest()->set_to(request.requestfriend().userid());
    return reply;
  };
  EXPECT_FALSE(await(store_.onSendFriendRequest("bob", "card")));
  EXPECT_TRUE(store_.friendRequests().empty());
  EXPECT_TRUE(await(store_.onSendFriendRequest("carol", "card")));
  const auto& ask = chat_.sent.back().requestfriend();
  // The second argument of onSendFriendRequest goes out as the source id, not as the message text,
  // which stays empty.
  EXPECT_EQ(ask.sourcetype(), Murmel::CONTACT_CARD);
  EXPECT_EQ(ask.sourceid(), "card");
  EXPECT_TRUE(ask.message().empty());
  EXPECT_TRUE(store_.friendRequests().contains("fr-1"));
  const auto stored = dorvel::box::FriendRequestBox::all();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].id(), "fr-1");

  // Takes ids and removes the requests from memory and from the database without asking the
  // service; this call is not awaited, and its effect is there as soon as it returns.
  store_.removePersistFriendRequest({"fr-1"});
  EXPECT_TRUE(store_.friendRequests().empty());
  EXPECT_TRUE(dorvel::box::FriendRequestBox::all().empty());
}

TEST_F(MurmelStoreTest, ContactsComeWithTheirPresenceAndGoFromEverySet) {
  chat_.answer = [](const Murmel::Request& request) {
    Murmel::Response reply;
    // Reports every user id in the request as online, and none when the request is not about
    // presence, so the same script also serves the removal.
    for (const auto& id : request.getuserstate().userids()) {
      auto* state = reply.mutable_userstates()->add_userstates();
      state->set_userid(id);
      state->set_type(Murmel::UserStateTypeOnline);
    }
    return reply;
  };
  Murmel::Contact bob;
  bob.set_userid("bob");
  bob.set_channelid("direct-bob");
  EXPECT_TRUE(await(store_.onContactsAdd(bob)));
  EXPECT_TRUE(store_.contacts().contains("bob"));
  EXPECT_TRUE(store_.contactStates().at(Murmel::UserStateTypeOnline).contains("bob"));
  EXPECT_TRUE(dorvel::box::ContactBox::getActive().contains("bob"));

  int presenceChanges = 0;
  // The autorun runs once right away and again when something it read is replaced. Reading
  // `contactStates()` inside it is what ties it to that map, and `before` is taken after the first
  // run so that only later changes count.
  auto watching = engine::store::autorun([&] {
    store_.contactStates().size();
    ++presenceChanges;
  });
  const int before = presenceChanges;
  // Removing someone who is no contact succeeds too, and it still notifies the watchers once.
  EXPECT_TRUE(await(store_.removeContact("carol")));
  EXPECT_EQ(presenceChanges, before + 1) << "replaced even when carol was in no set";
  EXPECT_TRUE(await(store_.removeContact("bob")));
  EXPECT_FALSE(store_.contacts().contains("bob"));
  ASSERT_TRUE(store_.contactStates().contains(Murmel::UserStateTypeOnline)) << "an emptied set stays";
  EXPECT_TRUE(store_.contactStates().at(Murmel::UserStateTypeOnline).empty());
  EXPECT_FALSE(dorvel::box::ContactBox::getActive().contains("bob"));
}

TEST_F(MurmelStoreTest, AContactWithoutUserIdIsRefused) {
  // The missing user id is noticed before the presence is asked for, so nothing is sent.
  EXPECT_FALSE(await(store_.onContactsAdd(Murmel::Contact())));
  EXPECT_TRUE(chat_.sent.empty());
  EXPECT_TRUE(store_.contacts().empty());
}

TEST_F(MurmelStoreTest, AnEndedStreamFailsTheActionAndChangesNothing) {
  // nullopt stands for a stream that ended, which is a different case from an error reply. Each
  // action turns it into its own failure value, false or nullopt, and leaves the contacts and the
  // presence as they were.
  chat_.answer = [](const Murmel::Request&) { return std::optional<Murmel::Response>(); };
  Murmel::Contact bob;
  bob.set_userid("bob");
  EXPECT_FALSE(await(store_.onContactsAdd(bob)));
  EXPECT_FALSE(await(store_.removeContact("bob")));
  EXPECT_FALSE(await(store_.updateUserState(Murmel::UserStateTypeOnline)));
  EXPECT_FALSE(await(store_.onSendFriendRequest("bob", "")));
  EXPECT_EQ(await(store_.getOtherUserState("bob")), std::nullopt);
  EXPECT_TRUE(store_.contacts().empty());
  EXPECT_EQ(store_.userStateType(), Murmel::UserStateTypeOffLine);
}

// Signed out, the actions send nothing and answer their failure value.
struct SignedOutCall {
  std::string name;
  // Runs one action and tells whether it gave its failure value, which is false, nullopt or an
  // empty string depending on the action. True therefore means that the action failed as it
  // should.
  std::function<bool(MurmelStore&)> answeredFailure;
};

void PrintTo(const SignedOutCall& each, std::ostream* out) { *out << each.name; }

class SignedOutActions : public MurmelStoreTest, public ::testing::WithParamInterface<SignedOutCall> {};

TEST_P(SignedOutActions, SendNothing) {
  // The service would answer successfully, so a failure can only come from the store noticing that
  // no session is open. The empty `sent` confirms that it notices before asking.
  session_.close();
  chat_.answer = [](const Murmel::Request&) { return Murmel::Response(); };
  EXPECT_TRUE(GetParam().answeredFailure(store_));
  EXPECT_TRUE(chat_.sent.empty());
  EXPECT_TRUE(store_.contacts().empty());
  EXPECT_TRUE(store_.friendRequests().empty());
}

// In the GetOtherUserState row the `!` tests whether the optional holds a value, not which
// presence it holds.
INSTANTIATE_TEST_SUITE_P(
    Rules, SignedOutActions,
    ::testing::Values(
        SignedOutCall{"GetOtherUserState", [](MurmelStore& s) { return !await(s.getOtherUserState("bob")); }},
        SignedOutCall{"UpdateUserState",
                      [](MurmelStore& s) { return !await(s.updateUserState(Murmel::UserStateTypeOnline)); }},
        SignedOutCall{
            "OnSendMessage",
            [](MurmelStore& s) {
              // Sending answers with the id of the message, so an empty string is its failure
              // value.
              return await(s.onSendMessage(dorvel::MessageUtil::createPlainMessage("c", "alice", "n", "hi"))).empty();
            }},
        SignedOutCall{"OnContactsAdd",
                      [](MurmelStore& s) {
                        Murmel::Contact bob;
                        bob.set_userid("bob");
                        return !await(s.onContactsAdd(bob));
                      }},
        SignedOutCall{"RemoveContact", [](MurmelStore& s) { return !await(s.removeContact("bob")); }},
        SignedOutCall{"OnSendFriendRequest", [](MurmelStore& s) { return !await(s.onSendFriendRequest("bob", "")); }}),
    [](const ::testing::TestParamInfo<SignedOutCall>& info) { return info.param.name; });

}  // namespace
