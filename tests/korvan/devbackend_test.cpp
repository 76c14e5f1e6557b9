// The development backend's gateway: its store rules, the file and health servers, scripting, and
// fixtures it refuses.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <future>

#include "tests/korvan/devbackend_fixture.h"
#include "tests/support/test_support.h"

namespace {

using vellix::devbackend::GatewayBackend;
using vellix::devbackend::Script;
using vellix::test::DevBackendTest;
using vellix::test::fixture;

// These tests drive a development backend in process, through its gRPC gateway stub, its HTTPS
// file server and its health port. A typical test signs in as a seeded user, passes the returned
// token with each call, and checks both the gRPC status and the outcome fields of the reply. The
// steps inside a test build on each other, because later calls read state that earlier ones wrote
// to the backend's store. Two further tests start backends of their own, to check which options
// are refused and that stopping right after a start returns. The helper here turns bytes into
// lowercase hex MD5, to compare a download with the hash its manifest lists.
std::string md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  char text[3];
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(text, sizeof text, "%02x", digest[i]);
    hex += text;
  }
  return hex;
}

TEST_F(DevBackendTest, SpacesGoThroughTheirWholeLife) {
  const std::string ann = signIn("ann@example.test", "vellix-dev-ann");
  const std::string bob = signIn("bob@example.test", "vellix-dev-bob");

  // The seeded list is the baseline for the counts below: Ann starts with two spaces, one
  // published and one still a draft.
  GetGamesArgs mine;
  mine.set_userid("u-ann");
  GetGamesReply games;
  ASSERT_TRUE(call(&Gateway::Stub::GetGames, ann, mine, games).ok());
  ASSERT_EQ(games.values_size(), 2);
  EXPECT_EQ(games.values(0).status(), "PUBLISHED");  // the forest's main version, though it has a draft
  EXPECT_EQ(games.values(1).status(), "DRAFT");

  CreateDraftGameArgs create;
  create.set_name("Ann's Forest");
  create.set_categoryid("cat-adventure");
  CreateDraftGameReply created;
  ASSERT_TRUE(call(&Gateway::Stub::CreateDraftGame, ann, create, created).ok());
  ASSERT_TRUE(created.succeed());

  // The creator's update sets a new name, the player limit and one picture for each of the three
  // lists. The same message is sent again as Bob below, so the caller is the only difference
  // between success and refusal.
  UpdateGameInfoArgs update;
  update.set_id(created.gameid());
  update.set_name("Lake");
  update.set_maxplayer(6);
  update.add_desktopurl("https://pictures.test/d.png");
  update.add_defaulturl("https://pictures.test/f.png");
  update.add_mobileurl("https://pictures.test/m.png");
  UpdateGameInfoReply updated;
  ASSERT_TRUE(call(&Gateway::Stub::UpdateGameInfo, ann, update, updated).ok());
  EXPECT_TRUE(updated.succeed());
  // A refusal by the store is not a transport error: the call itself is ok, and the reply carries
  // succeed = false with a code. Both layers have to be checked.
  UpdateGameInfoReply refused;
  ASSERT_TRUE(call(&Gateway::Stub::UpdateGameInfo, bob, update, refused).ok());
  EXPECT_FALSE(refused.succeed());
  EXPECT_EQ(refused.code(), "2003");

  PublishDraftGameArgs publish;
  publish.set_gameid(created.gameid());
  PublishDraftGameReply published;
  ASSERT_TRUE(call(&Gateway::Stub::PublishDraftGame, ann, publish, published).ok());
  EXPECT_TRUE(published.succeed());

  // Bob, who does not own the space, can find it once it is published. The limit of 6 was sent as
  // an int32 and comes back as a double, and the featured list holds the desktop picture, not the
  // default or mobile one.
  SearchGameByIdArgs search;
  search.set_gameid(created.gameid());
  SearchGameByIdReply found;
  ASSERT_TRUE(call(&Gateway::Stub::SearchGameById, bob, search, found).ok());
  ASSERT_TRUE(found.success());
  EXPECT_EQ(found.game().name(), "Lake");
  EXPECT_EQ(found.game().maxplayer(), 6.0);
  ASSERT_EQ(found.game().featured_size(), 1);
  EXPECT_EQ(found.game().featured(0).url(), "https://pictures.test/d.png");

  // The space was published above, yet the guid leads to a version in DRAFT state: publishing
  // leaves a draft beside the public version. Bob can open it by the guid alone, without owning
  // the space.
  RefreshGuidArgs refresh;
  refresh.set_gameid(created.gameid());
  RefreshGuidReply guid;
  ASSERT_TRUE(call(&Gateway::Stub::RefreshGuid, ann, refresh, guid).ok());
  ASSERT_TRUE(guid.success());
  GetGameByUuidArgs byUuid;
  byUuid.set_uuid(guid.guid());
  GetGameByUuidReply draft;
  ASSERT_TRUE(call(&Gateway::Stub::GetGameByUuid, bob, byUuid, draft).ok());
  EXPECT_TRUE(draft.success());
  EXPECT_EQ(draft.value().status(), "DRAFT");

  // Withdrawing the published version hides the space from search. The search message from before
  // is reused unchanged, so only the deprecation can explain the different answer.
  DeprecatePublishGameArgs deprecate;
  deprecate.set_gameid(created.gameid());
  DeprecatePublishGameReply deprecated;
  ASSERT_TRUE(call(&Gateway::Stub::DeprecatePublishGame, ann, deprecate, deprecated).ok());
  EXPECT_TRUE(deprecated.succeed());
  SearchGameByIdReply gone;
  ASSERT_TRUE(call(&Gateway::Stub::SearchGameById, bob, search, gone).ok());
  EXPECT_FALSE(gone.success());

  GetGameByIdArgs byId;
  byId.set_gameid(created.gameid());
  GetGameByIdReply versions;
  ASSERT_TRUE(call(&Gateway::Stub::GetGameById, ann, byId, versions).ok());
  ASSERT_TRUE(versions.success());
  // The withdrawn version stays the space's main one, before the draft.
  ASSERT_EQ(versions.values_size(), 2);
  EXPECT_EQ(versions.values(0).status(), "DEPRECATED");
  EXPECT_EQ(versions.values(1).status(), "DRAFT");

  // Batch deletion takes empty spaces of the caller only, all or nothing.
  BatchDeleteGameArgs batch;
  // g-empty is one Ann may delete this way and g-race is not, so the mixed request must fail as a
  // whole.
  batch.add_gameids("g-empty");
  batch.add_gameids("g-race");
  BatchDeleteGameReply batched;
  ASSERT_TRUE(call(&Gateway::Stub::BatchDeleteGame, ann, batch, batched).ok());
  EXPECT_FALSE(batched.success());
  // Dropping the last id leaves g-empty alone. The reply still holds success = false from the
  // refused call, so a true value here has to come from this one.
  batch.mutable_gameids()->RemoveLast();
  ASSERT_TRUE(call(&Gateway::Stub::BatchDeleteGame, ann, batch, batched).ok());
  EXPECT_TRUE(batched.success());

  DeleteGameArgs remove;
  remove.set_id(created.gameid());
  DeleteGameReply removed;
  ASSERT_TRUE(call(&Gateway::Stub::DeleteGame, ann, remove, removed).ok());
  EXPECT_TRUE(removed.succeed());
  // Assigning an empty message clears the reply and passes the same object on, so entries of the
  // first listing cannot satisfy the checks. Of Ann's two seeded spaces and the created one, the
  // batch removed g-empty and DeleteGame the new one, which leaves only g-forest.
  ASSERT_TRUE(call(&Gateway::Stub::GetGames, ann, mine, games = {}).ok());
  ASSERT_EQ(games.values_size(), 1);
  EXPECT_EQ(games.values(0).id(), "g-forest");
}

// An item is listed for a user only while that user does not hold it: two items at first, then the
// boat alone once the lantern is granted.
TEST_F(DevBackendTest, AssetsAreOfferedUntilGranted) {
  const std::string ann = signIn("ann@example.test", "vellix-dev-ann");
  GetGameItemsArgs query;
  query.set_gameid("g-forest");
  query.set_userid("u-ann");
  GetGameItemsReply items;
  ASSERT_TRUE(call(&Gateway::Stub::GetGameItems, ann, query, items).ok());
  ASSERT_EQ(items.items_size(), 2);

  GrantGameAssetsArgs grant;
  grant.set_userid("u-ann");
  grant.add_itemid("item-lantern");
  GrantGameAssetsReply granted;
  ASSERT_TRUE(call(&Gateway::Stub::GrantGameAssets, ann, grant, granted).ok());
  EXPECT_TRUE(granted.success());
  ASSERT_TRUE(call(&Gateway::Stub::GetGameItems, ann, query, items = {}).ok());
  ASSERT_EQ(items.items_size(), 1);
  EXPECT_EQ(items.items(0).id(), "item-boat");

  // The request still holds item-lantern from before, so this one mixes an item already granted
  // with an unknown one. It is refused in the reply, with a code, while the call itself stays ok.
  grant.add_itemid("item-unknown");
  ASSERT_TRUE(call(&Gateway::Stub::GrantGameAssets, ann, grant, granted = {}).ok());
  EXPECT_FALSE(granted.success());
  EXPECT_EQ(granted.code(), "3004");
}

TEST_F(DevBackendTest, AccountsProfilesAndTemplates) {
  const std::string ann = signIn("ann@example.test", "vellix-dev-ann");

  // Unlike the space calls, a failed rename comes back as a gRPC error status, with the numeric
  // code as the status message.
  ChangeUsernameArgs rename;
  rename.set_userid("u-ann");
  rename.set_username("bob");
  ChangeUsernameReply renamed;
  grpc::Status taken = call(&Gateway::Stub::ChangeUsername, ann, rename, renamed);
  EXPECT_EQ(taken.error_code(), grpc::StatusCode::ALREADY_EXISTS);
  EXPECT_EQ(taken.error_message(), "1031");
  rename.set_username("annie");
  ASSERT_TRUE(call(&Gateway::Stub::ChangeUsername, ann, rename, renamed).ok());
  // The name in the request is still annie, which Ann holds by now. The expected status shows that
  // acting on another user's account is reported as a permission problem, not as a name already
  // taken.
  rename.set_userid("u-bob");
  EXPECT_EQ(call(&Gateway::Stub::ChangeUsername, ann, rename, renamed).error_code(),
            grpc::StatusCode::PERMISSION_DENIED);

  GetProfileArgs profile;
  profile.set_id("u-ann");
  profile.set_type("USER");
  GetProfileReply shown;
  ASSERT_TRUE(call(&Gateway::Stub::GetProfile, ann, profile, shown).ok());
  ASSERT_TRUE(shown.success());
  EXPECT_EQ(shown.user().username(), "annie");
  // The email is left blank in a profile, even when users look at their own.
  EXPECT_EQ(shown.user().email(), "");
  // An unknown id is an ordinary answer with success = false, not a gRPC error.
  profile.set_id("u-nobody");
  ASSERT_TRUE(call(&Gateway::Stub::GetProfile, ann, profile, shown = {}).ok());
  EXPECT_FALSE(shown.success());

  // The token issued for the companion client has to resolve to the user whose token asked for it.
  RequestTokenArgs companion;
  companion.set_client(RequestTokenArgs::kStudio);
  RequestTokenReply token;
  ASSERT_TRUE(call(&Gateway::Stub::RequestToken, ann, companion, token).ok());
  EXPECT_EQ(backend_->userForToken(token.token()), "u-ann");

  // One page request and the template ids it should return, in order.
  struct Case {
    bool asc;
    int start, count;
    std::vector<std::string> ids;
  };
  // Descending order is t-forest, t-city, t-blank. Starting at 2 with a count of 100 yields just
  // the last one, ascending order begins with t-blank, and a start of 5 lies past the end and
  // gives an empty page instead of an error.
  const Case cases[] = {{false, 0, 2, {"t-forest", "t-city"}},
                        {false, 2, 100, {"t-blank"}},
                        {true, 0, 1, {"t-blank"}},
                        {false, 5, 10, {}}};
  for (const Case& c : cases) {
    GetTemplateArgs args;
    args.set_asc(c.asc);
    args.set_start(c.start);
    args.set_count(c.count);
    GetTemplateReply page;
    ASSERT_TRUE(call(&Gateway::Stub::GetTemplates, ann, args, page).ok());
    std::vector<std::string> ids;
    for (const Template& t : page.values()) ids.push_back(t.id());
    EXPECT_EQ(ids, c.ids);
    // The total counts all three templates whatever the page holds, including the empty page.
    EXPECT_EQ(page.total(), 3.0);
  }
}

TEST_F(DevBackendTest, MediaUploadsOnceToItsPresignedAddress) {
  const std::string ann = signIn("ann@example.test", "vellix-dev-ann");
  GetMediaPresignedUrlArgs args;
  args.set_filename("6f1c0e2a-shot.png");
  GetMediaPresignedUrlReply urls;
  ASSERT_TRUE(call(&Gateway::Stub::GetMediaPresignedUrl, ann, args, urls).ok());
  const std::string origin = "https://127.0.0.1:" + std::to_string(backend_->filesPort());
  // Searching backwards from position 0 can match only at the start, so a result of 0 means the
  // address begins with this prefix. The signature after it varies and is not compared.
  ASSERT_EQ(urls.presignedurl().rfind(origin + "/upload/6f1c0e2a-shot.png?signature=", 0), 0u);
  EXPECT_EQ(urls.url(), origin + "/media/6f1c0e2a-shot.png");

  auto client = files();
  // The client is already bound to the origin, so only the path and query are sent.
  const std::string target = urls.presignedurl().substr(origin.size());
  // The order matters: a wrong signature is rejected without using up the address, the right one
  // then works once, and a repeat gets 403. The download afterwards still returns the first body.
  EXPECT_EQ(client->Put("/upload/6f1c0e2a-shot.png?signature=wrong", "x", "image/png")->status, 403);
  EXPECT_EQ(client->Put(target.c_str(), "picture", "image/png")->status, 200);
  EXPECT_EQ(client->Put(target.c_str(), "again", "image/png")->status, 403);
  auto download = client->Get("/media/6f1c0e2a-shot.png");
  ASSERT_TRUE(download);
  EXPECT_EQ(download->body, "picture");
  EXPECT_EQ(backend_->uploaded("6f1c0e2a-shot.png"), "picture");

  // A file name that climbs out of its directory is rejected before any address is issued, as a
  // gRPC error.
  args.set_filename("../escape.png");
  EXPECT_EQ(call(&Gateway::Stub::GetMediaPresignedUrl, ann, args, urls).error_code(),
            grpc::StatusCode::INVALID_ARGUMENT);
}

TEST_F(DevBackendTest, TheLinuxManifestNamesFilesTheFileServerServes) {
  GetDesktopVersionArgs args;
  args.set_platform(GetDesktopVersionArgs::kLinux);
  GetDesktopVersionReply manifest;
  ASSERT_TRUE(call(&Gateway::Stub::GetDesktopVersion, "", args, manifest).ok());
  EXPECT_FALSE(manifest.desktopbitsversioninfo().exist());
  const auto& studio = manifest.studiobitsversioninfo();
  ASSERT_TRUE(studio.exist());
  ASSERT_GE(studio.files_size(), 1);
  const std::string origin = "https://127.0.0.1:" + std::to_string(backend_->filesPort());
  ASSERT_EQ(studio.endpoint().rfind(origin, 0), 0u);
  auto client = files();
  for (const auto& file : studio.files()) {
    std::string path = studio.endpoint().substr(origin.size());
    // Path segments are joined with slashes, but none is put before the first, so the endpoint
    // must supply that separator itself. An endpoint path of /a/ with segments b and c gives
    // /a/b/c.
    for (int i = 0; i < file.path_size(); ++i) path += (i ? "/" : "") + file.path(i);
    auto download = client->Get(path.c_str());
    ASSERT_TRUE(download) << path;
    EXPECT_EQ(download->status, 200) << path;
    EXPECT_EQ(md5Hex(download->body), file.hash()) << path;
    EXPECT_EQ(static_cast<int>(download->body.size()), file.size()) << path;
  }

  // A platform without a build is still an ok call, with exist = false.
  args.set_platform(GetDesktopVersionArgs::kMacos);
  ASSERT_TRUE(call(&Gateway::Stub::GetDesktopVersion, "", args, manifest = {}).ok());
  EXPECT_FALSE(manifest.studiobitsversioninfo().exist());

  // The health server answers plain HTTP on a port of its own, apart from the HTTPS file server.
  httplib::Client health("127.0.0.1", backend_->healthPort());
  auto answer = health.Get("/health");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
}

TEST_F(DevBackendTest, ScriptsReplaceTheStoreAndHeldCallsSeeTheirCancellation) {
  // No token is sent, so valid = true can only come from the script; the last step of this test
  // gets false from the store for the same request.
  CheckTokenReply scripted;
  scripted.set_valid(true);
  backend_->scriptReply("CheckToken", scripted);
  CheckTokenReply reply;
  ASSERT_TRUE(call(&Gateway::Stub::CheckToken, "", CheckTokenArgs(), reply).ok());
  EXPECT_TRUE(reply.valid());

  backend_->script("GetUser", Script{.status = grpc::Status(grpc::StatusCode::INTERNAL, "boom")});
  GetUserReply user;
  EXPECT_EQ(call(&Gateway::Stub::GetUser, "", GetUserArgs(), user).error_message(), "boom");

  // A held call gets no answer, so the client's 100 ms deadline ends it.
  backend_->script("SignIn", Script{.hold = true});
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(100));
  SignInReply signedIn;
  EXPECT_EQ(stub_->SignIn(&context, SignInArgs(), &signedIn).error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
  // The server learns of the cancellation on its own threads, possibly after the client has
  // returned, so the record is polled instead of read once.
  ASSERT_TRUE(vellix::test::waitUntil([&] {
    const auto calls = backend_->calls("SignIn");
    return calls.size() == 1 && calls[0].cancelled;
  }));
  // The call stays held on the server after its client gave up, so release still finds exactly
  // one.
  EXPECT_EQ(backend_->release("SignIn"), 1u);

  backend_->clearScripts();
  // A script with only a delay postpones the answer but leaves it to the store. The count of 2
  // includes the scripted call at the start, so clearing scripts does not clear the call record.
  backend_->script("CheckToken", Script{.delay = std::chrono::milliseconds(20)});
  ASSERT_TRUE(call(&Gateway::Stub::CheckToken, "", CheckTokenArgs(), reply = {}).ok());
  EXPECT_FALSE(reply.valid());
  EXPECT_EQ(backend_->calls("CheckToken").size(), 2u);
}

// Each broken fixture is a fresh copy of the working one with a single change, so each refusal has
// one cause. start returns a variant that holds an error string on failure and the backend on
// success.
TEST(DevBackendFixture, UnusableFixturesAreRefused) {
  const auto tls = vellix::devcert::make();
  auto noUsers = fixture();
  noUsers.erase("users");
  auto mixedIds = fixture();
  // The versions of a space must share its id; here the second version gets a different one.
  mixedIds["spaces"][0]["versions"][1]["id"] = "g-other";
  auto badGame = fixture();
  // A view count is a number in the schema, so text must not pass.
  badGame["spaces"][0]["versions"][0]["viewCount"] = "many";
  auto escapingPath = fixture();
  escapingPath["desktopVersions"]["linux"]["studio"]["files"][0]["path"] = {"..", "x"};
  auto escapingSource = fixture();
  escapingSource["desktopVersions"]["linux"]["studio"]["files"][0]["source"] = "../../etc/hostname";
  auto absoluteSource = fixture();
  absoluteSource["desktopVersions"]["linux"]["studio"]["files"][0]["source"] = "/etc/hostname";
  auto sharedSpaceId = fixture();
  // Adding a copy of the first space gives two spaces the same id.
  sharedSpaceId["spaces"].push_back(sharedSpaceId["spaces"][0]);
  for (const auto& broken : {noUsers, mixedIds, badGame, escapingPath, escapingSource, absoluteSource, sharedSpaceId}) {
    auto started = GatewayBackend::start({broken, tls});
    EXPECT_TRUE(std::holds_alternative<std::string>(started));
  }
  EXPECT_TRUE(std::holds_alternative<std::string>(GatewayBackend::loadFixture("/nonexistent/fixture.json")));
  // The fixture and certificate are good here and only the host differs, so the refusal is about
  // listening on all interfaces.
  vellix::devbackend::GatewayOptions everywhere{fixture(), tls};
  everywhere.host = "0.0.0.0";
  EXPECT_TRUE(std::holds_alternative<std::string>(GatewayBackend::start(everywhere)));
}

TEST(DevBackendFixture, ABackendStoppedRightAfterItStartedStops) {
  const auto tls = vellix::devcert::make();
  // Each round stops the backend as soon as start returns; a stop that came before the file
  // servers' loops ran used to leave the destructor waiting on them for good.
  auto rounds = std::async(std::launch::async, [&tls] {
    for (int round = 0; round < 20; ++round) {
      // The backend is owned by this variable, so its destructor runs at the end of each round,
      // straight after start returned.
      auto started = GatewayBackend::start({fixture(), tls});
      if (!std::holds_alternative<std::unique_ptr<GatewayBackend>>(started)) return false;
    }
    return true;
  });
  // The rounds run on another thread so that a stop that hangs shows up as a timeout here. The
  // value read afterwards is false if any round failed to start.
  ASSERT_EQ(rounds.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "a stop never returned";
  EXPECT_TRUE(rounds.get());
}

}  // namespace
