// The main store's querying actions on spaces and templates: what they ask, what they answer, and
// when they stay silent.
#include "dorvel/global/store/global_store.h"
#include "dorvel/utils/package_info_build.h"
#include "dorvel/view/main_view/mobx/main_page_store.h"
#include "korvan/src/gateway.pb.h"
#include "tests/view/main_view/mobx/store_backend.h"

#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

namespace {

using dorvel::main_view::MainPageStore;
using vellix::devbackend::Script;
using vellix::test::await;

// Seconds and nanoseconds are set apart so that two versions can share a second and still have an
// order.
Game version(const std::string& id, const std::string& status, std::int64_t createdSeconds, int nanos = 0) {
  Game game;
  game.set_id(id);
  game.set_status(status);
  game.mutable_createdtime()->set_seconds(createdSeconds);
  game.mutable_createdtime()->set_nanos(nanos);
  return game;
}

// Keeps the order of the games, so the statuses can serve as labels for versions that share one
// id.
std::vector<std::string> statusesOf(const std::vector<Game>& games) {
  std::vector<std::string> statuses;
  for (const Game& game : games) statuses.push_back(game.status());
  return statuses;
}

class QueryActionsTest : public vellix::test::StoreBackendTest {
 protected:
  // Makes the backend refuse the method at the transport level, which the store's log lines report
  // as __network__error__. It may follow a scripted reply in the same test and then decides the
  // next call.
  void scriptUnavailable(const std::string& method) {
    gateway_->script(method, Script{grpc::Status(grpc::StatusCode::UNAVAILABLE, "down")});
  }

  // Built with the fixture object, before SetUp makes Ann the current user. Tests that expect
  // u-ann in a request therefore depend on the store reading the user when the action runs, not
  // when it is constructed.
  MainPageStore store_{app().globalStore(), app().userSession().scope()};
};

TEST_F(QueryActionsTest, LoadAllGamesAsksForTheUserAndTakesAnEmptyListAsAnAnswer) {
  gateway_->scriptReply("GetGames", GetGamesReply());
  const auto games = await(store_.loadAllGames("u-bob", "USER"));
  // Having a value is what marks success; the list inside may be empty. A failed query, as in the
  // next test, gives no value at all.
  ASSERT_TRUE(games);
  EXPECT_TRUE(games->empty());
  const auto calls = gateway_->calls("GetGames");
  // Stops the test before the indexing below if no call was recorded, and also proves that the
  // query was sent only once.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].requestAs<GetGamesArgs>().userid(), "u-bob");
  EXPECT_EQ(calls[0].requestAs<GetGamesArgs>().type(), "USER");
}

TEST_F(QueryActionsTest, LoadAllGamesLogsATransportError) {
  scriptUnavailable("GetGames");
  EXPECT_FALSE(await(store_.loadAllGames("u-ann", "USER")));
  EXPECT_EQ(newLogLinesStartingWith("get game failed"),
            std::vector<std::string>{"get game failed: code=__network__error__"});
}

// The reply is deliberately out of order: 300 s, then 100 s + 5 ns, then 100 s + 2 ns. Sorting by
// seconds alone would tie the last two and could leave DRAFT ahead of DEPRECATED; the nanoseconds
// put DEPRECATED first.
TEST_F(QueryActionsTest, LoadSpaceStateAnswersTheVersionsOfTheSelectedGameOldestFirst) {
  GetGameByIdReply reply;
  reply.set_success(true);
  *reply.add_values() = version("g-1", "PUBLISHED", 300);
  *reply.add_values() = version("g-1", "DRAFT", 100, 5);
  *reply.add_values() = version("g-1", "DEPRECATED", 100, 2);
  gateway_->scriptReply("GetGameById", reply);
  // The action takes no id; it asks about the selected game, so that has to be set before the
  // call.
  Game selected;
  selected.set_id("g-1");
  store_.setSelectedGame(selected);

  const auto versions = await(store_.loadSpaceState());
  ASSERT_TRUE(versions);
  EXPECT_EQ(statusesOf(*versions), (std::vector<std::string>{"DEPRECATED", "DRAFT", "PUBLISHED"}));
  EXPECT_EQ(gateway_->calls("GetGameById").at(0).requestAs<GetGameByIdArgs>().gameid(), "g-1");
}

// A default reply has success unset, which protobuf reads as false, so the first call is a refusal
// and the second a transport error. Both give no value, and neither may write a log line.
TEST_F(QueryActionsTest, LoadSpaceStateAnswersARefusalSilently) {
  gateway_->scriptReply("GetGameById", GetGameByIdReply());
  EXPECT_FALSE(await(store_.loadSpaceState()));
  scriptUnavailable("GetGameById");
  EXPECT_FALSE(await(store_.loadSpaceState()));
  EXPECT_TRUE(newLogLinesStartingWith("get game").empty());
}

// The ids act as labels here. The second draft is also the newer one, so an action that chose the
// latest draft would answer second-draft and fail.
TEST_F(QueryActionsTest, GetDraftGameAnswersTheFirstDraft) {
  GetGameByIdReply reply;
  reply.set_success(true);
  *reply.add_values() = version("g-1", "PUBLISHED", 1);
  *reply.add_values() = version("first-draft", "DRAFT", 2);
  *reply.add_values() = version("second-draft", "DRAFT", 3);
  gateway_->scriptReply("GetGameById", reply);
  const auto draft = await(store_.getDraftGame("g-1"));
  ASSERT_TRUE(draft);
  EXPECT_EQ(draft->id(), "first-draft");
  EXPECT_EQ(gateway_->calls("GetGameById").at(0).requestAs<GetGameByIdArgs>().gameid(), "g-1");
}

// The query itself succeeds; there is just no draft among the versions. The caller gets the same
// empty answer as after a failure, but the log stays quiet.
TEST_F(QueryActionsTest, GetDraftGameWithoutADraftAnswersNothingAndLogsNothing) {
  GetGameByIdReply reply;
  reply.set_success(true);
  *reply.add_values() = version("g-1", "PUBLISHED", 1);
  *reply.add_values() = version("g-1", "DEPRECATED", 2);
  gateway_->scriptReply("GetGameById", reply);
  EXPECT_FALSE(await(store_.getDraftGame("g-1")));
  EXPECT_TRUE(newLogLinesStartingWith("get").empty());
}

struct NamingCase {
  const char* name;
  const char* nickname;
  const char* expected;
};

void PrintTo(const NamingCase& each, std::ostream* out) { *out << each.name; }

// WithParamInterface adds only the parameter. TestWithParam would bring a second testing::Test
// base beside the one the fixture already has.
class DraftNameTest : public QueryActionsTest, public ::testing::WithParamInterface<NamingCase> {};

TEST_P(DraftNameTest, NamesTheSpaceAfterTheUserAndTheTemplate) {
  // Works on a copy of the current user, so the id and the other fields from SetUp stay as they
  // are. The username becomes bob to keep the fallback apart from the fixture's own ann.
  User user = app().globalStore().currentUser();
  user.set_username("bob");
  user.set_nickname(GetParam().nickname);
  app().globalStore().setCurrentUser(user);
  CreateDraftGameReply reply;
  reply.set_succeed(true);
  reply.set_gameid("g-new");
  gateway_->scriptReply("CreateDraftGame", reply);
  Template forest;
  forest.set_name("Forest");
  forest.set_categoryid("c-nature");

  // Compares an optional with a string: an action that answered nothing is unequal to any id and
  // fails here too.
  EXPECT_EQ(await(store_.createDraftGames(forest)), "g-new");
  const auto args = gateway_->calls("CreateDraftGame").at(0).requestAs<CreateDraftGameArgs>();
  EXPECT_EQ(args.name(), GetParam().expected);
  // The template's category travels as an id only; the separate category field has to stay empty.
  EXPECT_EQ(args.categoryid(), "c-nature");
  EXPECT_EQ(args.category(), "");
}

// An empty nickname counts as none: with the username bob, the name becomes "bob's Forest".
INSTANTIATE_TEST_SUITE_P(Names, DraftNameTest,
                         ::testing::Values(NamingCase{"Nickname", "Ann", "Ann's Forest"},
                                           NamingCase{"NoNickname", "", "bob's Forest"}),
                         vellix::test::CaseName());

// The reply never sets succeed, so it reads as a refusal even though the call went through. Its
// log line carries the code and message from the reply, while a transport error has a code alone.
TEST_F(QueryActionsTest, CreateDraftGamesLogsARefusalWithItsCodeAndMessage) {
  CreateDraftGameReply reply;
  reply.set_code("X1");
  reply.set_message("M");
  gateway_->scriptReply("CreateDraftGame", reply);
  EXPECT_FALSE(await(store_.createDraftGames(Template())));
  scriptUnavailable("CreateDraftGame");
  EXPECT_FALSE(await(store_.createDraftGames(Template())));
  EXPECT_EQ(newLogLinesStartingWith("create draft game failed"),
            (std::vector<std::string>{"create draft game failed: code=X1, message=M",
                                      "create draft game failed: code=__network__error__"}));
}

TEST_F(QueryActionsTest, RefreshGuidChangesTheGameOnlyOnSuccess) {
  Game game;
  game.set_id("g-1");
  game.set_guid("old");
  RefreshGuidReply refused;
  // The refusal carries a guid of its own, so copying it without looking at success would turn
  // "old" into "ignored".
  refused.set_guid("ignored");
  gateway_->scriptReply("RefreshGuid", refused);
  EXPECT_FALSE(await(store_.refreshGuid(game)));
  EXPECT_EQ(game.guid(), "old");

  RefreshGuidReply accepted;
  accepted.set_success(true);
  accepted.set_guid("new");
  gateway_->scriptReply("RefreshGuid", accepted);
  // The game is changed in place, so it must outlive the action; awaiting the result here ensures
  // that.
  EXPECT_TRUE(await(store_.refreshGuid(game)));
  EXPECT_EQ(game.guid(), "new");
}

// An empty list is no reason to skip the request: the backend is still asked, with zero items and
// the current user's id.
TEST_F(QueryActionsTest, GrantAssetWithNoItemsStillAsks) {
  GrantGameAssetsReply reply;
  reply.set_success(true);
  gateway_->scriptReply("GrantGameAssets", reply);
  EXPECT_TRUE(await(store_.grantAsset({})));
  const auto args = gateway_->calls("GrantGameAssets").at(0).requestAs<GrantGameAssetsArgs>();
  EXPECT_EQ(args.itemid_size(), 0);
  EXPECT_EQ(args.userid(), "u-ann");
}

TEST_F(QueryActionsTest, FetchCheckoutGameAssetItemsAsksForTheGameAndTheUser) {
  GetGameItemsReply reply;
  reply.set_success(true);
  reply.add_items()->set_id("item-boat");
  gateway_->scriptReply("GetGameItems", reply);
  Game game;
  game.set_id("g-1");
  const auto items = await(store_.fetchCheckoutGameAssetItems(game));
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ(items->at(0).id(), "item-boat");
  const auto args = gateway_->calls("GetGameItems").at(0).requestAs<GetGameItemsArgs>();
  EXPECT_EQ(args.gameid(), "g-1");
  EXPECT_EQ(args.userid(), "u-ann");

  // The two failures are logged under different prefixes: a refusal as "fetch game items failed",
  // a transport error as "Get game items failed". The prefix match is case-sensitive, and
  // comparing whole lists shows that each failure wrote exactly one line.
  GetGameItemsReply refused;
  refused.set_code("X1");
  refused.set_message("M");
  gateway_->scriptReply("GetGameItems", refused);
  EXPECT_FALSE(await(store_.fetchCheckoutGameAssetItems(game)));
  scriptUnavailable("GetGameItems");
  EXPECT_FALSE(await(store_.fetchCheckoutGameAssetItems(game)));
  EXPECT_EQ(newLogLinesStartingWith("fetch game items failed"),
            std::vector<std::string>{"fetch game items failed: code=X1, message=M"});
  EXPECT_EQ(newLogLinesStartingWith("Get game items failed"),
            std::vector<std::string>{"Get game items failed: code=__network__error__"});
}

TEST_F(QueryActionsTest, GetTemplatesAsksByPriorityDescendingWithADefaultCountOf100) {
  GetTemplateReply reply;
  reply.add_values()->set_id("t-forest");
  // Larger than the single value returned, so the total must come from the reply and not from
  // counting the values.
  reply.set_total(41);
  gateway_->scriptReply("GetTemplates", reply);
  // Only the start is passed, which leaves the count to its default of 100; the second call below
  // passes both, 60 and 40.
  const auto page = await(store_.getTemplates(0));
  ASSERT_TRUE(page);
  ASSERT_EQ(page->values.size(), 1u);
  EXPECT_EQ(page->values[0].id(), "t-forest");
  EXPECT_EQ(page->total, 41.0);
  const auto args = gateway_->calls("GetTemplates").at(0).requestAs<GetTemplateArgs>();
  EXPECT_EQ(args.orderby(), priority);
  EXPECT_FALSE(args.asc());
  EXPECT_EQ(args.start(), 0);
  EXPECT_EQ(args.count(), 100);

  scriptUnavailable("GetTemplates");
  EXPECT_FALSE(await(store_.getTemplates(60, 40)));
  EXPECT_EQ(gateway_->calls("GetTemplates").at(1).requestAs<GetTemplateArgs>().start(), 60);
  EXPECT_EQ(gateway_->calls("GetTemplates").at(1).requestAs<GetTemplateArgs>().count(), 40);
  EXPECT_EQ(newLogLinesStartingWith("get template failed"),
            std::vector<std::string>{"get template failed: code=__network__error__"});
}

// The store sends the count minus one and leaves the start alone: 40 becomes 39 and 8 becomes 7.
// Two different counts rule out a fixed number.
TEST_F(QueryActionsTest, SearchGamesAsksForOneGameLess) {
  ExploreGamesReply reply;
  reply.add_values()->set_id("g-race");
  gateway_->scriptReply("ExploreGames", reply);
  const auto games = await(store_.searchGames(0, 40));
  ASSERT_TRUE(games);
  ASSERT_EQ(games->size(), 1u);
  EXPECT_EQ(games->at(0).id(), "g-race");
  EXPECT_TRUE(await(store_.searchGames(60, 8)));
  const auto calls = gateway_->calls("ExploreGames");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].requestAs<ExploreGamesArgs>().start(), 0);
  EXPECT_EQ(calls[0].requestAs<ExploreGamesArgs>().count(), 39);
  EXPECT_EQ(calls[1].requestAs<ExploreGamesArgs>().start(), 60);
  EXPECT_EQ(calls[1].requestAs<ExploreGamesArgs>().count(), 7);
}

TEST_F(QueryActionsTest, IncreaseGameViewCountDoesNotReadTheReply) {
  // The reply is left at its defaults, with no sign of success, and the action still answers true:
  // that the call completed is enough.
  gateway_->scriptReply("IncreaseGameViewCount", IncreaseGameViewCountReply());
  EXPECT_TRUE(await(store_.increaseGameViewCount("g-race")));
  EXPECT_EQ(gateway_->calls("IncreaseGameViewCount").at(0).requestAs<IncreaseGameViewCountArgs>().gameid(), "g-race");
  // The last member holds the call without an answer, so only the client's time limit can end it.
  // The limit is shortened before the call, as the fixture's usual one would keep the test waiting
  // for 30 seconds.
  gateway_->script("IncreaseGameViewCount", Script{std::nullopt, std::nullopt, {}, true});
  boundGatewayCallsShort();
  EXPECT_FALSE(await(store_.increaseGameViewCount("g-race")));
  EXPECT_EQ(newLogLinesStartingWith("get game failed"), std::vector<std::string>{"get game failed: code=__timeout__"});
}

TEST_F(QueryActionsTest, FeedbackLeavesOutEmptyScreenshotAddressesAndCarriesTheVersion) {
  FeedbackReply reply;
  reply.set_success(true);
  gateway_->scriptReply("Feedback", reply);
  // Of the three addresses two are empty, so a single one may reach the backend.
  EXPECT_TRUE(await(store_.feedback("SUGGESTION", "More trees.", {"", "https://media/a.png", ""})));
  const auto args = gateway_->calls("Feedback").at(0).requestAs<FeedbackArgs>();
  ASSERT_EQ(args.screenshots_size(), 1);
  EXPECT_EQ(args.screenshots(0), "https://media/a.png");
  EXPECT_EQ(args.category(), "SUGGESTION");
  // The package version and the build number the build was configured with: four numbers.
  EXPECT_EQ(args.version(), VELLIX_PACKAGE_VERSION "." VELLIX_PACKAGE_BUILD_NUMBER);
  // The comparison above builds its expected text from the same two macros and would accept any
  // content. This checks the shape by itself.
  EXPECT_TRUE(std::regex_match(args.version(), std::regex(R"(\d+\.\d+\.\d+\.\d+)"))) << args.version();
}

TEST_F(QueryActionsTest, LoadUpdatingInfoAsksForLinux) {
  // Left without any version data: a completed call is enough for an answer, and only the
  // transport error below gives none.
  GetDesktopVersionReply reply;
  gateway_->scriptReply("GetDesktopVersion", reply);
  EXPECT_TRUE(await(store_.loadUpdatingInfo()));
  EXPECT_EQ(gateway_->calls("GetDesktopVersion").at(0).requestAs<GetDesktopVersionArgs>().platform(),
            GetDesktopVersionArgs::kLinux);
  scriptUnavailable("GetDesktopVersion");
  EXPECT_FALSE(await(store_.loadUpdatingInfo()));
  EXPECT_EQ(newLogLinesStartingWith("Get version info failed"),
            std::vector<std::string>{"Get version info failed: code=__network__error__"});
}

}  // namespace
