// The local start-up load from the per-user database on disk, and the start-up chain it runs.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "dorvel/global/murmel/local/local_start_up.h"
#include "dorvel/global/murmel/murmel_store.h"
#include "dorvel/global/murmel/start_up_chain.h"
#include "dorvel/global/session/session_scope.h"
#include "dorvel/persistence/database.h"
#include "dorvel/utils/paths.h"
#include "tests/global/murmel/chat_records.h"
#include "tests/global/murmel/offline_chat.h"
#include "tests/support/test_support.h"

namespace {

using dorvel::MurmelStore;
using dorvel::SessionScope;
using dorvel::box::ChannelBox;
using dorvel::box::ChannelMemberBox;
using dorvel::box::ContactBox;
using dorvel::box::FriendRequestBox;
using dorvel::box::MessageBox;
using vellix::test::await;
using vellix::test::member;

// Exercises the load of a user's stored data into the chat store, then the chain runner that
// orders start-up steps. The record builders feed a fixture that opens a session for alice;
// helpers write a previous run to disk and sign her in again. The load tests then compare the
// store's maps with what was written, both before and after the load's task is awaited. The chain
// tests reuse that fixture for its store and open session, but run small recording steps in place
// of the real ones.
Murmel::Channel channel(const std::string& id) {
  Murmel::Channel c;
  c.set_id(id);
  c.set_type(Murmel::GROUP);
  c.set_name(id);
  return c;
}

// The second drives id, nonce and creation time alike, so a higher number means a newer message:
// message("team", 60) is "team-m60", created 59 seconds after "team-m1".
Murmel::Message message(const std::string& channelId, int second) {
  Murmel::Message m;
  m.set_id(channelId + "-m" + std::to_string(second));
  m.set_channelid(channelId);
  m.set_nonce("n" + std::to_string(second));
  m.mutable_createdtime()->set_seconds(1700000000 + second);
  return m;
}

Murmel::Contact contact(const std::string& userId) {
  Murmel::Contact c;
  c.set_userid(userId);
  c.set_channelid("direct-" + userId);
  return c;
}

// Unlike the shared builder of the same name, this one fixes the receiver to alice and leaves the
// state unset.
Murmel::FriendRequest friendRequest(const std::string& id, const std::string& from) {
  Murmel::FriendRequest r;
  r.set_id(id);
  r.set_from(from);
  r.set_to("alice");
  return r;
}

class LocalStartUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dorvel::paths::initialize());
    ASSERT_TRUE(await(session_.open("alice")).ok);
  }

  // What alice's last run left on disk: "team" with 60 messages, "quiet" without any, "old" no
  // longer in use; one current and one former friend; two friend requests.
  void storeLastRun() {
    ChannelBox::upsert(channel("team"));
    ChannelBox::upsert(channel("quiet"));
    // The false stores the channel as inactive. Its member and its message are still written
    // below, so the load has something on disk that it must leave out.
    ChannelBox::upsert(channel("old"), false);
    await(ChannelMemberBox::bulkUpsert({member("team", "alice"), member("team", "bob"), member("old", "carol")}));
    for (int second = 1; second <= 60; ++second) ASSERT_TRUE(await(MessageBox::insert(message("team", second))));
    ASSERT_TRUE(await(MessageBox::insert(message("old", 1))));
    ContactBox::upsert(contact("bob"));
    ContactBox::upsert(contact("carol"));
    // Carol is stored as a contact first and then inactivated, which leaves bob as the one active
    // contact.
    ContactBox::inactivate("carol");
    FriendRequestBox::bulkUpsert({friendRequest("fr-1", "dave"), friendRequest("fr-2", "erin")}, 1700000000000);
  }

  // A new sign-in of alice on the same machine.
  void signInAgain() {
    session_.close();
    ASSERT_TRUE(await(session_.open("alice")).ok);
  }

  // Declaration order matters: the home exists before SetUp initializes the paths, and the store,
  // which is built on the chat and the session, is destroyed before them. The home goes last.
  vellix::test::TempHome home_;
  vellix::test::OfflineChat chat_;
  SessionScope session_{chat_};
  MurmelStore store_{chat_, session_};
};

TEST_F(LocalStartUpTest, EmptyBoxesLoadEmptyMapsAndAnEmptyOfflineSet) {
  EXPECT_TRUE(await(dorvel::onStartUpInLocal(store_, session_, "alice")));
  EXPECT_TRUE(store_.channels().empty());
  EXPECT_TRUE(store_.members().empty());
  EXPECT_TRUE(store_.contacts().empty());
  EXPECT_TRUE(store_.friendRequests().empty());
  // The offline entry exists even without contacts, so at() on the next line finds an empty set.
  ASSERT_EQ(store_.contactStates().size(), 1u);
  EXPECT_TRUE(store_.contactStates().at(Murmel::UserStateTypeOffLine).empty());
  EXPECT_TRUE(store_.messages().empty());
}

TEST_F(LocalStartUpTest, TheLastRunsActiveDataComesBackWithTheNewestMessages) {
  storeLastRun();
  signInAgain();
  auto loading = dorvel::onStartUpInLocal(store_, session_, "alice");
  // Before the task is awaited (the chat connection opens here), all but the messages are in.
  EXPECT_EQ(store_.channels().keys(), (std::vector<std::string>{"quiet", "team"}));
  EXPECT_EQ(store_.members().at("team").size(), 2u);
  // A channel without members still gets its own empty entry.
  EXPECT_TRUE(store_.members().at("quiet").empty());
  EXPECT_FALSE(store_.members().contains("old"));
  EXPECT_EQ(store_.contacts().keys(), (std::vector<std::string>{"bob"}));
  // A loaded contact starts out offline. Carol is missing here because she was inactivated.
  EXPECT_EQ(store_.contactStates().at(Murmel::UserStateTypeOffLine), (std::set<std::string>{"bob"}));
  EXPECT_EQ(store_.friendRequests().keys(), (std::vector<std::string>{"fr-1", "fr-2"}));

  EXPECT_TRUE(await(std::move(loading)));
  const auto& team = store_.messages().at("team");
  // The load stops at 50 of the 60 stored messages, newest first: m60 down to m11, leaving m1 to
  // m10 on disk.
  ASSERT_EQ(team.size(), 50u);
  EXPECT_EQ(team.front().id(), "team-m60");
  EXPECT_EQ(team.back().id(), "team-m11");
  ASSERT_TRUE(store_.messages().contains("quiet"));
  EXPECT_TRUE(store_.messages().at("quiet").empty());
  EXPECT_FALSE(store_.messages().contains("old"));
}

TEST_F(LocalStartUpTest, NothingLoadsWithoutAnOpenSession) {
  storeLastRun();
  session_.close();
  EXPECT_FALSE(await(dorvel::onStartUpInLocal(store_, session_, "alice")));
  EXPECT_TRUE(store_.channels().empty());
  // Not even the offline entry is made, in contrast to a load from empty boxes with an open
  // session.
  EXPECT_TRUE(store_.contactStates().empty());
}

TEST_F(LocalStartUpTest, MessagesArrivingAfterALogoutAreDropped) {
  storeLastRun();
  signInAgain();
  // The maps are already filled when this call returns and the messages are still to come, so the
  // close below falls between the two parts of the load.
  auto loading = dorvel::onStartUpInLocal(store_, session_, "alice");
  session_.close();
  await(std::move(loading));
  EXPECT_TRUE(store_.channels().empty());
  EXPECT_TRUE(store_.messages().empty());
}

// --- The start-up chain ---------------------------------------------------------------------------

struct ChainCase {
  std::string name;
  // A step named here answers "<name> failed" instead of std::nullopt.
  std::vector<std::string> failing;   // steps that fail
  std::vector<std::string> throwing;  // steps that throw
  std::vector<std::string> ran;       // steps that ran, in start order
  // The text the whole chain must answer, or std::nullopt when every step succeeds.
  std::optional<std::string> failure;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in its
// output instead of the raw bytes of the struct.
void PrintTo(const ChainCase& each, std::ostream* out) { *out << each.name; }

class StartUpChainTest : public LocalStartUpTest, public ::testing::WithParamInterface<ChainCase> {};

// Tree: a -> (a1 -> a11), b, c.
TEST_P(StartUpChainTest, RunsFollowersOnlyAfterSuccessAndAnswersTheFirstFailure) {
  const ChainCase& testCase = GetParam();
  std::vector<std::string> ran;
  const auto step = [&](std::string name) -> dorvel::StartUpStep {
    // The name is copied because the factory's parameter is gone once step() returns. The record
    // and the test case are captured by reference, which holds because the test body awaits the
    // chain before they go out of scope.
    return [&, name](dorvel::StartUpContext) -> QCoro::Task<dorvel::StepFailure> {
      // Recorded before the step can fail or throw, so a failing step counts as having run.
      ran.push_back(name);
      const auto has = [&](const std::vector<std::string>& names) {
        return std::find(names.begin(), names.end(), name) != names.end();
      };
      if (has(testCase.throwing)) throw std::runtime_error(name + " threw");
      if (has(testCase.failing)) co_return name + " failed";
      co_return std::nullopt;
    };
  };
  // No step suspends, so the expected order is fixed: a with its followers down to a11, then b,
  // then c.
  std::vector<dorvel::StartUpNode> chain{
      {step("a"), {{step("a1"), {{step("a11"), {}}}}}},
      {step("b"), {}},
      {step("c"), {}},
  };
  const dorvel::StartUpContext context{store_, session_, session_.ticket(), "alice"};
  const auto failure = await(dorvel::runStartUpChain(std::move(chain), context));
  EXPECT_EQ(ran, testCase.ran);
  EXPECT_EQ(failure, testCase.failure);
}

// When a fails, a1 and a11 never start, yet b and c still run. With c and a11 both failing, all
// five run and the answer is "a11 failed", because a11 comes earlier in the chain, although the
// case lists c first. An exception is answered as its what() text, here "b threw".
INSTANTIATE_TEST_SUITE_P(
    Rules, StartUpChainTest,
    ::testing::Values(ChainCase{"AllSucceed", {}, {}, {"a", "a1", "a11", "b", "c"}, std::nullopt},
                      ChainCase{"FailedStepStopsItsFollowersOnly", {"a"}, {}, {"a", "b", "c"}, "a failed"},
                      ChainCase{"FailureDeepInTheTree", {"a1"}, {}, {"a", "a1", "b", "c"}, "a1 failed"},
                      ChainCase{
                          "FirstFailureInChainOrder", {"c", "a11"}, {}, {"a", "a1", "a11", "b", "c"}, "a11 failed"},
                      ChainCase{"ThrowingStepFailsWithItsText", {}, {"b"}, {"a", "a1", "a11", "b", "c"}, "b threw"}),
    [](const ::testing::TestParamInfo<ChainCase>& info) { return info.param.name; });

}  // namespace
