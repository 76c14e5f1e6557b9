// The chat store against the development chat service over TLS on loopback, with the real chat
// client, the session and the per-user database on disk.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dorvel/global/murmel/murmel_store.h"
#include "dorvel/global/session/session_scope.h"
#include "dorvel/murmel_message/message_util.h"
#include "dorvel/persistence/database.h"
#include "dorvel/utils/paths.h"
#include "tests/global/murmel/chat_records.h"
#include "tests/global/murmel/loopback_store.h"
#include "tests/murmel/loopback_chat.h"
#include "tests/support/test_support.h"

namespace {

using vellix::test::await;
using vellix::test::casesOf;
using vellix::test::groupOf;
using vellix::test::LoopbackChat;
using vellix::test::waitUntil;

// Runs the chat store end to end against a local chat backend and checks each result in up to
// three places: the store's maps, the requests the backend received and the boxes on disk. The
// backend starts with one channel that alice belongs to and one that she doesn't. A test signs a
// user in, calls the store and then compares; effects that arrive on their own, such as a delivery
// or a kick, are waited for. Closing the session empties the store's maps, while the disk keeps
// its rows for that user's next sign-in.
class MurmelStoreChatTest : public vellix::test::LoopbackStoreTest {
 protected:
  void SetUp() override {
    LoopbackStoreTest::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function. Without this check, the
    // lines below would go on to use a backend that may be null.
    if (HasFatalFailure()) return;
    backend_->addChannel(groupOf("team", {"alice", "bob"}));
    backend_->addChannel(groupOf("secret", {"bob", "carol"}));
  }

  // Leaves out acknowledgements, so that the expected lists hold just the other requests, in the
  // order the backend reports them.
  std::vector<Murmel::Request::BodyCase> storeRequestsOf(const std::string& userId) const {
    std::vector<Murmel::Request> requests;
    for (const auto& request : backend_->requestsFrom(userId)) {
      if (!request.has_ack()) requests.push_back(request);
    }
    return casesOf(requests);
  }
};

TEST_F(MurmelStoreChatTest, AMessageReachesTheOtherMemberAndStaysOnDiskAfterARestart) {
  LoopbackChat bobsChat(endpoint());
  std::vector<Murmel::Message> bobReceived;
  // Registered before bob connects, so no message can arrive ahead of the listener.
  auto listening = bobsChat.listenResponse([&](const Murmel::Response& response) {
    if (response.has_messagecreated()) bobReceived.push_back(response.messagecreated().message());
  });
  ASSERT_TRUE(await(bobsChat.initializeMurmel("bob", "token-bob")));
  signIn("alice");

  const std::string id =
      await(store_->onSendMessage(dorvel::MessageUtil::createPlainMessage("team", "alice", "n-1", "hello")));
  ASSERT_FALSE(id.empty());
  // Alice's store doesn't hold "team" yet, so the first send fetches the channel and its members
  // before it posts.
  EXPECT_EQ(storeRequestsOf("alice"),
            (std::vector<Murmel::Request::BodyCase>{Murmel::Request::kGetChannel, Murmel::Request::kGetChannelMembers,
                                                    Murmel::Request::kPostMessage}));
  const auto& held = store_->messages().at("team");
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].id(), id);
  EXPECT_EQ(held[0].content(), "hello");
  EXPECT_EQ(store_->members().at("team").size(), 2u);
  // Bob's copy travels over his own connection, so it may still be under way when alice's send has
  // answered.
  ASSERT_TRUE(waitUntil([&] { return !bobReceived.empty(); }));
  EXPECT_EQ(bobReceived[0].id(), id);
  EXPECT_EQ(bobReceived[0].nonce(), "n-1");

  // A second message to the held channel only posts.
  ASSERT_FALSE(
      await(store_->onSendMessage(dorvel::MessageUtil::createPlainMessage("team", "alice", "n-2", "again"))).empty());
  EXPECT_EQ(storeRequestsOf("alice").back(), Murmel::Request::kPostMessage);
  // Three requests from the first send plus one post from the second.
  EXPECT_EQ(storeRequestsOf("alice").size(), 4u);

  // The message writes run on after the sends answered; they are on disk before the logout.
  const auto storedCount = [] { return await(dorvel::box::MessageBox::get("team")).size(); };
  ASSERT_TRUE(waitUntil([&] { return storedCount() == 2; }));
  session_->close();
  // The close clears the messages in memory, so the two counted after the next sign-in come from
  // disk.
  EXPECT_TRUE(store_->messages().empty());
  signIn("alice");
  ASSERT_EQ(storedCount(), 2u);
  const auto stored = await(dorvel::box::MessageBox::get("team"));
  // Both were created within one second: their order on disk is not the point here.
  EXPECT_TRUE(stored[0].id() == id || stored[1].id() == id);
  // The first send also wrote the fetched channel and its members to disk, not just the message.
  EXPECT_TRUE(dorvel::box::ChannelBox::getActive().contains("team"));
  EXPECT_EQ(dorvel::box::ChannelMemberBox::getMembers("team").size(), 2u);
}

TEST_F(MurmelStoreChatTest, AChannelTheUserIsNotInIsNeitherPostedToNorRegistered) {
  signIn("alice");
  EXPECT_EQ(await(store_->onSendMessage(dorvel::MessageUtil::createPlainMessage("secret", "alice", "n-1", "hi"))), "");
  // The send ends after the channel lookup: no member request and no post follow, and the caller
  // gets an empty id.
  EXPECT_EQ(storeRequestsOf("alice"), (std::vector<Murmel::Request::BodyCase>{Murmel::Request::kGetChannel}));
  EXPECT_TRUE(store_->channels().empty());
  EXPECT_TRUE(store_->messages().empty());
  EXPECT_FALSE(dorvel::box::ChannelBox::get("secret").has_value());
}

TEST_F(MurmelStoreChatTest, FriendsRequestsAndPresence) {
  backend_->addFriends("alice", "bob");
  backend_->setPresence("bob", Murmel::UserStateTypeBusy);
  signIn("alice");

  // The friendship is known to the backend alone at this point, as alice's store has no contacts
  // yet. The refused request must leave no record behind.
  EXPECT_FALSE(await(store_->onSendFriendRequest("bob", "card"))) << "already friends";
  EXPECT_TRUE(store_->friendRequests().empty());
  EXPECT_TRUE(await(store_->onSendFriendRequest("carol", "card")));
  ASSERT_EQ(store_->friendRequests().size(), 1u);
  EXPECT_EQ(store_->friendRequests().begin()->second.to(), "carol");
  EXPECT_EQ(dorvel::box::FriendRequestBox::all().size(), 1u);

  EXPECT_EQ(await(store_->getOtherUserState("bob")), Murmel::UserStateTypeBusy);
  Murmel::Contact bob;
  bob.set_userid("bob");
  EXPECT_TRUE(await(store_->onContactsAdd(bob)));
  // The contact passed in carries just a user id, so Busy can't come from the record; it matches
  // the presence set on the backend above.
  EXPECT_TRUE(store_->contactStates().at(Murmel::UserStateTypeBusy).contains("bob"));
  EXPECT_TRUE(dorvel::box::ContactBox::getActive().contains("bob"));

  EXPECT_TRUE(await(store_->updateUserState(Murmel::UserStateTypeInvisible)));
  EXPECT_EQ(store_->userStateType(), Murmel::UserStateTypeInvisible);

  EXPECT_TRUE(await(store_->removeContact("bob")));
  EXPECT_TRUE(store_->contacts().empty());
  // Checks the active contacts only, so it doesn't say whether a row for bob remains on disk.
  EXPECT_FALSE(dorvel::box::ContactBox::getActive().contains("bob"));
}

TEST_F(MurmelStoreChatTest, AKickOutEmptiesTheStoreAndTheNextUserSeesNoneOfIt) {
  // The test connects the kick to the logout itself: the chat client reports it, this listener
  // closes the session, and the close empties the store.
  auto forcedLogout = chat_->kickedOut().listen([&] { session_->close(); });
  signIn("alice");
  ASSERT_FALSE(
      await(store_->onSendMessage(dorvel::MessageUtil::createPlainMessage("team", "alice", "n-1", "hi"))).empty());
  ASSERT_FALSE(store_->channels().empty());
  backend_->kick("alice");
  ASSERT_TRUE(waitUntil([&] { return !session_->isOpen(); }));
  EXPECT_TRUE(store_->channels().empty());
  EXPECT_TRUE(store_->members().empty());
  EXPECT_TRUE(store_->messages().empty());

  signIn("bob");
  EXPECT_TRUE(store_->channels().empty());
  // Bob is a member of "team" on the backend, yet his own database has no trace of the channel
  // that alice's send stored in hers.
  EXPECT_FALSE(dorvel::box::ChannelBox::get("team").has_value());
}

TEST_F(MurmelStoreChatTest, ASendPendingAcrossALogoutAnswersEmptyAndStoresNothing) {
  signIn("alice");
  // With the backend silent, the send can't finish and stays pending until the logout.
  backend_->setAnswering(false);
  auto sending = store_->onSendMessage(dorvel::MessageUtil::createPlainMessage("team", "alice", "n-1", "hi"));
  // Waits until the first request has reached the backend, so the close hits a send that is truly
  // under way rather than one that hasn't begun.
  ASSERT_TRUE(waitUntil([&] { return !backend_->requestsFrom("alice").empty(); }));
  session_->close();
  // The send must still complete after the close, with an empty id, though the backend never
  // answers it.
  EXPECT_EQ(await(std::move(sending)), "");
  EXPECT_TRUE(store_->channels().empty());
  EXPECT_TRUE(store_->messages().empty());
}

}  // namespace
