// The road to playing a space: the game detail with its owner and the owner's presence, one case
// per way the version is found, and the profile editor's changes of the signed-in user.
#include "dorvel/global/store/global_store.h"
#include "dorvel/view/main_view/mobx/main_page_store.h"
#include "dorvel/view/main_view/mobx/user_presence.h"
#include "engine/async/completer.h"
#include "korvan/src/gateway.pb.h"
#include "tests/view/main_view/mobx/store_backend.h"

#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

using dorvel::main_view::ChangeUserInfoError;
using dorvel::main_view::MainPageStore;
using dorvel::main_view::UserPresence;
using vellix::devbackend::GatewayBackend;
using vellix::devbackend::Script;
using vellix::test::await;

// Answers the presences it was given, or never when `silent`.
class ScriptedPresence final : public UserPresence {
 public:
  Murmel::UserStateType ownState() const override { return own; }
  QCoro::Task<bool> updateOwnState(Murmel::UserStateType) override { co_return false; }
  QCoro::Task<std::optional<Murmel::UserStateType>> otherUserState(std::string userId) override {
    asked.push_back(userId);
    if (silent) co_return co_await never_.future();
    co_return other;
  }

  Murmel::UserStateType own = Murmel::UserStateTypeInvisible;
  std::optional<Murmel::UserStateType> other = Murmel::UserStateTypeAway;
  bool silent = false;
  std::vector<std::string> asked;

 private:
  engine::async::Completer<std::optional<Murmel::UserStateType>> never_;
};

Game game(const std::string& status, const std::string& ownerId, const std::string& ownerType = "USER") {
  Game value;
  value.set_id("g-race");
  value.set_status(status);
  value.set_ownerid(ownerId);
  value.set_ownertype(ownerType);
  return value;
}

void scriptFound(GatewayBackend& gateway, const Game& found) {
  SearchGameByIdReply reply;
  reply.set_success(true);
  *reply.mutable_game() = found;
  gateway.scriptReply("SearchGameById", reply);
}

void scriptProfile(GatewayBackend& gateway, const std::string& userId) {
  GetProfileReply reply;
  reply.set_success(true);
  reply.mutable_user()->set_id(userId);
  gateway.scriptReply("GetProfile", reply);
}

struct DetailCase {
  const char* name;
  const char* status;
  std::function<void(GatewayBackend&)> script;
  std::function<void(ScriptedPresence&)> presence;  // none: no presence source at all
  bool found;
  const char* ownerId;
  Murmel::UserStateType ownerState;
  const char* gameStatus;
  std::vector<std::pair<const char*, std::size_t>> calls;  // method, how many calls
  std::size_t presenceAsked;
  const char* logged;  // "" when nothing starting with "get " is logged
};

// The case's name in test names, which stay the same from run to run.
void PrintTo(const DetailCase& each, std::ostream* out) { *out << each.name; }

std::vector<DetailCase> detailCases() {
  const auto answering = [](ScriptedPresence&) {};
  return {
      {"Draft",
       "DRAFT",
       [](GatewayBackend& gateway) {
         GetGameByUuidReply reply;
         reply.set_success(true);
         *reply.mutable_value() = game("DRAFT", "u-bob");
         gateway.scriptReply("GetGameByUuid", reply);
         scriptProfile(gateway, "u-bob");
       },
       answering,
       true,
       "u-bob",
       Murmel::UserStateTypeAway,
       "DRAFT",
       {{"GetGameByUuid", 1}, {"SearchGameById", 0}, {"GetProfile", 1}},
       1,
       ""},
      {"DraftRefused",
       "DRAFT",
       [](GatewayBackend& gateway) {
         GetGameByUuidReply reply;
         reply.set_code("X1");
         reply.set_message("M");
         gateway.scriptReply("GetGameByUuid", reply);
       },
       answering,
       false,
       "",
       Murmel::UserStateTypeOnline,
       "",
       {{"GetGameByUuid", 1}, {"GetProfile", 0}},
       0,
       "get game failed: code=X1, message=M"},
      {"DraftUnreachable",
       "DRAFT",
       [](GatewayBackend& gateway) {
         gateway.script("GetGameByUuid", Script{grpc::Status(grpc::StatusCode::UNAVAILABLE, "down")});
       },
       answering,
       false,
       "",
       Murmel::UserStateTypeOnline,
       "",
       {{"GetGameByUuid", 1}, {"GetProfile", 0}},
       0,
       "get game failed: errorCode=__network__error__"},
      {"PublishedMatch",
       "PUBLISHED",
       [](GatewayBackend& gateway) {
         scriptFound(gateway, game("PUBLISHED", "u-bob"));
         scriptProfile(gateway, "u-bob");
       },
       answering,
       true,
       "u-bob",
       Murmel::UserStateTypeAway,
       "PUBLISHED",
       {{"SearchGameById", 1}, {"GetGameById", 0}, {"GetProfile", 1}},
       1,
       ""},
      {"PublishedMismatch",
       "PUBLISHED",
       [](GatewayBackend& gateway) { scriptFound(gateway, game("DEPRECATED", "u-bob")); },
       answering,
       false,
       "",
       Murmel::UserStateTypeOnline,
       "",
       {{"SearchGameById", 1}, {"GetGameById", 0}, {"GetProfile", 0}},
       0,
       ""},
      {"FallbackAfterSearchError",
       "PUBLISHED",
       [](GatewayBackend& gateway) {
         gateway.script("SearchGameById", Script{grpc::Status(grpc::StatusCode::UNAVAILABLE, "down")});
         GetGameByIdReply versions;
         versions.set_success(true);
         *versions.add_values() = game("DEPRECATED", "u-bob");
         *versions.add_values() = game("PUBLISHED", "u-bob");
         gateway.scriptReply("GetGameById", versions);
         scriptProfile(gateway, "u-bob");
       },
       answering,
       true,
       "u-bob",
       Murmel::UserStateTypeAway,
       "PUBLISHED",
       {{"SearchGameById", 1}, {"GetGameById", 1}, {"GetProfile", 1}},
       1,
       ""},
      {"FallbackWithoutMatch",
       "PUBLISHED",
       [](GatewayBackend& gateway) {
         gateway.script("SearchGameById", Script{grpc::Status(grpc::StatusCode::UNAVAILABLE, "down")});
         GetGameByIdReply versions;
         versions.set_success(true);
         *versions.add_values() = game("DRAFT", "u-bob");
         gateway.scriptReply("GetGameById", versions);
       },
       answering,
       false,
       "",
       Murmel::UserStateTypeOnline,
       "",
       {{"GetGameById", 1}, {"GetProfile", 0}},
       0,
       ""},
      {"OwnGame",
       "PUBLISHED",
       [](GatewayBackend& gateway) { scriptFound(gateway, game("PUBLISHED", "u-ann")); },
       answering,
       true,
       "u-ann",
       Murmel::UserStateTypeInvisible,
       "PUBLISHED",
       {{"GetProfile", 0}},
       0,
       ""},
      {"StudioOwner",
       "PUBLISHED",
       [](GatewayBackend& gateway) {
         scriptFound(gateway, game("PUBLISHED", "u-studio", "STUDIO"));
         scriptProfile(gateway, "u-studio");
       },
       answering,
       true,
       "u-studio",
       Murmel::UserStateTypeOnline,
       "PUBLISHED",
       {{"GetProfile", 1}},
       0,
       ""},
      {"ProfileRefused",
       "PUBLISHED",
       [](GatewayBackend& gateway) {
         scriptFound(gateway, game("PUBLISHED", "u-bob"));
         GetProfileReply refused;
         refused.set_code("X1");
         gateway.scriptReply("GetProfile", refused);
       },
       answering,
       false,
       "",
       Murmel::UserStateTypeOnline,
       "",
       {{"GetProfile", 1}},
       0,
       "get user failed: code=X1, userId:u-bob, ownerType: USER"},
      {"PresenceSilent",
       "PUBLISHED",
       [](GatewayBackend& gateway) {
         scriptFound(gateway, game("PUBLISHED", "u-bob"));
         scriptProfile(gateway, "u-bob");
       },
       [](ScriptedPresence& presence) { presence.silent = true; },
       true,
       "u-bob",
       Murmel::UserStateTypeOffLine,
       "PUBLISHED",
       {{"GetProfile", 1}},
       1,
       ""},
      {"PresenceUnknown",
       "PUBLISHED",
       [](GatewayBackend& gateway) {
         scriptFound(gateway, game("PUBLISHED", "u-bob"));
         scriptProfile(gateway, "u-bob");
       },
       [](ScriptedPresence& presence) { presence.other = std::nullopt; },
       true,
       "u-bob",
       Murmel::UserStateTypeOffLine,
       "PUBLISHED",
       {{"GetProfile", 1}},
       1,
       ""},
      {"NoChatStore",
       "PUBLISHED",
       [](GatewayBackend& gateway) {
         scriptFound(gateway, game("PUBLISHED", "u-bob"));
         scriptProfile(gateway, "u-bob");
       },
       nullptr,
       true,
       "u-bob",
       Murmel::UserStateTypeOffLine,
       "PUBLISHED",
       {{"GetProfile", 1}},
       0,
       ""},
  };
}

class GameDetailTest : public vellix::test::StoreBackendTest, public ::testing::WithParamInterface<DetailCase> {
 protected:
  std::optional<vellix::test::ScopedVariable> presenceBound_{std::in_place, "VELLIX_PRESENCE_TIMEOUT_MS", "150"};
};

TEST_P(GameDetailTest, FindsTheVersionTheOwnerAndThePresence) {
  const DetailCase& detailCase = GetParam();
  detailCase.script(*gateway_);
  auto presence = std::make_shared<ScriptedPresence>();
  MainPageStore store(app().globalStore(), app().userSession().scope());
  if (detailCase.presence) {
    detailCase.presence(*presence);
    store.setUserPresence(presence);
  }

  const auto detail = await(store.getGameDetail("g-race", detailCase.status), std::chrono::seconds(10));

  ASSERT_EQ(detail.has_value(), detailCase.found);
  if (detail) {
    EXPECT_EQ(detail->owner.id(), detailCase.ownerId);
    EXPECT_EQ(detail->ownerState, detailCase.ownerState);
    EXPECT_EQ(detail->game.status(), detailCase.gameStatus);
    EXPECT_EQ(detail->game.id(), "g-race");
  }
  for (const auto& [method, count] : detailCase.calls) EXPECT_EQ(gateway_->calls(method).size(), count) << method;
  if (!gateway_->calls("GetGameByUuid").empty()) {
    EXPECT_EQ(gateway_->calls("GetGameByUuid")[0].requestAs<GetGameByUuidArgs>().uuid(), "g-race");
  }
  if (!gateway_->calls("GetProfile").empty()) {
    const auto args = gateway_->calls("GetProfile")[0].requestAs<GetProfileArgs>();
    EXPECT_EQ(args.id(), detailCase.ownerId[0] != '\0' ? detailCase.ownerId : "u-bob");
  }
  EXPECT_EQ(presence->asked.size(), detailCase.presenceAsked);
  EXPECT_EQ(newLogLinesStartingWith("get "),
            *detailCase.logged == '\0' ? std::vector<std::string>{} : std::vector<std::string>{detailCase.logged});
}

INSTANTIATE_TEST_SUITE_P(Cases, GameDetailTest, ::testing::ValuesIn(detailCases()), vellix::test::CaseName());

class ChangeUserInfoTest : public vellix::test::StoreBackendTest {
 protected:
  void scriptUsername(std::optional<grpc::Status> status) {
    if (status) {
      gateway_->script("ChangeUsername", Script{*status});
    } else {
      gateway_->scriptReply("ChangeUsername", ChangeUsernameReply());
    }
  }
  void scriptInfo(std::optional<grpc::Status> status) {
    if (status) {
      gateway_->script("ChangeUserInfo", Script{*status});
    } else {
      gateway_->scriptReply("ChangeUserInfo", ChangeUserInfoReply());
    }
  }

  MainPageStore store_{app().globalStore(), app().userSession().scope()};
};

TEST_F(ChangeUserInfoTest, NothingChangedSendsNothing) {
  EXPECT_EQ(await(store_.changeUserInfo("ann", "Ann", "Builds forests.")), ChangeUserInfoError::None);
  EXPECT_TRUE(gateway_->calls("ChangeUsername").empty());
  EXPECT_TRUE(gateway_->calls("ChangeUserInfo").empty());
}

TEST_F(ChangeUserInfoTest, AUsernameChangedTooRecentlyStopsBeforeTheRest) {
  scriptUsername(grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "1032"));
  scriptInfo(std::nullopt);
  EXPECT_EQ(await(store_.changeUserInfo("annie", "Annie", "Builds cities.")), ChangeUserInfoError::ToFrequently);
  EXPECT_EQ(gateway_->calls("ChangeUsername").size(), 1u);
  EXPECT_TRUE(gateway_->calls("ChangeUserInfo").empty());
  EXPECT_EQ(app().globalStore().currentUser().username(), "ann");
  EXPECT_EQ(app().globalStore().currentUser().nickname(), "Ann");
  EXPECT_EQ(newLogLinesStartingWith("change"), std::vector<std::string>{"change username failed: code=1032"});
}

TEST_F(ChangeUserInfoTest, AnotherUsernameFailureIsAnError) {
  scriptUsername(grpc::Status(grpc::StatusCode::UNAVAILABLE, "down"));
  EXPECT_EQ(await(store_.changeUserInfo("annie", "Ann", "Builds forests.")), ChangeUserInfoError::Error);
  EXPECT_EQ(newLogLinesStartingWith("change"),
            std::vector<std::string>{"change username failed: code=__network__error__"});
}

TEST_F(ChangeUserInfoTest, EveryChangeIsSentAndWrittenIntoTheUser) {
  scriptUsername(std::nullopt);
  scriptInfo(std::nullopt);
  EXPECT_EQ(await(store_.changeUserInfo("annie", "Annie", "Builds cities.")), ChangeUserInfoError::None);
  const auto username = gateway_->calls("ChangeUsername").at(0).requestAs<ChangeUsernameArgs>();
  EXPECT_EQ(username.userid(), "u-ann");
  EXPECT_EQ(username.username(), "annie");
  const auto info = gateway_->calls("ChangeUserInfo").at(0).requestAs<ChangeUserInfoArgs>();
  EXPECT_EQ(info.userid(), "");
  EXPECT_EQ(info.nickname(), "Annie");
  EXPECT_EQ(info.description(), "Builds cities.");
  const User& user = app().globalStore().currentUser();
  EXPECT_EQ(user.username(), "annie");
  EXPECT_EQ(user.nickname(), "Annie");
  EXPECT_EQ(user.description(), "Builds cities.");
}

TEST_F(ChangeUserInfoTest, OnlyTheDescriptionChangedSendsOnlyTheInfo) {
  scriptInfo(grpc::Status(grpc::StatusCode::UNAVAILABLE, "down"));
  EXPECT_EQ(await(store_.changeUserInfo("ann", "Ann", "Builds cities.")), ChangeUserInfoError::Error);
  EXPECT_TRUE(gateway_->calls("ChangeUsername").empty());
  EXPECT_EQ(gateway_->calls("ChangeUserInfo").size(), 1u);
  EXPECT_EQ(app().globalStore().currentUser().description(), "Builds forests.");
  EXPECT_EQ(newLogLinesStartingWith("change"),
            std::vector<std::string>{"change changeUserInfo failed: code=__network__error__"});
}

TEST_F(ChangeUserInfoTest, AChangeThatEndsAfterAnotherUserSignedInLeavesThatUserAlone) {
  gateway_->script("ChangeUserInfo", Script{std::nullopt, ChangeUserInfoReply().SerializeAsString(), {}, true});
  auto change = store_.changeUserInfo("ann", "Annie", "Builds cities.");
  ASSERT_TRUE(vellix::test::waitUntil([&] { return gateway_->calls("ChangeUserInfo").size() == 1; }));
  User bob;
  bob.set_id("u-bob");
  bob.set_nickname("Bob");
  app().globalStore().setCurrentUser(bob);
  gateway_->release("ChangeUserInfo");
  EXPECT_EQ(await(std::move(change)), ChangeUserInfoError::None);
  EXPECT_EQ(app().globalStore().currentUser().nickname(), "Bob");
  EXPECT_EQ(app().globalStore().currentUser().description(), "");
}

}  // namespace
