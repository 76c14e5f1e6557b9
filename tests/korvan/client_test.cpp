// The gateway client against the development backend over TLS on loopback: trust, the
// "authorization" metadata, rebuilding, the log lines and analytics events of every call, and the
// backend's own answers to sign-in and tokens.
#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

#include <QCoro/QCoroTask>

#include <chrono>
#include <map>
#include <optional>
#include <regex>

#include "dorvel/utils/analytics.h"
#include "dorvel/utils/configuration.h"
#include "dorvel/utils/log.h"
#include "dorvel/utils/paths.h"
#include "korvan/src/backend_client.h"
#include "korvan/src/gateway.pb.h"
#include "korvan/src/gateway_client.h"
#include "tests/support/test_servers.h"
#include "tests/support/test_support.h"
#include "tools/devbackend/gateway_backend.h"

namespace {

using namespace std::chrono_literals;
using vellix::devbackend::GatewayBackend;
using vellix::devbackend::Script;

// An account the backend's fixture must contain with this password; the tests expect it to have
// the user id "u-ann" and the nickname "Ann".
constexpr char kAnnEmail[] = "ann@example.test";
constexpr char kAnnPassword[] = "vellix-dev-ann";

// The analytics events named `name` for the method at `path` that `collection` received.
std::vector<std::map<std::string, std::string>> events(const vellix::test::RecordingServer& collection,
                                                       const std::string& name, const std::string& path) {
  // The result keeps the order of arrival, so `back()` is the latest event. The server is shared
  // by the whole suite and events from earlier tests are still in it, which is why callers filter
  // by method path.
  std::vector<std::map<std::string, std::string>> matching;
  for (const auto& request : collection.requests()) {
    const auto& event = request.parameters;
    const auto eventName = event.find("en");
    const auto apiName = event.find("ep.api_name");
    if (request.path == "/g/collect" && eventName != event.end() && eventName->second == name &&
        apiName != event.end() && apiName->second == path) {
      matching.emplace_back(event.begin(), event.end());
    }
  }
  return matching;
}

// The home directory, the analytics server and the analytics set-up are made once for the suite;
// the backend and its certificates are made anew for each test. Recorded calls and scripts
// therefore start empty in a test, while the log file and the analytics events carry on from the
// tests before it.
class GatewayClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The order counts: the home directory must exist before the paths are worked out, and the
    // analytics host and its certificate file must be in the environment before GAEvent is
    // initialised.
    home_ = new vellix::test::TempHome();
    ASSERT_TRUE(dorvel::paths::initialize());
    collection_ = new vellix::test::RecordingServer(true);
    analyticsHost_.emplace("VELLIX_ANALYTICS_HOST", collection_->hostAndPort());
    authority_.emplace("VELLIX_CA_FILE", collection_->caFile());
    dorvel::GAEvent::initialize(std::nullopt);
  }
  static void TearDownTestSuite() {
    // Goes backwards through the set-up: the variables that point at the server are dropped before
    // the server is deleted, and the home directory goes last.
    authority_.reset();
    analyticsHost_.reset();
    delete collection_;
    delete home_;
  }

  void SetUp() override {
    auto fixture = GatewayBackend::loadFixture(VELLIX_DEVBACKEND_FIXTURE);
    ASSERT_TRUE(std::holds_alternative<nlohmann::json>(fixture));
    tls_ = vellix::devcert::make();
    auto started = GatewayBackend::start({std::get<nlohmann::json>(fixture), tls_});
    // The text after `<<` is evaluated only when the assertion fails. That matters here, since
    // reading the string from a variant that holds a backend would throw. The same holds for the
    // `<< *reply.error` messages in this suite.
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<GatewayBackend>>(started)) << std::get<std::string>(started);
    backend_ = std::move(std::get<std::unique_ptr<GatewayBackend>>(started));
  }

  // Trusts the certificate authority made for this test's backend and no other, on the port that
  // this backend got.
  korvan::ConnectionSettings settings() const { return {"127.0.0.1", backend_->gatewayPort(), tls_.caCertificatePem}; }

  // Builds a new client on every call, so two calls in one test give two independent clients. No
  // token and an empty token are different arguments, and the difference reaches the wire.
  std::shared_ptr<const korvan::GatewayClient> client(std::optional<std::string> token = std::nullopt) const {
    auto build = korvan::GatewayClient::create(settings(), std::move(token));
    EXPECT_TRUE(std::holds_alternative<std::shared_ptr<const korvan::GatewayClient>>(build));
    return std::get<std::shared_ptr<const korvan::GatewayClient>>(build);
  }

  // Signs in through a client without a token. On failure it records the failure and returns an
  // empty string, so a caller that must not go on without a token has to check for that.
  std::string signIn() const {
    SignInArgs credentials;
    credentials.set_email(kAnnEmail);
    credentials.set_password(kAnnPassword);
    auto reply = vellix::test::await(client()->signIn(credentials).withTimeout(10s).withError());
    EXPECT_FALSE(reply.error) << *reply.error;
    return reply.value ? reply.value->accesstoken() : std::string();
  }

  // Loads the certificate bundle and a configuration that point the process-wide client at this
  // backend; the assets folder gets a fresh name for each test.
  void loadConfigurationOfThisBackend(const std::string& assetsPrefix) {
    // The port is appended to the prefix, so "assets-" and port 50123 give "assets-50123". An
    // assertion that fails in this helper only leaves the helper, so tests call it inside
    // ASSERT_NO_FATAL_FAILURE.
    const auto assets = home_->root() / (assetsPrefix + std::to_string(backend_->gatewayPort()));
    std::filesystem::create_directories(assets / "assets");
    vellix::test::writeFile(assets / "assets/cacert.pem", tls_.caCertificatePem);
    assets_.emplace("VELLIX_ASSETS_DIR", assets.string());
    // The certificates and the configuration are both needed before the process-wide client can be
    // built, and this helper does not build it; the test does that afterwards.
    ASSERT_TRUE(vellix::test::await(dorvel::loadPem()));
    dorvel::Configuration::load("development", "eu", "127.0.0.1", backend_->gatewayPort(), "127.0.0.1", 1);
  }

  // Counts matches in the whole log file, which the tests of the suite share. A test that needs an
  // exact number has to count before and after and compare the difference.
  static std::size_t logLines(const std::string& pattern) {
    const std::string log = vellix::test::readFile(dorvel::paths::applicationSupportDirectory() / "log.txt");
    const std::regex line(pattern);
    return static_cast<std::size_t>(
        std::distance(std::sregex_iterator(log.begin(), log.end(), line), std::sregex_iterator()));
  }

  static vellix::test::TempHome* home_;
  static vellix::test::RecordingServer* collection_;
  static inline std::optional<vellix::test::ScopedVariable> analyticsHost_, authority_;
  std::optional<vellix::test::ScopedVariable> assets_;
  vellix::devcert::Bundle tls_;
  std::unique_ptr<GatewayBackend> backend_;
};

// Runs before any test of this program builds the process-wide client or loads a configuration.
TEST(BackendClientBeforeStartUp, HasNoClientAndCannotBuildOneWithoutConfiguration) {
  // Asking for the client before there is one throws and does not give null. The failed
  // initialisation returns false and changes nothing, so the second request throws as well.
  EXPECT_THROW(korvan::backendClient(), std::logic_error);
  EXPECT_FALSE(korvan::initializeBackendClient());
  EXPECT_THROW(korvan::backendClient(), std::logic_error);
}

vellix::test::TempHome* GatewayClientTest::home_ = nullptr;
vellix::test::RecordingServer* GatewayClientTest::collection_ = nullptr;

TEST_F(GatewayClientTest, SignInGivesATokenThatLaterCallsCarry) {
  const std::string token = signIn();
  ASSERT_FALSE(token.empty());
  // Asks the backend itself whom the token belongs to, so the token is checked apart from the
  // calls that use it.
  EXPECT_EQ(backend_->userForToken(token), "u-ann");

  GetUserArgs args;
  args.set_userid("u-ann");
  auto user = vellix::test::await(client(token)->getUser(args).withTimeout(10s).withError());
  ASSERT_FALSE(user.error) << *user.error;
  EXPECT_EQ(user.value->value().email(), kAnnEmail);
  EXPECT_EQ(user.value->value().nickname(), "Ann");
}

TEST_F(GatewayClientTest, RefusedSignInsAndCallsWithoutAValidTokenFailWithTheServiceCode) {
  struct Case {
    const char* what;
    // The calls are kept as functions so that each client is built and each request sent only when
    // the loop reaches it.
    std::function<QCoro::Task<dorvel::Wrapper<GetUserReply>>()> call;
    const char* error;
  };
  GetUserArgs args;
  args.set_userid("u-ann");
  // A missing, an unknown and an empty token all end in the same service code, "1001", with an
  // error and no value.
  const Case cases[] = {
      {"no token", [&] { return client()->getUser(args).withTimeout(10s).withError(); }, "1001"},
      {"a token never issued", [&] { return client("forged")->getUser(args).withTimeout(10s).withError(); }, "1001"},
      {"an empty token", [&] { return client("")->getUser(args).withTimeout(10s).withError(); }, "1001"},
  };
  for (const Case& c : cases) {
    auto reply = vellix::test::await(c.call());
    ASSERT_TRUE(reply.error) << c.what;
    EXPECT_EQ(*reply.error, c.error) << c.what;
    EXPECT_FALSE(reply.value) << c.what;
  }

  // A wrong and an empty password for a known account share one code, "1023". An address without
  // an account gets another, "1000", although the password sent with it is a valid one for Ann.
  const std::pair<std::string, std::string> refusals[] = {{"wrong password", "1023"}, {"", "1023"}};
  for (const auto& [password, code] : refusals) {
    SignInArgs credentials;
    credentials.set_email(kAnnEmail);
    credentials.set_password(password);
    auto reply = vellix::test::await(client()->signIn(credentials).withTimeout(10s).withError());
    ASSERT_TRUE(reply.error);
    EXPECT_EQ(*reply.error, code);
  }
  SignInArgs stranger;
  stranger.set_email("nobody@example.test");
  stranger.set_password(kAnnPassword);
  auto unknown = vellix::test::await(client()->signIn(stranger).withTimeout(10s).withError());
  ASSERT_TRUE(unknown.error);
  EXPECT_EQ(*unknown.error, "1000");

  // Checking an unknown token is a successful call whose answer is "not valid". A caller must look
  // at `valid()`, as the missing error alone says nothing about the token.
  CheckTokenArgs check;
  check.set_accesstoken("forged");
  auto checked = vellix::test::await(client()->checkToken(check).withTimeout(10s).withError());
  ASSERT_FALSE(checked.error);
  EXPECT_FALSE(checked.value->valid());
}

TEST_F(GatewayClientTest, AuthorizationMetadataOnlyWhenATokenIsSet) {
  const std::optional<std::string> tokens[] = {std::nullopt, std::string("token-1"), std::string("")};
  for (const auto& token : tokens) {
    // The replies do not matter here, only the metadata that the backend recorded. Each call is
    // awaited before the next one starts, so the recorded calls have the same indexes as `tokens`.
    vellix::test::await(client(token)->checkToken(CheckTokenArgs()).withTimeout(10s).withError());
  }
  const auto calls = backend_->calls("CheckToken");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].metadata.count("authorization"), 0u);
  ASSERT_EQ(calls[1].metadata.count("authorization"), 1u);
  EXPECT_EQ(calls[1].metadata.find("authorization")->second, "token-1");
  // A present but empty token is still sent.
  ASSERT_EQ(calls[2].metadata.count("authorization"), 1u);
  EXPECT_EQ(calls[2].metadata.find("authorization")->second, "");
}

TEST_F(GatewayClientTest, RefusesToBuildWithoutCertificatesOrWithATokenGrpcCannotCarry) {
  // Without certificates create gives back a text instead of a client, so the mistake shows before
  // any call is made.
  auto noRoots = settings();
  noRoots.certPem.clear();
  EXPECT_TRUE(std::holds_alternative<std::string>(korvan::GatewayClient::create(noRoots, std::nullopt)));
  // gRPC takes printable ASCII in a text metadata value, 0x20 to 0x7E. The samples leave that
  // range at both ends and beyond: a line feed, a tab, two UTF-8 bytes, a zero byte and 0x7F. The
  // zero byte needs the explicit length of 4, as the string would otherwise stop at "nul".
  for (const std::string& token : {std::string("line\nfeed"), std::string("tab\t"), std::string("caf\xC3\xA9"),
                                   std::string("nul\0", 4), std::string("del\x7F")}) {
    EXPECT_TRUE(std::holds_alternative<std::string>(korvan::GatewayClient::create(settings(), token))) << token;
  }
  // Space and tilde are the first and the last character of the accepted range, so this token
  // checks that both ends are included.
  EXPECT_FALSE(std::holds_alternative<std::string>(korvan::GatewayClient::create(settings(), " ~printable~ ")));
}

TEST_F(GatewayClientTest, TrustsOnlyTheGivenCertificates) {
  auto otherRoots = settings();
  // A second, freshly made authority is a valid certificate, so building the client succeeds. The
  // mismatch shows only in the TLS handshake of the first call, which the caller sees as a network
  // error and the backend does not see as a call at all.
  otherRoots.certPem = vellix::devcert::make().caCertificatePem;
  auto build = korvan::GatewayClient::create(otherRoots, std::nullopt);
  auto stranger = std::get<std::shared_ptr<const korvan::GatewayClient>>(build);
  auto reply = vellix::test::await(stranger->checkToken(CheckTokenArgs()).withTimeout(10s).withError());
  ASSERT_TRUE(reply.error);
  EXPECT_EQ(*reply.error, "__network__error__");
  EXPECT_TRUE(backend_->calls("CheckToken").empty());
}

TEST_F(GatewayClientTest, ACallStartedBeforeARebuildFinishesOnItsOwnChannelWithItsOwnToken) {
  // Keeps the first call unanswered on the backend until `release`, so that it is in flight while
  // the second client is built and used.
  backend_->script("CheckToken", Script{.hold = true});
  std::optional<dorvel::Wrapper<CheckTokenReply>> early;
  auto first = client("before");
  // The client and the place for the result are parameters, not captures. A coroutine's parameters
  // live in its frame, while captures would live in the lambda object, a temporary that is gone
  // after this statement. The frame thus has its own copy of the shared pointer until the call is
  // done.
  auto earlyTask = [](std::shared_ptr<const korvan::GatewayClient> c,
                      std::optional<dorvel::Wrapper<CheckTokenReply>>& out) -> QCoro::Task<> {
    out = co_await c->checkToken(CheckTokenArgs()).withTimeout(10s).withError();
  }(first, early);
  // The call counts as in flight only when the backend has recorded it; without this wait the
  // second call could arrive first and the indexes checked below would be swapped.
  ASSERT_TRUE(vellix::test::waitUntil([&] { return backend_->calls("CheckToken").size() == 1; }));

  // Rebuild: the old client is gone, the call in flight is not.
  first.reset();
  auto second = client();
  // Stops later calls from being held. The call that is already held stays so, which is why the
  // release below still finds exactly one.
  backend_->clearScripts();
  auto late = vellix::test::await(second->checkToken(CheckTokenArgs()).withTimeout(10s).withError());
  EXPECT_FALSE(late.error);
  EXPECT_EQ(backend_->release("CheckToken"), 1u);
  ASSERT_TRUE(vellix::test::waitUntil([&] { return early.has_value(); }));
  EXPECT_FALSE(early->error);

  const auto calls = backend_->calls("CheckToken");
  ASSERT_EQ(calls.size(), 2u);
  // The first call carries the token of the client it was started with, and the second carries
  // none, so the rebuild changed nothing for the call in flight.
  EXPECT_EQ(calls[0].metadata.find("authorization")->second, "before");
  EXPECT_EQ(calls[1].metadata.count("authorization"), 0u);
}

TEST_F(GatewayClientTest, EachCallIsLoggedAndReportedWithItsDuration) {
  const std::string path = "/Gateway/GetDesktopVersion";
  // The two patterns do not overlap: a failed call has "failed," between the path and "spend", so
  // it does not match the pattern for success.
  const std::size_t successLines = logLines(R"(\[INFO\] Rpc method /Gateway/GetDesktopVersion spend \d+ ms\.)");
  const std::size_t failureLines = logLines(R"(\[INFO\] Rpc method /Gateway/GetDesktopVersion failed, spend \d+ ms\.)");

  GetDesktopVersionArgs args;
  args.set_platform(GetDesktopVersionArgs::kLinux);
  auto reply = vellix::test::await(client()->getDesktopVersion(args).withTimeout(10s).withError());
  ASSERT_FALSE(reply.error);
  EXPECT_TRUE(reply.value->studiobitsversioninfo().exist());

  // The message is longer than the event may be, so the cut is visible. "gRPC Error (code: 7,
  // message: " takes 30 characters, which leaves room for 70 of the 300 x's.
  backend_->script("GetDesktopVersion",
                   Script{.status = grpc::Status(grpc::StatusCode::PERMISSION_DENIED, std::string(300, 'x'))});
  auto refused = vellix::test::await(client()->getDesktopVersion(args).withTimeout(10s).withError());
  ASSERT_TRUE(refused.error);

  EXPECT_EQ(logLines(R"(\[INFO\] Rpc method /Gateway/GetDesktopVersion spend \d+ ms\.)"), successLines + 1);
  EXPECT_EQ(logLines(R"(\[INFO\] Rpc method /Gateway/GetDesktopVersion failed, spend \d+ ms\.)"), failureLines + 1);

  // The events travel to the recording server on their own and may arrive after the reply, so the
  // test waits until there is one of each kind.
  ASSERT_TRUE(vellix::test::waitUntil([&] {
    return !events(*collection_, "korvan_grpc_latency", path).empty() &&
           !events(*collection_, "korvan_grpc_fail", path).empty();
  }));
  const auto latency = events(*collection_, "korvan_grpc_latency", path).back();
  EXPECT_TRUE(std::regex_match(latency.at("ep.latency"), std::regex(R"(\d+)")));
  // The event for a successful call has no error parameter at all, not an empty one.
  EXPECT_EQ(latency.count("ep.error"), 0u);
  const auto fail = events(*collection_, "korvan_grpc_fail", path).back();
  EXPECT_TRUE(std::regex_match(fail.at("ep.latency"), std::regex(R"(\d+)")));
  // The status code and message only, cut to 100 characters.
  EXPECT_EQ(fail.at("ep.error").size(), 100u);
  EXPECT_EQ(fail.at("ep.error").rfind("gRPC Error (code: 7, message: xxx", 0), 0u);
}

TEST_F(GatewayClientTest, ACallCutByItsTimeLimitIsCancelledAndLoggedAsFailed) {
  const std::string path = "/Gateway/GetTemplates";
  backend_->script("GetTemplates", Script{.hold = true});
  // The 200 ms apply to the held call alone; the sign-in inside has its own limit of 10 s. The
  // caller is told "__timeout__", while the gRPC call underneath ends with code 1, cancelled, and
  // that is what the analytics event names.
  auto reply = vellix::test::await(client(signIn())->getTemplates(GetTemplateArgs()).withTimeout(200ms).withError());
  ASSERT_TRUE(reply.error);
  EXPECT_EQ(*reply.error, "__timeout__");
  // The cancellation reaches the backend some time after the caller has its answer, so it has to
  // be waited for.
  ASSERT_TRUE(vellix::test::waitUntil([&] {
    const auto calls = backend_->calls("GetTemplates");
    return calls.size() == 1 && calls[0].cancelled;
  }));
  ASSERT_TRUE(vellix::test::waitUntil([&] { return !events(*collection_, "korvan_grpc_fail", path).empty(); }));
  const auto fail = events(*collection_, "korvan_grpc_fail", path).back();
  // The call was cut at 200 ms, so the measured duration cannot be shorter than that.
  EXPECT_GE(std::stoi(fail.at("ep.latency")), 200);
  EXPECT_EQ(fail.at("ep.error").rfind("gRPC Error (code: 1,", 0), 0u);
  EXPECT_GE(logLines(R"(Rpc method /Gateway/GetTemplates failed, spend \d+ ms\.)"), 1u);
}

// After an outage the channel waits out gRPC's reconnect back-off: a call made then waits for the
// connection within its bound. With the backend back on its port it succeeds; with the backend
// still down it fails when its bound runs out, not at once.
TEST_F(GatewayClientTest, ACallWhileTheChannelReconnectsWaitsForTheConnectionWithinItsBound) {
  vellix::test::ScopedVariable bound("VELLIX_GATEWAY_TIMEOUT_MS", "1500");
  const auto gateway = client();
  // Every call goes through the one client, whose channel carries the back-off from one call to
  // the next. The bound is asked for on each call, so the longer value set near the end applies to
  // the last call without a new client.
  const auto checkToken = [&] {
    return vellix::test::await(
        gateway->checkToken(CheckTokenArgs()).withTimeout(korvan::gatewayCallBound()).withError());
  };
  ASSERT_EQ(checkToken().error, std::nullopt);  // connected
  // The port has to be noted before the backend goes, because the new one must listen on the same
  // port for the old channel to find it.
  const int port = backend_->gatewayPort();
  backend_.reset();
  EXPECT_EQ(checkToken().error, "__network__error__") << "the connection was refused";

  // Now in the back-off.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(checkToken().error, "__timeout__");
  // The bound is 1500 ms; 100 ms less is accepted so that small differences between timers do not
  // fail the test, while an immediate failure still does.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1400ms) << "failed before its bound";

  auto fixture = GatewayBackend::loadFixture(VELLIX_DEVBACKEND_FIXTURE);
  // The same certificates are used again, since the client goes on trusting only the authority it
  // was built with.
  auto started =
      GatewayBackend::start({.fixture = std::get<nlohmann::json>(fixture), .tls = tls_, .gatewayPort = port});
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<GatewayBackend>>(started)) << std::get<std::string>(started);
  backend_ = std::move(std::get<std::unique_ptr<GatewayBackend>>(started));
  // Gives the channel time to wait out its back-off and connect again, which may take longer than
  // the 1500 ms used so far.
  vellix::test::ScopedVariable longBound("VELLIX_GATEWAY_TIMEOUT_MS", "10000");
  EXPECT_EQ(checkToken().error, std::nullopt) << "the first call after the outage failed";
  // The new backend started with no recorded calls, so a count of 1 means that the waiting call
  // arrived once and was not sent twice.
  EXPECT_EQ(backend_->calls("CheckToken").size(), 1u);
}

TEST_F(GatewayClientTest, TheProcessWideClientIsRebuiltFromTheConfiguration) {
  ASSERT_NO_FATAL_FAILURE(loadConfigurationOfThisBackend("assets-"));

  ASSERT_TRUE(korvan::initializeBackendClient());
  const auto withoutToken = korvan::backendClient();
  EXPECT_GE(logLines(R"(\[INFO\] Korvan client initialization completed\.)"), 1u);

  // A token gRPC cannot carry leaves the previous client in place.
  EXPECT_FALSE(korvan::initializeBackendClient(std::string("bad\ntoken")));
  EXPECT_EQ(korvan::backendClient(), withoutToken);

  // signIn uses a client of its own built by the fixture, so it does not depend on the
  // process-wide client that is being replaced here.
  ASSERT_TRUE(korvan::initializeBackendClient(signIn()));
  EXPECT_NE(korvan::backendClient(), withoutToken);
  GetUserArgs args;
  args.set_userid("u-ann");
  auto user = vellix::test::await(korvan::backendClient()->getUser(args).withTimeout(10s).withError());
  EXPECT_FALSE(user.error);
}

// Sign-in's calls through the narrow interface reach the process-wide client and its token.
TEST_F(GatewayClientTest, TheAccountGatewayCallsTheProcessWideClientWithItsCurrentToken) {
  ASSERT_NO_FATAL_FAILURE(loadConfigurationOfThisBackend("assets-account-"));

  korvan::ProcessGateway process;
  korvan::AccountGateway& gateway = process;
  // Builds the client from the configuration just loaded. One left by an earlier test would still
  // point at that test's backend, which is gone.
  ASSERT_TRUE(gateway.useAccessToken(std::nullopt));
  SignInArgs credentials;
  credentials.set_email(kAnnEmail);
  credentials.set_password(kAnnPassword);
  auto signedIn = vellix::test::await(gateway.signIn(credentials));
  ASSERT_FALSE(signedIn.error) << *signedIn.error;
  const std::string token = signedIn.value->accesstoken();

  CheckTokenArgs check;
  check.set_accesstoken(token);
  auto checked = vellix::test::await(gateway.checkToken(check));
  ASSERT_FALSE(checked.error) << *checked.error;
  EXPECT_TRUE(checked.value->valid());

  // A refused token does not spoil the gateway: the next line sets a good one, and the call after
  // that goes through.
  EXPECT_FALSE(gateway.useAccessToken(std::string("bad\ntoken")));
  // Signing in does not put the token on later calls by itself; it has to be handed over before
  // getUser, which the backend refuses without one.
  ASSERT_TRUE(gateway.useAccessToken(token));
  GetUserArgs args;
  args.set_userid(signedIn.value->userid());
  auto user = vellix::test::await(gateway.getUser(args));
  ASSERT_FALSE(user.error) << *user.error;
  EXPECT_EQ(user.value->value().email(), kAnnEmail);

  // Refusals come back through the narrow interface as an error in the reply. The token set above
  // stays on the client and does not make the wrong password pass.
  credentials.set_password("wrong");
  auto refused = vellix::test::await(gateway.signIn(credentials));
  ASSERT_TRUE(refused.error);
  EXPECT_FALSE(refused.error->empty());
}

TEST_F(GatewayClientTest, RepliesBeyondTheDefaultFourMebibyteLimitArrive) {
  GetGamesReply large;
  // 6 MiB are 6291456 bytes, above the 4194304 that a gRPC client takes in by default, so this
  // reply arrives only if the client raises its limit.
  large.add_values()->set_description(std::string(6 * 1024 * 1024, 'd'));
  backend_->scriptReply("GetGames", large);
  auto reply = vellix::test::await(client()->getGames(GetGamesArgs()).withTimeout(10s).withError());
  ASSERT_FALSE(reply.error) << *reply.error;
  EXPECT_EQ(reply.value->values(0).description().size(), 6u * 1024 * 1024);
}

// The desktop version's reply can be kept as the gateway sent it; the call is otherwise like the
// others: it carries the token and the request, is logged, and takes in more than gRPC's default 4 MiB.
TEST_F(GatewayClientTest, TheDesktopVersionArrivesInItsWireFormWithTheTokenAndTheRequest) {
  GetDesktopVersionReply manifest;
  auto* updater = manifest.mutable_updaterbitsversioninfo();
  updater->set_exist(true);
  // At 5 MiB this reply also passes the default limit, which checks the raised limit for the
  // encoded call separately from the decoded ones.
  updater->set_changelog(std::string(5 * 1024 * 1024, 'c'));
  updater->add_files()->add_path("caf\xC3\xA9");
  backend_->scriptReply("GetDesktopVersion", manifest);
  GetDesktopVersionArgs args;
  args.set_platform(GetDesktopVersionArgs::kLinux);
  const auto logged = [&] { return logLines(R"(\[INFO\] Rpc method /Gateway/GetDesktopVersion spend \d+ ms\.)"); };
  const std::size_t linesBefore = logged();
  auto reply = vellix::test::await(client("t0k")->getDesktopVersionEncoded(args).withTimeout(10s).withError());
  ASSERT_FALSE(reply.error) << *reply.error;
  // Compares bytes, not fields, so a reply that was decoded and written again in another form
  // would be noticed.
  EXPECT_EQ(reply.value->bytes, manifest.SerializeAsString());
  EXPECT_EQ(logged(), linesBefore + 1);

  const auto calls = backend_->calls("GetDesktopVersion");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].metadata.find("authorization")->second, "t0k");
  EXPECT_EQ(calls[0].requestAs<GetDesktopVersionArgs>().platform(), GetDesktopVersionArgs::kLinux);

  // The scripted status takes the place of the reply scripted above. UNAVAILABLE is given to the
  // caller as the same "__network__error__" as a connection that could not be made.
  backend_->script("GetDesktopVersion", Script{.status = grpc::Status(grpc::StatusCode::UNAVAILABLE, "")});
  auto failed = vellix::test::await(client()->getDesktopVersionEncoded(args).withTimeout(10s).withError());
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(*failed.error, "__network__error__");
}

TEST_F(GatewayClientTest, ExploreGamesAnswersCountPlusOneFromStart) {
  const std::string token = signIn();
  struct Case {
    int start, count;
    std::vector<std::string> ids;
  };
  // The fixture's five published games stand in the order forest, race, castle, maze, islands.
  // Start 1 with count 2 gives three of them, from index 1 to 3. Start 3 with count 59 finds only
  // two left, and start 5 is just past the end and gives an empty list, not an error. An answer
  // longer than `count` therefore means that more games follow.
  const Case cases[] = {
      {0, 1, {"g-forest", "g-race"}},
      {1, 2, {"g-race", "g-castle", "g-maze"}},
      {3, 59, {"g-maze", "g-islands"}},
      {5, 7, {}},
  };
  for (const Case& c : cases) {
    ExploreGamesArgs args;
    args.set_start(c.start);
    args.set_count(c.count);
    auto reply = vellix::test::await(client(token)->exploreGames(args).withTimeout(10s).withError());
    ASSERT_FALSE(reply.error);
    std::vector<std::string> ids;
    for (const Game& game : reply.value->values()) {
      ids.push_back(game.id());
      EXPECT_EQ(game.status(), "PUBLISHED");
    }
    // The order is compared along with the ids, so the backend has to keep the same order from one
    // page to the next.
    EXPECT_EQ(ids, c.ids) << c.start << "+" << c.count;
  }
}

}  // namespace
