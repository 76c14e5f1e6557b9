// The development backend keeps state: every changing call shows in the next read over the wire,
// refused calls change nothing, uploads come back from the file server within their limits,
// feedback is recorded, the play page has pages to turn, and the web sites answer by host name.
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/korvan/devbackend_fixture.h"

namespace {

using vellix::test::CaseName;
using vellix::test::DevBackendTest;
using vellix::test::fixture;
using namespace std::chrono_literals;

// A backend with Ann and Bob signed in, and reads over the wire for the cases below.
class BackendStateTest : public DevBackendTest {
 public:
  using DevBackendTest::backend_;
  using DevBackendTest::call;
  using DevBackendTest::files;
  using DevBackendTest::filesOrigin;
  using DevBackendTest::signIn;

  void SetUp() override {
    started = std::chrono::system_clock::now();
    DevBackendTest::SetUp();
    if (HasFatalFailure()) return;
    ann = signIn("ann@example.test", "vellix-dev-ann");
    bob = signIn("bob@example.test", "vellix-dev-bob");
  }

  std::vector<Game> versions(const std::string& gameId) {
    GetGameByIdArgs args;
    args.set_gameid(gameId);
    GetGameByIdReply reply;
    EXPECT_TRUE(call(&Gateway::Stub::GetGameById, ann, args, reply).ok());
    return {reply.values().begin(), reply.values().end()};
  }

  std::optional<Game> versionWithStatus(const std::string& gameId, const std::string& status) {
    for (const Game& game : versions(gameId)) {
      if (game.status() == status) return game;
    }
    return std::nullopt;
  }

  std::optional<Game> published(const std::string& gameId) {
    SearchGameByIdArgs args;
    args.set_gameid(gameId);
    SearchGameByIdReply reply;
    EXPECT_TRUE(call(&Gateway::Stub::SearchGameById, bob, args, reply).ok());
    if (!reply.success()) return std::nullopt;
    return reply.game();
  }

  std::vector<Game> spacesOf(const std::string& token, const std::string& userId) {
    GetGamesArgs args;
    args.set_userid(userId);
    GetGamesReply reply;
    EXPECT_TRUE(call(&Gateway::Stub::GetGames, token, args, reply).ok());
    return {reply.values().begin(), reply.values().end()};
  }

  std::vector<std::string> spaceIdsOf(const std::string& token, const std::string& userId) {
    std::vector<std::string> ids;
    for (const Game& game : spacesOf(token, userId)) ids.push_back(game.id());
    return ids;
  }

  std::vector<std::string> explored(int start, int count) {
    ExploreGamesArgs args;
    args.set_start(start);
    args.set_count(count);
    ExploreGamesReply reply;
    EXPECT_TRUE(call(&Gateway::Stub::ExploreGames, bob, args, reply).ok());
    std::vector<std::string> ids;
    for (const Game& game : reply.values()) ids.push_back(game.id());
    return ids;
  }

  User user(const std::string& userId) {
    GetUserArgs args;
    args.set_userid(userId);
    GetUserReply reply;
    EXPECT_TRUE(call(&Gateway::Stub::GetUser, ann, args, reply).ok());
    return reply.value();
  }

  User profile(const std::string& userId) {
    GetProfileArgs args;
    args.set_id(userId);
    args.set_type("USER");
    GetProfileReply reply;
    EXPECT_TRUE(call(&Gateway::Stub::GetProfile, bob, args, reply).ok());
    EXPECT_TRUE(reply.success());
    return reply.user();
  }

  // Asks for a presigned address for `fileName` and PUTs `bytes` to it; answers the PUT's status.
  int upload(const std::string& fileName, const std::string& bytes) {
    GetMediaPresignedUrlArgs args;
    args.set_filename(fileName);
    GetMediaPresignedUrlReply urls;
    if (!call(&Gateway::Stub::GetMediaPresignedUrl, ann, args, urls).ok()) return -1;
    EXPECT_EQ(urls.presignedurl().rfind(filesOrigin() + "/upload/", 0), 0u) << urls.presignedurl();
    EXPECT_EQ(urls.url(), filesOrigin() + "/media/" + fileName);
    auto answer = files()->Put(urls.presignedurl().substr(filesOrigin().size()).c_str(), bytes, "image/png");
    return answer ? answer->status : -1;
  }

  std::string ann, bob;
  // When the test began, before the backend started: no change it makes is older.
  std::chrono::system_clock::time_point started;
  // What a change made that its read looks for (a new space's id, a new share identifier).
  std::string made;
};

std::string repeated(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// A call succeeded when its status is OK and its reply's success flag, where it has one, is set.
template <typename Reply>
bool succeeded(const grpc::Status& status, const Reply& reply) {
  if constexpr (requires { reply.succeed(); }) {
    return status.ok() && reply.succeed();
  } else if constexpr (requires { reply.success(); }) {
    return status.ok() && reply.success();
  } else {
    return status.ok();
  }
}

// One changing call, by `token`, that must succeed.
template <typename Request, typename Reply, typename Method>
Reply change(BackendStateTest& t, Method method, const std::string& token, const Request& request) {
  Reply reply;
  const grpc::Status status = t.call(method, token, request, reply);
  EXPECT_TRUE(succeeded(status, reply)) << status.error_message() << " " << request.DebugString();
  return reply;
}

struct ChangeCase {
  const char* name;
  std::function<void(BackendStateTest&)> change;
  std::function<void(BackendStateTest&)> expectNextRead;
};

class ChangingCallsTest : public BackendStateTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangingCallsTest, TheNextReadShowsTheChange) {
  GetParam().change(*this);
  if (HasFailure()) return;
  GetParam().expectNextRead(*this);
}

PublishDraftGameArgs publishArgs(const std::string& gameId) {
  PublishDraftGameArgs args;
  args.set_gameid(gameId);
  return args;
}

DeleteDraftGameArgs deleteDraftArgs(const std::string& gameId) {
  DeleteDraftGameArgs args;
  args.set_id(gameId);
  return args;
}

const ChangeCase kChangeCases[] = {
    {"PublishMakesTheDraftThePublishedVersion",
     [](BackendStateTest& t) {
       change<PublishDraftGameArgs, PublishDraftGameReply>(t, &Gateway::Stub::PublishDraftGame, t.ann,
                                                           publishArgs("g-forest"));
     },
     [](BackendStateTest& t) {
       const auto game = t.published("g-forest");
       ASSERT_TRUE(game);
       EXPECT_EQ(game->status(), "PUBLISHED");
       EXPECT_EQ(game->description(), "A quiet forest with a lake and a cave.");
       // The draft's content takes the main version's place, first by creation, so the space page
       // shows it on its first card; the draft stays after it.
       const auto versions = t.versions("g-forest");
       ASSERT_EQ(versions.size(), 2u);
       EXPECT_EQ(versions[0].status(), "PUBLISHED");
       EXPECT_EQ(versions[0].description(), "A quiet forest with a lake and a cave.");
       EXPECT_EQ(versions[1].status(), "DRAFT");
       EXPECT_LT(versions[0].createdtime().seconds(), versions[1].createdtime().seconds());
     }},
    {"DeletingADraftRemovesIt",
     [](BackendStateTest& t) {
       change<DeleteDraftGameArgs, DeleteDraftGameReply>(t, &Gateway::Stub::DeleteDraftGame, t.ann,
                                                         deleteDraftArgs("g-forest"));
     },
     [](BackendStateTest& t) {
       EXPECT_FALSE(t.versionWithStatus("g-forest", "DRAFT"));
       EXPECT_TRUE(t.versionWithStatus("g-forest", "PUBLISHED"));
       const auto mine = t.spacesOf(t.ann, "u-ann");
       ASSERT_FALSE(mine.empty());
       EXPECT_EQ(mine.front().status(), "PUBLISHED");
     }},
    {"DeletingASpaceRemovesIt",
     [](BackendStateTest& t) {
       DeleteGameArgs args;
       args.set_id("g-forest");
       change<DeleteGameArgs, DeleteGameReply>(t, &Gateway::Stub::DeleteGame, t.ann, args);
     },
     [](BackendStateTest& t) {
       EXPECT_TRUE(t.versions("g-forest").empty());
       EXPECT_FALSE(t.published("g-forest"));
       EXPECT_EQ(t.spaceIdsOf(t.ann, "u-ann"), std::vector<std::string>{"g-empty"});
       EXPECT_EQ(t.explored(0, 100), (std::vector<std::string>{"g-race", "g-castle", "g-maze", "g-islands"}));
     }},
    {"BatchDeletionRemovesTheEmptySpaces",
     [](BackendStateTest& t) {
       BatchDeleteGameArgs args;
       args.add_gameids("g-empty");
       change<BatchDeleteGameArgs, BatchDeleteGameReply>(t, &Gateway::Stub::BatchDeleteGame, t.ann, args);
     },
     [](BackendStateTest& t) { EXPECT_EQ(t.spaceIdsOf(t.ann, "u-ann"), std::vector<std::string>{"g-forest"}); }},
    {"BackupMakesADraftOfThePublishedVersion",
     [](BackendStateTest& t) {
       change<DeleteDraftGameArgs, DeleteDraftGameReply>(t, &Gateway::Stub::DeleteDraftGame, t.ann,
                                                         deleteDraftArgs("g-forest"));
       BackupToDraftGameArgs args;
       args.set_gameid("g-forest");
       change<BackupToDraftGameArgs, BackupToDraftGameReply>(t, &Gateway::Stub::BackupToDraftGame, t.ann, args);
     },
     [](BackendStateTest& t) {
       const auto draft = t.versionWithStatus("g-forest", "DRAFT");
       ASSERT_TRUE(draft);
       EXPECT_EQ(draft->description(), "A quiet forest with a lake.");
       EXPECT_FALSE(draft->guid().empty());
     }},
    {"BackupMakesADraftOfARemovedVersion",
     [](BackendStateTest& t) {
       change<DeleteDraftGameArgs, DeleteDraftGameReply>(t, &Gateway::Stub::DeleteDraftGame, t.ann,
                                                         deleteDraftArgs("g-forest"));
       DeprecatePublishGameArgs remove;
       remove.set_gameid("g-forest");
       change<DeprecatePublishGameArgs, DeprecatePublishGameReply>(t, &Gateway::Stub::DeprecatePublishGame, t.ann,
                                                                   remove);
       BackupToDraftGameArgs args;
       args.set_gameid("g-forest");
       change<BackupToDraftGameArgs, BackupToDraftGameReply>(t, &Gateway::Stub::BackupToDraftGame, t.ann, args);
     },
     [](BackendStateTest& t) {
       const auto versions = t.versions("g-forest");
       ASSERT_EQ(versions.size(), 2u);
       EXPECT_EQ(versions[0].status(), "DEPRECATED");
       EXPECT_EQ(versions[1].status(), "DRAFT");
       EXPECT_EQ(versions[1].description(), "A quiet forest with a lake.");
       EXPECT_FALSE(versions[1].guid().empty());
     }},
    {"CreatingADraftMakesANewEmptySpace",
     [](BackendStateTest& t) {
       CreateDraftGameArgs args;
       args.set_name("Ann's Forest");
       args.set_categoryid("cat-adventure");
       t.made =
           change<CreateDraftGameArgs, CreateDraftGameReply>(t, &Gateway::Stub::CreateDraftGame, t.ann, args).gameid();
     },
     [](BackendStateTest& t) {
       const auto mine = t.spacesOf(t.ann, "u-ann");
       ASSERT_EQ(mine.size(), 3u);
       const Game& created = mine.back();
       EXPECT_EQ(created.id(), t.made);
       EXPECT_EQ(created.name(), "Ann's Forest");
       EXPECT_EQ(created.status(), "DRAFT");
       EXPECT_TRUE(created.emptygame());
       EXPECT_EQ(created.ownerid(), "u-ann");
       EXPECT_EQ(t.versions(t.made).size(), 1u);
     }},
    {"UpdatingTheInformationChangesTheDraft",
     [](BackendStateTest& t) {
       UpdateGameInfoArgs args;
       args.set_id("g-forest");
       args.set_name("Lake");
       args.set_description("Now with a lake.");
       args.set_maxplayer(30);
       args.add_desktopurl(t.filesOrigin() + "/media/d.png");
       args.add_defaulturl(t.filesOrigin() + "/media/f.png");
       args.add_mobileurl(t.filesOrigin() + "/media/m.png");
       change<UpdateGameInfoArgs, UpdateGameInfoReply>(t, &Gateway::Stub::UpdateGameInfo, t.ann, args);
     },
     [](BackendStateTest& t) {
       const auto draft = t.versionWithStatus("g-forest", "DRAFT");
       ASSERT_TRUE(draft);
       EXPECT_EQ(draft->name(), "Lake");
       EXPECT_EQ(draft->description(), "Now with a lake.");
       EXPECT_EQ(draft->maxplayer(), 30.0);
       ASSERT_EQ(draft->featured_size(), 1);
       EXPECT_EQ(draft->featured(0).url(), t.filesOrigin() + "/media/d.png");
       ASSERT_EQ(draft->mobilefeatured_size(), 1);
       EXPECT_EQ(draft->mobilefeatured(0).url(), t.filesOrigin() + "/media/m.png");
       EXPECT_EQ(t.published("g-forest")->name(), "Ann's Forest");
     }},
    {"ChangingTheUsernameShowsInEveryRead",
     [](BackendStateTest& t) {
       ChangeUsernameArgs args;
       args.set_userid("u-ann");
       args.set_username("ann.forest_2");
       change<ChangeUsernameArgs, ChangeUsernameReply>(t, &Gateway::Stub::ChangeUsername, t.ann, args);
     },
     [](BackendStateTest& t) {
       EXPECT_EQ(t.user("u-ann").username(), "ann.forest_2");
       EXPECT_EQ(t.profile("u-ann").username(), "ann.forest_2");
     }},
    {"ChangingTheProfileShowsInEveryRead",
     [](BackendStateTest& t) {
       ChangeUserInfoArgs args;
       args.set_nickname(repeated("é", 30));
       args.set_description("Builds lakes.\nAnd caves.");
       change<ChangeUserInfoArgs, ChangeUserInfoReply>(t, &Gateway::Stub::ChangeUserInfo, t.ann, args);
     },
     [](BackendStateTest& t) {
       EXPECT_EQ(t.user("u-ann").nickname(), repeated("é", 30));
       EXPECT_EQ(t.profile("u-ann").description(), "Builds lakes.\nAnd caves.");
     }},
    {"DeprecatingWithdrawsThePublishedVersion",
     [](BackendStateTest& t) {
       DeprecatePublishGameArgs args;
       args.set_gameid("g-race");
       change<DeprecatePublishGameArgs, DeprecatePublishGameReply>(t, &Gateway::Stub::DeprecatePublishGame, t.bob,
                                                                   args);
     },
     [](BackendStateTest& t) {
       EXPECT_FALSE(t.published("g-race"));
       EXPECT_EQ(t.explored(0, 100), (std::vector<std::string>{"g-forest", "g-castle", "g-maze", "g-islands"}));
       EXPECT_TRUE(t.spacesOf(t.ann, "u-bob").size() == 1u);
       // Its updated time is the withdrawal's, which the space page shows as the removal time.
       const auto withdrawn = t.versionWithStatus("g-race", "DEPRECATED");
       ASSERT_TRUE(withdrawn);
       EXPECT_GE(withdrawn->updatedtime().seconds(), std::chrono::system_clock::to_time_t(t.started));
       EXPECT_LE(withdrawn->updatedtime().seconds(),
                 std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
     }},
    {"RefreshingTheGuidMovesTheShareLink",
     [](BackendStateTest& t) {
       RefreshGuidArgs args;
       args.set_gameid("g-forest");
       t.made = change<RefreshGuidArgs, RefreshGuidReply>(t, &Gateway::Stub::RefreshGuid, t.ann, args).guid();
     },
     [](BackendStateTest& t) {
       for (const auto& [guid, found] : {std::pair{t.made, true}, std::pair{std::string("d0c5a1e2-forest"), false}}) {
         GetGameByUuidArgs args;
         args.set_uuid(guid);
         GetGameByUuidReply reply;
         ASSERT_TRUE(t.call(&Gateway::Stub::GetGameByUuid, t.bob, args, reply).ok());
         EXPECT_EQ(reply.success(), found) << guid;
       }
     }},
    {"GrantingAnAssetTakesItOffTheOffer",
     [](BackendStateTest& t) {
       GrantGameAssetsArgs args;
       args.set_userid("u-ann");
       args.add_itemid("item-lantern");
       change<GrantGameAssetsArgs, GrantGameAssetsReply>(t, &Gateway::Stub::GrantGameAssets, t.ann, args);
     },
     [](BackendStateTest& t) {
       GetGameItemsArgs args;
       args.set_gameid("g-forest");
       args.set_userid("u-ann");
       GetGameItemsReply reply;
       ASSERT_TRUE(t.call(&Gateway::Stub::GetGameItems, t.ann, args, reply).ok());
       ASSERT_EQ(reply.items_size(), 1);
       EXPECT_EQ(reply.items(0).id(), "item-boat");
     }},
    {"AViewIsCounted",
     [](BackendStateTest& t) {
       IncreaseGameViewCountArgs args;
       args.set_gameid("g-race");
       change<IncreaseGameViewCountArgs, IncreaseGameViewCountReply>(t, &Gateway::Stub::IncreaseGameViewCount, t.ann,
                                                                     args);
     },
     [](BackendStateTest& t) { EXPECT_EQ(t.published("g-race")->viewcount(), 871.0); }},
    {"FeedbackIsRecorded",
     [](BackendStateTest& t) {
       FeedbackArgs args;
       args.set_email("ann@example.test");
       args.set_category("BUG");
       args.set_message(std::string(1000, 'm'));
       args.set_version("1.0.0.7");
       args.set_type("DESKTOP");
       args.add_screenshots(t.filesOrigin() + "/media/shot.png");
       change<FeedbackArgs, FeedbackReply>(t, &Gateway::Stub::Feedback, t.ann, args);
     },
     [](BackendStateTest& t) {
       const auto received = t.backend_->feedback();
       ASSERT_EQ(received.size(), 1u);
       EXPECT_EQ(received[0].category(), "BUG");
       EXPECT_EQ(received[0].message(), std::string(1000, 'm'));
       ASSERT_EQ(received[0].screenshots_size(), 1);
       EXPECT_EQ(received[0].screenshots(0), t.filesOrigin() + "/media/shot.png");
     }},
    {"RequestingATokenIssuesOneForTheCaller",
     [](BackendStateTest& t) {
       RequestTokenArgs args;
       args.set_client(RequestTokenArgs::kLauncher);
       t.made = change<RequestTokenArgs, RequestTokenReply>(t, &Gateway::Stub::RequestToken, t.bob, args).token();
     },
     [](BackendStateTest& t) {
       CheckTokenArgs args;
       args.set_accesstoken(t.made);
       CheckTokenReply reply;
       ASSERT_TRUE(t.call(&Gateway::Stub::CheckToken, "", args, reply).ok());
       EXPECT_TRUE(reply.valid());
       EXPECT_EQ(t.backend_->userForToken(t.made), "u-bob");
     }},
    {"AnUploadIsServedBack",
     [](BackendStateTest& t) { EXPECT_EQ(t.upload("0b5e-shot.png", std::string("\x89PNG\0\r\n", 7)), 200); },
     [](BackendStateTest& t) {
       auto download = t.files()->Get("/media/0b5e-shot.png");
       ASSERT_TRUE(download);
       EXPECT_EQ(download->status, 200);
       EXPECT_EQ(download->body, std::string("\x89PNG\0\r\n", 7));
       EXPECT_EQ(download->get_header_value("Content-Type"), "image/png");
       EXPECT_EQ(download->get_header_value("X-Content-Type-Options"), "nosniff");
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, ChangingCallsTest, ::testing::ValuesIn(kChangeCases), CaseName());

// However a draft comes to be, it has its guid from the start, and the space's first version (the
// record the share dialog of a draft is handed) carries it, so the share link lands on the draft.
struct DraftShareCase {
  const char* name;
  std::function<void(nlohmann::json&)> seed;                // a change to the fixture, if any
  std::function<std::string(BackendStateTest&)> makeDraft;  // answers the space's id
};

class DraftShareTest : public BackendStateTest, public ::testing::WithParamInterface<DraftShareCase> {
 public:
  vellix::devbackend::GatewayOptions options() override {
    auto options = BackendStateTest::options();
    if (GetParam().seed) GetParam().seed(options.fixture);
    return options;
  }
};

TEST_P(DraftShareTest, TheSpacesFirstVersionCarriesTheDraftsGuidAndItsShareLinkLandsOnTheDraft) {
  const std::string gameId = GetParam().makeDraft(*this);
  if (HasFailure()) return;
  const auto draft = versionWithStatus(gameId, "DRAFT");
  ASSERT_TRUE(draft);
  EXPECT_FALSE(draft->guid().empty());
  const std::string guid = versions(gameId).front().guid();
  EXPECT_EQ(guid, draft->guid());
  ASSERT_FALSE(guid.empty());
  if (!made.empty()) {
    EXPECT_EQ(guid, made) << "the new share id";
  }

  auto landing = files()->Get(("/app/spaces/draft/" + guid).c_str(), httplib::Headers{{"Host", "www.localhost"}});
  ASSERT_TRUE(landing);
  EXPECT_EQ(landing->status, 200);
  EXPECT_NE(landing->body.find("href=\"vellix://dorvel/draft/" + guid + "\""), std::string::npos);
  GetGameByUuidArgs args;
  args.set_uuid(guid);
  GetGameByUuidReply reply;
  ASSERT_TRUE(call(&Gateway::Stub::GetGameByUuid, bob, args, reply).ok());
  EXPECT_TRUE(reply.success());
  EXPECT_EQ(reply.value().id(), gameId);
  EXPECT_EQ(reply.value().status(), "DRAFT");
}

std::string createSpace(BackendStateTest& t) {
  CreateDraftGameArgs args;
  args.set_name("Ann's Lake");
  args.set_categoryid("cat-adventure");
  return change<CreateDraftGameArgs, CreateDraftGameReply>(t, &Gateway::Stub::CreateDraftGame, t.ann, args).gameid();
}

void backUp(BackendStateTest& t, const std::string& gameId) {
  BackupToDraftGameArgs args;
  args.set_gameid(gameId);
  change<BackupToDraftGameArgs, BackupToDraftGameReply>(t, &Gateway::Stub::BackupToDraftGame, t.ann, args);
}

const DraftShareCase kDraftShareCases[] = {
    {"SeededBesideAPublishedVersion", nullptr, [](BackendStateTest&) { return std::string("g-forest"); }},
    {"SeededAlone", nullptr, [](BackendStateTest&) { return std::string("g-empty"); }},
    {"SeededWithoutAGuid",
     [](nlohmann::json& fixture) {
       for (auto& space : fixture.at("spaces")) {
         for (auto& version : space.at("versions")) version.erase("guid");
       }
     },
     [](BackendStateTest&) { return std::string("g-forest"); }},
    {"Created", nullptr, createSpace},
    {"CreatedThenPublished", nullptr,
     [](BackendStateTest& t) {
       const std::string id = createSpace(t);
       change<PublishDraftGameArgs, PublishDraftGameReply>(t, &Gateway::Stub::PublishDraftGame, t.ann, publishArgs(id));
       return id;
     }},
    {"PublishedOverAnEarlierVersion", nullptr,
     [](BackendStateTest& t) {
       change<PublishDraftGameArgs, PublishDraftGameReply>(t, &Gateway::Stub::PublishDraftGame, t.ann,
                                                           publishArgs("g-forest"));
       return std::string("g-forest");
     }},
    {"BackedUpFromThePublishedVersion", nullptr,
     [](BackendStateTest& t) {
       change<DeleteDraftGameArgs, DeleteDraftGameReply>(t, &Gateway::Stub::DeleteDraftGame, t.ann,
                                                         deleteDraftArgs("g-forest"));
       backUp(t, "g-forest");
       return std::string("g-forest");
     }},
    {"BackedUpFromARemovedVersion", nullptr,
     [](BackendStateTest& t) {
       DeprecatePublishGameArgs remove;
       remove.set_gameid("g-race");
       change<DeprecatePublishGameArgs, DeprecatePublishGameReply>(t, &Gateway::Stub::DeprecatePublishGame, t.bob,
                                                                   remove);
       BackupToDraftGameArgs args;
       args.set_gameid("g-race");
       change<BackupToDraftGameArgs, BackupToDraftGameReply>(t, &Gateway::Stub::BackupToDraftGame, t.bob, args);
       return std::string("g-race");
     }},
    {"BackedUpOverTheDraft", nullptr,
     [](BackendStateTest& t) {
       backUp(t, "g-forest");
       return std::string("g-forest");
     }},
    {"GivenANewShareLink", nullptr,
     [](BackendStateTest& t) {
       RefreshGuidArgs args;
       args.set_gameid("g-forest");
       t.made = change<RefreshGuidArgs, RefreshGuidReply>(t, &Gateway::Stub::RefreshGuid, t.ann, args).guid();
       EXPECT_NE(t.made, "d0c5a1e2-forest");
       return std::string("g-forest");
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, DraftShareTest, ::testing::ValuesIn(kDraftShareCases), CaseName());

// A refused call answers a clear code and leaves every read as it was.
struct RefusalCase {
  const char* name;
  // Answers the status of the call and the refusal code of its reply, if it has one.
  std::function<std::pair<grpc::Status, std::string>(BackendStateTest&)> attempt;
  grpc::StatusCode status;
  std::string code;  // the status message for a failed call, the reply's code for a refused one
};

class RefusedCallsTest : public BackendStateTest, public ::testing::WithParamInterface<RefusalCase> {
 public:
  // Everything the refused calls could have touched, as bytes.
  std::string snapshot() {
    std::string state;
    for (const char* id : {"u-ann", "u-bob"}) state += user(id).SerializeAsString();
    for (const Game& game : spacesOf(ann, "u-ann")) state += game.SerializeAsString();
    for (const char* id : {"g-forest", "g-race"}) {
      for (const Game& game : versions(id)) state += game.SerializeAsString();
    }
    return state + std::to_string(backend_->feedback().size());
  }
};

TEST_P(RefusedCallsTest, AnswerTheirCodeAndChangeNothing) {
  const std::string before = snapshot();
  const auto [status, code] = GetParam().attempt(*this);
  EXPECT_EQ(status.error_code(), GetParam().status) << status.error_message();
  EXPECT_EQ(status.ok() ? code : status.error_message(), GetParam().code);
  EXPECT_EQ(snapshot(), before);
}

template <typename Reply, typename Request, typename Method>
std::pair<grpc::Status, std::string> attempt(BackendStateTest& t, Method method, const std::string& token,
                                             const Request& request) {
  Reply reply;
  const grpc::Status status = t.call(method, token, request, reply);
  EXPECT_FALSE(succeeded(status, reply)) << request.DebugString();
  if constexpr (requires { reply.code(); }) {
    return {status, reply.code()};
  } else {
    return {status, ""};
  }
}

std::pair<grpc::Status, std::string> renameAnn(BackendStateTest& t, const std::string& userId,
                                               const std::string& username) {
  ChangeUsernameArgs args;
  args.set_userid(userId);
  args.set_username(username);
  return attempt<ChangeUsernameReply>(t, &Gateway::Stub::ChangeUsername, t.ann, args);
}

std::pair<grpc::Status, std::string> editAnn(BackendStateTest& t, const std::string& userId,
                                             const std::string& nickname, const std::string& description) {
  ChangeUserInfoArgs args;
  args.set_userid(userId);
  args.set_nickname(nickname);
  args.set_description(description);
  return attempt<ChangeUserInfoReply>(t, &Gateway::Stub::ChangeUserInfo, t.ann, args);
}

FeedbackArgs goodFeedback() {
  FeedbackArgs args;
  args.set_email("ann@example.test");
  args.set_category("SUGGESTION");
  args.set_message("More trees.");
  args.set_version("1.0.0.7");
  args.set_type("DESKTOP");
  return args;
}

std::pair<grpc::Status, std::string> sendFeedback(BackendStateTest& t,
                                                  const std::function<void(FeedbackArgs&)>& spoil) {
  FeedbackArgs args = goodFeedback();
  spoil(args);
  return attempt<FeedbackReply>(t, &Gateway::Stub::Feedback, t.ann, args);
}

std::pair<grpc::Status, std::string> editForest(BackendStateTest& t,
                                                const std::function<void(UpdateGameInfoArgs&)>& spoil) {
  UpdateGameInfoArgs args;
  args.set_id("g-forest");
  args.set_name("Lake");
  args.set_maxplayer(8);
  spoil(args);
  return attempt<UpdateGameInfoReply>(t, &Gateway::Stub::UpdateGameInfo, t.ann, args);
}

std::pair<grpc::Status, std::string> presign(BackendStateTest& t, const std::string& fileName) {
  GetMediaPresignedUrlArgs args;
  args.set_filename(fileName);
  return attempt<GetMediaPresignedUrlReply>(t, &Gateway::Stub::GetMediaPresignedUrl, t.ann, args);
}

const RefusalCase kRefusalCases[] = {
    {"UsernameWithASpace", [](auto& t) { return renameAnn(t, "u-ann", "ann ie"); }, grpc::StatusCode::INVALID_ARGUMENT,
     "1030"},
    {"UsernameOf16Characters", [](auto& t) { return renameAnn(t, "u-ann", std::string(16, 'a')); },
     grpc::StatusCode::INVALID_ARGUMENT, "1030"},
    {"EmptyUsername", [](auto& t) { return renameAnn(t, "u-ann", ""); }, grpc::StatusCode::INVALID_ARGUMENT, "1030"},
    {"UsernameWithASlash", [](auto& t) { return renameAnn(t, "u-ann", "../bob"); }, grpc::StatusCode::INVALID_ARGUMENT,
     "1030"},
    {"UsernameTaken", [](auto& t) { return renameAnn(t, "u-ann", "bob"); }, grpc::StatusCode::ALREADY_EXISTS, "1031"},
    {"UsernameOfAnotherUser", [](auto& t) { return renameAnn(t, "u-bob", "robert"); },
     grpc::StatusCode::PERMISSION_DENIED, "2003"},
    {"EmptyNickname", [](auto& t) { return editAnn(t, "", "", "x"); }, grpc::StatusCode::INVALID_ARGUMENT, "1033"},
    {"NicknameOf31Characters", [](auto& t) { return editAnn(t, "", repeated("é", 31), ""); },
     grpc::StatusCode::INVALID_ARGUMENT, "1033"},
    {"NicknameWithALineBreak", [](auto& t) { return editAnn(t, "", "A\nB", ""); }, grpc::StatusCode::INVALID_ARGUMENT,
     "1033"},
    {"DescriptionOf501Characters", [](auto& t) { return editAnn(t, "", "Ann", std::string(501, 'd')); },
     grpc::StatusCode::INVALID_ARGUMENT, "1033"},
    {"ProfileOfAnotherUser", [](auto& t) { return editAnn(t, "u-bob", "Bobby", ""); },
     grpc::StatusCode::PERMISSION_DENIED, "2003"},
    {"EmptyFeedback", [](auto& t) { return sendFeedback(t, [](FeedbackArgs& a) { a.clear_message(); }); },
     grpc::StatusCode::OK, "1100"},
    {"FeedbackOf1001Characters",
     [](auto& t) { return sendFeedback(t, [](FeedbackArgs& a) { a.set_message(std::string(1001, 'm')); }); },
     grpc::StatusCode::OK, "1100"},
    {"FeedbackOfAnUnknownCategory",
     [](auto& t) { return sendFeedback(t, [](FeedbackArgs& a) { a.set_category("PRAISE"); }); }, grpc::StatusCode::OK,
     "1100"},
    {"FeedbackWithFourScreenshots",
     [](auto& t) {
       return sendFeedback(t, [](FeedbackArgs& a) {
         for (int i = 0; i < 4; ++i) a.add_screenshots("https://127.0.0.1/media/" + std::to_string(i) + ".png");
       });
     },
     grpc::StatusCode::OK, "1100"},
    {"FeedbackWithAFileScreenshot",
     [](auto& t) { return sendFeedback(t, [](FeedbackArgs& a) { a.add_screenshots("file:///etc/passwd"); }); },
     grpc::StatusCode::OK, "1100"},
    {"FeedbackWithAnEmptyScreenshot",
     [](auto& t) { return sendFeedback(t, [](FeedbackArgs& a) { a.add_screenshots(""); }); }, grpc::StatusCode::OK,
     "1100"},
    {"SpaceNameWithAControlCharacter",
     [](auto& t) {
       CreateDraftGameArgs args;
       args.set_name(std::string("Ann's\x01Forest"));
       return attempt<CreateDraftGameReply>(t, &Gateway::Stub::CreateDraftGame, t.ann, args);
     },
     grpc::StatusCode::OK, "2001"},
    {"SpaceFor101Players", [](auto& t) { return editForest(t, [](UpdateGameInfoArgs& a) { a.set_maxplayer(101); }); },
     grpc::StatusCode::OK, "2008"},
    {"SpaceForNoPlayers", [](auto& t) { return editForest(t, [](UpdateGameInfoArgs& a) { a.set_maxplayer(0); }); },
     grpc::StatusCode::OK, "2008"},
    {"SpaceWithoutAName", [](auto& t) { return editForest(t, [](UpdateGameInfoArgs& a) { a.clear_name(); }); },
     grpc::StatusCode::OK, "2008"},
    {"SpacePictureFromAFile",
     [](auto& t) { return editForest(t, [](UpdateGameInfoArgs& a) { a.add_desktopurl("file:///etc/passwd"); }); },
     grpc::StatusCode::OK, "2008"},
    {"SpacePictureOverPlainHttp",
     [](auto& t) {
       return editForest(t, [](UpdateGameInfoArgs& a) { a.add_mobileurl("http://pictures.test/m.png"); });
     },
     grpc::StatusCode::OK, "2008"},
    {"PublishingAnotherUsersSpace",
     [](auto& t) {
       return attempt<PublishDraftGameReply>(t, &Gateway::Stub::PublishDraftGame, t.bob, publishArgs("g-forest"));
     },
     grpc::StatusCode::OK, "2003"},
    {"DeletingAnotherUsersSpace",
     [](auto& t) {
       DeleteGameArgs args;
       args.set_id("g-forest");
       return attempt<DeleteGameReply>(t, &Gateway::Stub::DeleteGame, t.bob, args);
     },
     grpc::StatusCode::OK, "2003"},
    {"DeletingTheOnlyVersion",
     [](auto& t) {
       return attempt<DeleteDraftGameReply>(t, &Gateway::Stub::DeleteDraftGame, t.ann, deleteDraftArgs("g-empty"));
     },
     grpc::StatusCode::OK, "2009"},
    {"BackupWithoutAPublishedVersion",
     [](auto& t) {
       BackupToDraftGameArgs args;
       args.set_gameid("g-empty");
       return attempt<BackupToDraftGameReply>(t, &Gateway::Stub::BackupToDraftGame, t.ann, args);
     },
     grpc::StatusCode::OK, "2006"},
    {"UploadNameThatClimbsOut", [](auto& t) { return presign(t, "../escape.png"); }, grpc::StatusCode::INVALID_ARGUMENT,
     "bad file name"},
    {"UploadNameWithASlash", [](auto& t) { return presign(t, "a/b.png"); }, grpc::StatusCode::INVALID_ARGUMENT,
     "bad file name"},
    {"UploadNameOf129Characters", [](auto& t) { return presign(t, std::string(125, 'n') + ".png"); },
     grpc::StatusCode::INVALID_ARGUMENT, "bad file name"},
    {"CallWithoutAToken",
     [](auto& t) {
       GetGamesArgs args;
       args.set_userid("u-ann");
       return attempt<GetGamesReply>(t, &Gateway::Stub::GetGames, "", args);
     },
     grpc::StatusCode::UNAUTHENTICATED, "1001"},
};

INSTANTIATE_TEST_SUITE_P(Cases, RefusedCallsTest, ::testing::ValuesIn(kRefusalCases), CaseName());

TEST_F(BackendStateTest, AnotherUsersSpacesShowOnlyWhatWasPublished) {
  const auto annsAsBobSees = spacesOf(bob, "u-ann");
  ASSERT_EQ(annsAsBobSees.size(), 1u);
  EXPECT_EQ(annsAsBobSees[0].id(), "g-forest");
  EXPECT_EQ(annsAsBobSees[0].status(), "PUBLISHED");
  EXPECT_EQ(spaceIdsOf(ann, "u-ann"), (std::vector<std::string>{"g-forest", "g-empty"}));
}

// One record per space, its main version: a published space with a draft reads as published to its
// owner (My Spaces' badge, the own profile) and to others; a space that is only a draft shows to its
// owner alone.
TEST_F(BackendStateTest, EachSpaceAnswersItsMainVersion) {
  const auto statuses = [this](const std::string& token, const std::string& userId) {
    std::vector<std::pair<std::string, std::string>> shown;
    for (const Game& game : spacesOf(token, userId)) shown.emplace_back(game.id(), game.status());
    return shown;
  };
  using Shown = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(statuses(ann, "u-ann"), (Shown{{"g-forest", "PUBLISHED"}, {"g-empty", "DRAFT"}}));
  EXPECT_EQ(statuses(bob, "u-ann"), (Shown{{"g-forest", "PUBLISHED"}}));
  EXPECT_EQ(statuses(bob, "u-bob"), (Shown{{"g-race", "PUBLISHED"}, {"g-maze", "PUBLISHED"}}));
}

// The clock the store reads, moved by the test.
class MovingClockTest : public BackendStateTest {
 public:
  vellix::devbackend::GatewayOptions options() override {
    auto options = BackendStateTest::options();
    options.clock = [this] { return std::chrono::system_clock::time_point(std::chrono::seconds(now_.load())); };
    return options;
  }
  void advance(std::chrono::seconds by) { now_ += by.count(); }

  std::atomic<std::int64_t> now_{1'800'000'000};
};

TEST_F(MovingClockTest, AUsernameChangesOnceIn30Days) {
  const auto rename = [this](const std::string& username) {
    ChangeUsernameArgs args;
    args.set_userid("u-ann");
    args.set_username(username);
    ChangeUsernameReply reply;
    return call(&Gateway::Stub::ChangeUsername, ann, args, reply);
  };
  EXPECT_TRUE(rename("annie").ok());
  advance(std::chrono::hours(24 * 30) - 1s);
  const grpc::Status tooSoon = rename("ann2");
  EXPECT_EQ(tooSoon.error_code(), grpc::StatusCode::FAILED_PRECONDITION);
  EXPECT_EQ(tooSoon.error_message(), "1032");
  EXPECT_EQ(user("u-ann").username(), "annie");
  // Sending the name it already has changes nothing and is no refusal.
  EXPECT_TRUE(rename("annie").ok());
  advance(1s);
  EXPECT_TRUE(rename("ann2").ok());
  EXPECT_EQ(user("u-ann").username(), "ann2");
}

TEST_F(MovingClockTest, NewVersionsAreStampedWithTheStoresClock) {
  CreateDraftGameArgs args;
  args.set_name("Ann's City");
  auto created = change<CreateDraftGameArgs, CreateDraftGameReply>(*this, &Gateway::Stub::CreateDraftGame, ann, args);
  const auto versionsMade = versions(created.gameid());
  ASSERT_EQ(versionsMade.size(), 1u);
  EXPECT_EQ(versionsMade[0].createdtime().seconds(), now_.load());
}

// Small limits: one upload of at most 1 KiB, 2 KiB of media in all.
class UploadLimitTest : public BackendStateTest {
 public:
  vellix::devbackend::GatewayOptions options() override {
    auto options = BackendStateTest::options();
    options.uploadMaxBytes = 1024;
    options.mediaMaxBytes = 2048;
    return options;
  }
};

TEST_F(UploadLimitTest, UploadsAreCappedOneByOneAndInAll) {
  EXPECT_EQ(upload("a.png", std::string(1025, 'a')), 413);
  EXPECT_FALSE(backend_->uploaded("a.png"));
  EXPECT_EQ(upload("a.png", std::string(1024, 'a')), 200);
  EXPECT_EQ(backend_->uploaded("a.png"), std::string(1024, 'a'));
  EXPECT_EQ(upload("b.png", std::string(1024, 'b')), 200);
  EXPECT_EQ(upload("c.png", "c"), 413);
  EXPECT_FALSE(backend_->uploaded("c.png"));
  // A stored file is never replaced.
  EXPECT_EQ(upload("a.png", "other"), -1);
  EXPECT_EQ(backend_->uploaded("a.png"), std::string(1024, 'a'));
}

TEST_F(BackendStateTest, UnusedUploadAddressesExpireOldestFirst) {
  std::vector<std::string> addresses;
  for (int i = 0; i <= 256; ++i) {
    GetMediaPresignedUrlArgs args;
    args.set_filename("pending-" + std::to_string(i) + ".png");
    GetMediaPresignedUrlReply urls;
    ASSERT_TRUE(call(&Gateway::Stub::GetMediaPresignedUrl, ann, args, urls).ok());
    addresses.push_back(urls.presignedurl().substr(filesOrigin().size()));
  }
  auto client = files();
  EXPECT_EQ(client->Put(addresses.front().c_str(), "late", "image/png")->status, 403);
  EXPECT_EQ(client->Put(addresses[1].c_str(), "kept", "image/png")->status, 200);
  EXPECT_EQ(client->Put(addresses.back().c_str(), "new", "image/png")->status, 200);
  EXPECT_FALSE(backend_->uploaded("pending-0.png"));
}

TEST_F(BackendStateTest, FileServerPathsStayInTheirPlace) {
  ASSERT_EQ(upload("kept.png", "kept"), 200);
  auto client = files();
  for (const char* path :
       {"/media/..%2Freleases%2Fupdater%2F1.0.0%2FVERSION", "/media/../releases/updater/1.0.0/VERSION",
        "/media/%2e%2e/kept.png", "/media/", "/media/kept.png/", "/releases/../media/kept.png",
        "/releases/updater/1.0.0/../../../etc/passwd", "/images/..%2F..%2Fetc%2Fpasswd.png"}) {
    auto answer = client->Get(path);
    ASSERT_TRUE(answer) << path;
    EXPECT_NE(answer->status, 200) << path;
  }
  for (const char* path : {"/upload/kept.png", "/upload/..%2Fkept.png?signature=x", "/upload/a/b.png?signature=x",
                           "/upload/new.png?signature="}) {
    auto answer = client->Put(path, "stolen", "image/png");
    ASSERT_TRUE(answer) << path;
    EXPECT_NE(answer->status, 200) << path;
  }
  EXPECT_EQ(backend_->uploaded("kept.png"), "kept");
}

// Hundreds of generated published spaces, so the play page's paging reaches its thresholds.
class ManySpacesTest : public BackendStateTest {
 public:
  vellix::devbackend::GatewayOptions options() override {
    auto options = BackendStateTest::options();
    options.fixture["generatedSpaces"]["count"] = 250;
    return options;
  }
};

TEST_F(ManySpacesTest, ExploreAnswersCountPlusOneGamesWithPicturesOnTheFileServer) {
  ExploreGamesArgs args;
  args.set_start(0);
  args.set_count(59);
  ExploreGamesReply page;
  ASSERT_TRUE(call(&Gateway::Stub::ExploreGames, bob, args, page).ok());
  ASSERT_EQ(page.values_size(), 60);
  EXPECT_EQ(explored(60, 7).size(), 8u);
  // 5 fixture spaces and 250 generated ones are published: the last page runs short.
  EXPECT_EQ(explored(248, 7).size(), 7u);
  const Game& generated = page.values(59);
  EXPECT_EQ(generated.status(), "PUBLISHED");
  ASSERT_EQ(generated.mainimage().rfind(filesOrigin() + "/images/", 0), 0u) << generated.mainimage();
  auto picture = files()->Get(generated.mainimage().substr(filesOrigin().size()).c_str());
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->status, 200);
  EXPECT_EQ(picture->get_header_value("Content-Type"), "image/png");
  // They belong to the fixture's named owners, so the signed-in user's own spaces stay few.
  EXPECT_EQ(spaceIdsOf(ann, "u-ann").size(), 2u);
  EXPECT_EQ(spacesOf(ann, "u-bob").size(), 127u);
}

TEST(DevBackendGeneratedSpaces, UnusableDescriptionsAreRefused) {
  const auto tls = vellix::devcert::make();
  const nlohmann::json owners = {"u-bob"};
  for (const nlohmann::json& generated :
       {nlohmann::json{{"count", -1}, {"owners", owners}}, nlohmann::json{{"count", 5001}, {"owners", owners}},
        nlohmann::json{{"count", "many"}, {"owners", owners}}, nlohmann::json{{"count", 3}, {"owners", {"u-nobody"}}},
        nlohmann::json{{"count", 3}, {"owners", nlohmann::json::array()}}, nlohmann::json{{"count", 3}},
        nlohmann::json(3)}) {
    auto broken = fixture();
    broken["generatedSpaces"] = generated;
    EXPECT_TRUE(std::holds_alternative<std::string>(vellix::devbackend::GatewayBackend::start({broken, tls})))
        << generated;
  }
}

// The web sites are told apart by host name, with or without a port, in any case.
struct WebCase {
  const char* name;
  std::string host;
  std::string path;
  int status;
  std::string contentType;
  std::vector<std::string> contains;
};

class WebPagesTest : public BackendStateTest, public ::testing::WithParamInterface<WebCase> {};

TEST_P(WebPagesTest, AnswerByHostAndPath) {
  auto answer = files()->Get(GetParam().path.c_str(), httplib::Headers{{"Host", GetParam().host}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, GetParam().status);
  if (GetParam().status != 200) return;
  EXPECT_EQ(answer->get_header_value("Content-Type"), GetParam().contentType);
  EXPECT_NE(answer->get_header_value("Content-Security-Policy").find("script-src 'self'"), std::string::npos);
  for (const std::string& text : GetParam().contains) {
    EXPECT_NE(answer->body.find(text), std::string::npos) << text;
  }
}

const char kHtml[] = "text/html; charset=utf-8";
const char kScript[] = "text/javascript; charset=utf-8";

INSTANTIATE_TEST_SUITE_P(
    Cases, WebPagesTest,
    ::testing::Values(
        WebCase{"TutorialPage",
                "tutorial.localhost:47013",
                "/desktop/tutorial",
                200,
                kHtml,
                {"<script src=\"/site.js\">", "Video Tutorials", "<input", "href=\"https://www.localhost:47013/tos\""}},
        WebCase{"TutorialPageWithoutAPort",
                "tutorial.localhost",
                "/desktop/tutorial",
                200,
                kHtml,
                {"href=\"https://www.localhost/tos\""}},
        WebCase{"TutorialPageInCapitals", "TUTORIAL.LOCALHOST:1", "/desktop/tutorial", 200, kHtml, {"/site.js"}},
        WebCase{"DocsPage", "docs.localhost:47013", "/", 200, kHtml, {"<script src=\"/site.js\">", "Documentation"}},
        WebCase{"PageScriptReportsReady",
                "docs.localhost:47013",
                "/site.js",
                200,
                kScript,
                {"window.vellix", "\"document_ready\"", "\"launch_url_external\""}},
        WebCase{"PortThatIsNoNumberIsDropped",
                "docs.localhost:4\"><script>",
                "/",
                200,
                kHtml,
                {"href=\"https://www.localhost/privacy\""}},
        WebCase{"WebsitePage", "www.localhost:47013", "/tos", 200, kHtml, {"Terms of service"}},
        WebCase{"TutorialOnTheDocsHost", "docs.localhost", "/desktop/tutorial", 404, "", {}},
        WebCase{"DocsOnTheTutorialHost", "tutorial.localhost", "/", 404, "", {}},
        WebCase{"PublishedShareLanding",
                "www.localhost",
                "/app/spaces/g-forest",
                200,
                kHtml,
                {"href=\"vellix://dorvel/game/g-forest\""}},
        WebCase{"DraftShareLanding",
                "www.localhost",
                "/app/spaces/draft/d0c5a1e2-forest",
                200,
                kHtml,
                {"href=\"vellix://dorvel/draft/d0c5a1e2-forest\""}},
        WebCase{"ShareLandingOfAMarkupId", "www.localhost", "/app/spaces/%22%3E%3Cscript%3E", 404, "", {}},
        WebCase{"ShareLandingWithoutAnId", "www.localhost", "/app/spaces/draft/", 404, "", {}},
        WebCase{"UnknownWebsitePage", "www.localhost", "/admin", 404, "", {}},
        WebCase{"UnknownHost", "evil.test", "/desktop/tutorial", 404, "", {}},
        WebCase{"HostThatOnlyEndsLikeOne", "x.tutorial.localhost", "/desktop/tutorial", 404, "", {}},
        WebCase{"AddressHost", "127.0.0.1", "/", 404, "", {}}),
    CaseName());

}  // namespace
