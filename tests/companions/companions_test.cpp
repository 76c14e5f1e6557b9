// Starting the studio, the game launcher and the updater: the exact environments and arguments the
// programs get (recorded by the stand-ins), the token from the development gateway, and failures.
#include "dorvel/companions/companions.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoro/QCoroTask>
#include <chrono>
#include <map>
#include <optional>

#include "dorvel/utils/analytics.h"
#include "dorvel/utils/configuration.h"
#include "dorvel/utils/paths.h"
#include "korvan/src/backend_client.h"
#include "korvan/src/gateway.grpc.pb.h"
#include "tests/support/test_support.h"
#include "tools/devbackend/gateway_backend.h"
#include "zyn_vellix/src/zyn_binding.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vellix::devbackend::GatewayBackend;
using Environment = std::map<std::string, std::string>;

constexpr char kStudioPipe[] = "studio-pipe-for-test";
constexpr char kLauncherPipe[] = "launcher-pipe-for-test";

using vellix::test::await;

std::vector<std::string> nulSeparated(const std::string& text) {
  std::vector<std::string> entries;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\0', start);
    entries.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return entries;
}

Environment asEnvironment(const std::vector<std::string>& entries) {
  Environment environment;
  for (const auto& entry : entries) {
    const std::size_t equals = entry.find('=');
    EXPECT_TRUE(environment.emplace(entry.substr(0, equals), entry.substr(equals + 1)).second) << "twice: " << entry;
  }
  return environment;
}

Environment ownEnvironment() {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return asEnvironment(entries);
}

void installCopy(const fs::path& program, const fs::path& destination, fs::perms mode) {
  // A new file renamed into place: a program started by an earlier test may still run from the old one.
  fs::create_directories(destination.parent_path());
  const fs::path part = destination.string() + ".part";
  fs::copy_file(program, part, fs::copy_options::overwrite_existing);
  fs::permissions(part, mode);
  fs::rename(part, destination);
}

class CompanionsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new vellix::test::TempHome();
    ASSERT_TRUE(dorvel::paths::initialize());
    // Analytics of the gateway calls go nowhere.
    noAnalytics_.emplace("VELLIX_ANALYTICS_HOST", "127.0.0.1:1");
    dorvel::GAEvent::initialize(std::nullopt);
    ASSERT_EQ(::zyn::openLibrary(), std::nullopt);
    ::zyn::contextSet("zyn.pipes.beta.0.name", kStudioPipe);
    ::zyn::contextSet("zyn.pipes.beta.1.name", kLauncherPipe);
  }
  static void TearDownTestSuite() {
    noAnalytics_.reset();
    delete home_;
  }

  void SetUp() override {
    record_ = home_->root() / "record";
    fs::remove(record_);
    standinRecord_.emplace("VELLIX_STANDIN_RECORD", record_.string());
    recordFile_.emplace("VELLIX_RECORD_FILE", record_.string());
  }

  void startBackend() {
    auto fixture = GatewayBackend::loadFixture(VELLIX_DEVBACKEND_FIXTURE);
    ASSERT_TRUE(std::holds_alternative<nlohmann::json>(fixture));
    tls_ = vellix::devcert::make();
    auto started = GatewayBackend::start({std::get<nlohmann::json>(fixture), tls_});
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<GatewayBackend>>(started)) << std::get<std::string>(started);
    backend_ = std::move(std::get<std::unique_ptr<GatewayBackend>>(started));
    const fs::path assets = home_->root() / ("assets-" + std::to_string(backend_->gatewayPort()));
    fs::create_directories(assets / "assets");
    vellix::test::writeFile(assets / "assets/cacert.pem", tls_.caCertificatePem);
    assets_.emplace("VELLIX_ASSETS_DIR", assets.string());
    ASSERT_TRUE(await(dorvel::loadPem()));
    dorvel::Configuration::load("integration", "eu", "127.0.0.1", backend_->gatewayPort(), "127.0.0.1", 1);
  }

  std::string signIn() const {
    grpc::SslCredentialsOptions options;
    options.pem_root_certs = tls_.caCertificatePem;
    auto stub = Gateway::NewStub(
        grpc::CreateChannel("127.0.0.1:" + std::to_string(backend_->gatewayPort()), grpc::SslCredentials(options)));
    grpc::ClientContext context;
    SignInArgs credentials;
    credentials.set_email("ann@example.test");
    credentials.set_password("vellix-dev-ann");
    SignInReply reply;
    EXPECT_TRUE(stub->SignIn(&context, credentials, &reply).ok());
    return reply.accesstoken();
  }

  static fs::path studio() { return dorvel::paths::studioDirectory() / "VellixStudio"; }
  static fs::path launcher() { return dorvel::paths::launcherDirectory() / "VellixLauncher"; }

  // The environment the started program recorded, once it has ended.
  Environment recordedEnvironment(const dorvel::CompanionStart& start) const {
    EXPECT_TRUE(start.process) << start.error;
    if (!start.process) return {};
    await(start.process->done());
    return asEnvironment(nulSeparated(vellix::test::readFile(record_)));
  }

  static vellix::test::TempHome* home_;
  static inline std::optional<vellix::test::ScopedVariable> noAnalytics_;
  fs::path record_;
  std::optional<vellix::test::ScopedVariable> standinRecord_, recordFile_, assets_;
  vellix::devcert::Bundle tls_;
  std::unique_ptr<GatewayBackend> backend_;
};

vellix::test::TempHome* CompanionsTest::home_ = nullptr;

TEST_F(CompanionsTest, TheStudioGetsTheInheritedEnvironmentPlusExactlyItsVariablesAndIsMadeExecutable) {
  startBackend();
  ASSERT_TRUE(korvan::initializeBackendClient(signIn()));
  // An update wrote the studio without its execute bits.
  installCopy(VELLIX_STUDIO_STANDIN, studio(), fs::perms::owner_read | fs::perms::owner_write);

  auto start = await(dorvel::startStudio("g-1", "u-ann", "t-9", "Scene 1", "integration", "eu", "session-uuid"));
  const Environment recorded = recordedEnvironment(start);
  ASSERT_TRUE(recorded.contains("token"));
  EXPECT_EQ(backend_->userForToken(recorded.at("token")), "u-ann");

  Environment expected = ownEnvironment();
  for (const auto& [name, value] : Environment{{"id", "g-1"},
                                               {"uid", "u-ann"},
                                               {"token", recorded.at("token")},
                                               {"env", "integration"},
                                               {"region", "eu"},
                                               {"pid", std::to_string(getpid())},
                                               {"ZYN_PIPE_NAME", kStudioPipe},
                                               {"desktopSession", "session-uuid"},
                                               {"templateId", "t-9"},
                                               {"sceneId", "Scene 1"}}) {
    expected[name] = value;
  }
  EXPECT_EQ(recorded, expected);
  EXPECT_EQ(fs::status(studio()).permissions() & fs::perms::all, fs::perms(0755));
  const auto calls = backend_->calls("RequestToken");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].requestAs<RequestTokenArgs>().client(), RequestTokenArgs::kStudio);
}

TEST_F(CompanionsTest, AStudioStartWithoutTemplateAndSceneGivesNeitherVariable) {
  startBackend();
  ASSERT_TRUE(korvan::initializeBackendClient(signIn()));
  installCopy(VELLIX_STUDIO_STANDIN, studio(), fs::perms(0755));
  auto start = await(dorvel::startStudio("g-1", "u-ann", "", "", "production", "us", "s"));
  const Environment recorded = recordedEnvironment(start);
  EXPECT_EQ(recorded.count("templateId"), 0u);
  EXPECT_EQ(recorded.count("sceneId"), 0u);
  EXPECT_EQ(recorded.at("env"), "production");
}

TEST_F(CompanionsTest, WithoutAStudioTokenNothingIsStarted) {
  startBackend();
  ASSERT_TRUE(korvan::initializeBackendClient());  // signed out: the gateway refuses the token
  installCopy(VELLIX_STUDIO_STANDIN, studio(), fs::perms(0755));
  auto start = await(dorvel::startStudio("g-1", "u-ann", "", "", "production", "us", "s"));
  EXPECT_FALSE(start.process);
  EXPECT_FALSE(start.error.empty());
  EXPECT_FALSE(fs::exists(record_));
}

TEST_F(CompanionsTest, TheLauncherGetsTheInheritedEnvironmentPlusItsUriAndPipe) {
  installCopy(VELLIX_LAUNCHER_STANDIN, launcher(), fs::perms::owner_read);
  auto start = await(dorvel::startLauncher("u-1", "g-1", "integration", "launch-token", true));
  const Environment recorded = recordedEnvironment(start);
  Environment expected = ownEnvironment();
  expected["VELLIX_LAUNCH_URI"] = "vellix://u-1:launch-token@int/game/g-1?status=draft";
  expected["ZYN_PIPE_NAME"] = kLauncherPipe;
  EXPECT_EQ(recorded, expected);
  EXPECT_EQ(fs::status(launcher()).permissions() & fs::perms::all, fs::perms(0755));
}

TEST_F(CompanionsTest, DoneGivesTheExitCodeToEveryAwaiterBeforeAndAfterTheEnd) {
  installCopy(VELLIX_LAUNCHER_STANDIN, launcher(), fs::perms(0755));
  auto start = await(dorvel::startLauncher("u-1", "g-1", "production", "t", false));
  ASSERT_TRUE(start.process) << start.error;
  auto first = start.process->done();
  auto second = start.process->done();
  // The stand-in finds no application pipe under that name and exits with 2.
  EXPECT_EQ(await(std::move(first)), 2);
  EXPECT_EQ(await(std::move(second)), 2);
  EXPECT_EQ(await(start.process->done()), 2);
}

TEST_F(CompanionsTest, AMissingExecutableFailsTheStartWithTheSystemsReason) {
  fs::remove(launcher());
  auto start = await(dorvel::startLauncher("u-1", "g-1", "production", "t", false));
  EXPECT_FALSE(start.process);
  EXPECT_NE(start.error.find("No such file or directory"), std::string::npos) << start.error;
}

TEST_F(CompanionsTest, ALauncherThatIsALinkToAFileElsewhereLeavesThatFilesModeAlone) {
  const fs::path secret = home_->root() / "private-key";
  vellix::test::writeFile(secret, "key");
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
  fs::remove(launcher());
  fs::create_directories(launcher().parent_path());
  fs::create_symlink(secret, launcher());
  auto start = await(dorvel::startLauncher("u-1", "g-1", "production", "t", false));
  EXPECT_FALSE(start.process);
  EXPECT_NE(start.error.find("Permission denied"), std::string::npos) << start.error;
  EXPECT_EQ(fs::status(secret).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  fs::remove(launcher());
}

struct UriCase {
  const char* name;
  const char* environment;
  bool isDraft;
  const char* userId;
  const char* gameId;
  const char* token;
  const char* expected;
};

// Printed as its name, so the listed test names stay the same from run to run.
void PrintTo(const UriCase& c, std::ostream* out) { *out << c.name; }

class LaunchUriTest : public ::testing::TestWithParam<UriCase> {};

TEST_P(LaunchUriTest, EnvironmentWordDraftQueryAndEncodedComponents) {
  const auto& c = GetParam();
  EXPECT_EQ(dorvel::launchUri(c.userId, c.gameId, c.environment, c.token, c.isDraft), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchUriTest,
    ::testing::Values(
        UriCase{"IntegrationDraft", "integration", true, "u", "g", "t", "vellix://u:t@int/game/g?status=draft"},
        UriCase{"Production", "production", false, "u", "g", "t", "vellix://u:t@prod/game/g"},
        UriCase{"Staging", "staging", false, "u", "g", "t", "vellix://u:t@staging/game/g"},
        UriCase{"DevelopmentGoesToProduction", "development", false, "u", "g", "t", "vellix://u:t@prod/game/g"},
        // An id from a deep link cannot add a path, a query, a fragment or a host.
        UriCase{"HostileIdsAreEscaped", "production", false, "a@b:c", "x/../y?status=draft#f", "t/ok",
                "vellix://a%40b%3Ac:t%2Fok@prod/game/x%2F..%2Fy%3Fstatus%3Ddraft%23f"}),
    vellix::test::CaseName());

TEST_F(CompanionsTest, TheUpdaterGetsExactlyFalseThePidTheScriptAndTheApplication) {
  const fs::path updater = dorvel::paths::updaterDirectory() / "updater";
  installCopy(VELLIX_RECORD_START, updater, fs::perms(0755));
  EXPECT_EQ(await(dorvel::startUpdater(updater, "/s/update_script.lua", "/opt/Vellix/bin/Vellix")), std::nullopt);
  ASSERT_TRUE(vellix::test::waitUntil([&] { return fs::exists(record_); }));
  const std::vector<std::string> expected{"false", std::to_string(getpid()), "/s/update_script.lua",
                                          "/opt/Vellix/bin/Vellix"};
  EXPECT_EQ(nulSeparated(vellix::test::readFile(record_)), expected);
  const std::string log = vellix::test::readFile(dorvel::paths::applicationSupportDirectory() / "log.txt");
  EXPECT_NE(
      log.find("Start updater using pid=" + std::to_string(getpid()) + ", applicationPath=/opt/Vellix/bin/Vellix"),
      std::string::npos);
}

TEST_F(CompanionsTest, AMissingUpdaterIsAFailedStart) {
  auto failure = await(dorvel::startUpdater(home_->root() / "nowhere/updater", "/s", "/a"));
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->find("No such file or directory"), std::string::npos);
}

}  // namespace
