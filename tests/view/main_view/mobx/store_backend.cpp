/*
 * Runs each store test against its own development backend on the loopback address, with its own
 * certificate, resource directory and current user. One temporary home and one analytics collector
 * serve the whole program; a GoogleTest environment makes them before the first suite, whose
 * set-up relies on them. The set-up of each test then starts a backend, points the configuration
 * at its port and connects the client. It ends by noting the size of the log and the number of
 * collected requests, and the helpers for log lines and events look only past those marks.
 */
#include "tests/view/main_view/mobx/store_backend.h"

#include "dorvel/utils/analytics.h"
#include "dorvel/utils/configuration.h"
#include "dorvel/utils/paths.h"
#include "korvan/src/backend_client.h"
#include "korvan/src/gateway.pb.h"
#include "zyn_vellix/src/zyn_binding.h"

#include <httplib.h>

#include <filesystem>
#include <sstream>

namespace vellix::test {

namespace {

std::filesystem::path logFile() { return dorvel::paths::applicationSupportDirectory() / "log.txt"; }

// A log that does not exist yet counts as empty, so the first mark can be 0. The error_code
// overload keeps the existence check from throwing.
std::string logText() {
  std::error_code error;
  return std::filesystem::exists(logFile(), error) ? readFile(logFile()) : std::string();
}

// Waits until the backend's file and health servers answer a request: one stopped before its
// accept loop runs never ends, and the backend's stop would wait for it for ever.
bool serving(const devbackend::GatewayBackend& backend, const std::filesystem::path& caFile) {
  httplib::Client health("127.0.0.1", backend.healthPort());
  httplib::SSLClient files("127.0.0.1", backend.filesPort());
  files.set_ca_cert_path(caFile.c_str());
  // Any response counts, whatever its status: what matters is that both servers accept requests.
  // Both are tried again until they answer in the same round.
  return waitUntil([&] { return health.Get("/health") && files.Get("/"); }, std::chrono::seconds(10));
}

}  // namespace

namespace {

// Made once for the whole program, because the analytics sender is process-wide and keeps the
// collector it started with; stopped after the last test, before the program's static objects
// (cpp-httplib's among them) go away under a request still arriving.
class SharedEnvironment final : public ::testing::Environment {
 public:
  // The collector comes before the variables, which take its address and its certificate file.
  void SetUp() override {
    parts_.home = std::make_unique<TempHome>();
    parts_.collector = std::make_unique<RecordingServer>(true);
    analyticsHost_.emplace("VELLIX_ANALYTICS_HOST", parts_.collector->hostAndPort());
    authority_.emplace("VELLIX_CA_FILE", parts_.collector->caFile());
  }
  // Undoes SetUp in reverse: the variables go before the collector they point to, and the home
  // goes last.
  void TearDown() override {
    authority_.reset();
    analyticsHost_.reset();
    parts_.collector.reset();
    parts_.home.reset();
  }
  StoreBackendTest::Shared& parts() { return parts_; }

 private:
  StoreBackendTest::Shared parts_;
  std::optional<ScopedVariable> analyticsHost_, authority_;
};

// Initialised before main, so the environment is registered by the time the tests run. GoogleTest
// owns the object and deletes it, so nothing here may.
SharedEnvironment* const sharedEnvironment =
    static_cast<SharedEnvironment*>(::testing::AddGlobalTestEnvironment(new SharedEnvironment));

}  // namespace

StoreBackendTest::Shared& StoreBackendTest::shared() { return sharedEnvironment->parts(); }

void StoreBackendTest::SetUpTestSuite() {
  ASSERT_TRUE(dorvel::paths::initialize());
  dorvel::GAEvent::initialize(std::nullopt);
  ASSERT_EQ(::zyn::openLibrary(), std::nullopt);
  ::zyn::contextSet("zyn.pipes.beta.0.name", "main-store-studio-pipe");
  ::zyn::contextSet("zyn.pipes.beta.1.name", "main-store-launcher-pipe");
}

void StoreBackendTest::SetUp() {
  tls_ = devcert::make();
  auto fixture = devbackend::GatewayBackend::loadFixture(VELLIX_DEVBACKEND_FIXTURE);
  ASSERT_TRUE(std::holds_alternative<nlohmann::json>(fixture));
  auto started = devbackend::GatewayBackend::start({std::get<nlohmann::json>(fixture), tls_});
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<devbackend::GatewayBackend>>(started))
      << std::get<std::string>(started);
  gateway_ = std::move(std::get<std::unique_ptr<devbackend::GatewayBackend>>(started));

  const std::filesystem::path resources =
      shared().home->root() / ("resources-" + std::to_string(gateway_->gatewayPort()));
  // The certificate has to be on disk before the steps below: the wait for the servers verifies
  // against it, and the variable set next names this directory before the PEM is loaded.
  std::filesystem::create_directories(resources / "assets");
  writeFile(resources / "assets" / "cacert.pem", tls_.caCertificatePem);
  ASSERT_TRUE(serving(*gateway_, resources / "assets" / "cacert.pem"));
  assets_.emplace("VELLIX_ASSETS_DIR", resources.string());
  gatewayBound_.emplace("VELLIX_GATEWAY_TIMEOUT_MS", "30000");
  // Needs the port of the running backend and has to precede the client's initialisation.
  dorvel::Configuration::load("integration", "eu", "127.0.0.1", gateway_->gatewayPort(), "127.0.0.1", 1);
  ASSERT_TRUE(await(dorvel::loadPem()));
  ASSERT_TRUE(korvan::initializeBackendClient());

  User ann;
  ann.set_id("u-ann");
  ann.set_username("ann");
  ann.set_nickname("Ann");
  ann.set_email("ann@example.test");
  ann.set_description("Builds forests.");
  ann.set_type("USER");
  app().globalStore().setCurrentUser(ann);

  // Taken last, so that lines and requests recorded during the set-up are not counted as the
  // test's own.
  logStart_ = logText().size();
  eventsStart_ = shared().collector->requests().size();
}

void StoreBackendTest::TearDown() { gateway_.reset(); }

void StoreBackendTest::boundGatewayCallsShort() {
  // The channel connects at its first call; connected first, the short bound covers only the call
  // that is held, however slow the machine.
  (void)await(korvan::ProcessGateway().getUser(GetUserArgs()));
  // The answer to the call is ignored, but it must have reached the backend; otherwise the short
  // limit would have to cover the connecting too.
  EXPECT_FALSE(gateway_->calls("GetUser").empty());
  gatewayBound_.reset();
  gatewayBound_.emplace("VELLIX_GATEWAY_TIMEOUT_MS", "300");
}

// Relies on the log only growing during a test, since the mark is an offset into the whole text. A
// line without a tag, such as the continuation of a longer message, is kept whole.
std::vector<std::string> StoreBackendTest::newLogLines() const {
  std::vector<std::string> messages;
  std::istringstream lines(logText().substr(logStart_));
  for (std::string line; std::getline(lines, line);) {
    // "YYYY-MM-DD hh:mm:ss [TAG] message"
    const std::size_t tagEnd = line.find("] ");
    messages.push_back(tagEnd == std::string::npos ? line : line.substr(tagEnd + 2));
  }
  return messages;
}

// Keeps order and duplicates, so comparing the result with a full list also checks how often a
// message was logged.
std::vector<std::string> StoreBackendTest::newLogLinesStartingWith(const std::string& prefix) const {
  std::vector<std::string> found;
  for (const std::string& line : newLogLines()) {
    if (line.starts_with(prefix)) found.push_back(line);
  }
  return found;
}

std::optional<std::string> StoreBackendTest::collectedEvent(const std::string& eventName) const {
  std::optional<std::string> target;
  waitUntil(
      [&] {
        const auto requests = shared().collector->requests();
        for (std::size_t index = eventsStart_; index < requests.size() && !target; ++index) {
          // Both ampersands are needed: with the first alone, a search for "open" would also match
          // "open_studio".
          if (requests[index].target.find("&en=" + eventName + "&") != std::string::npos) {
            target = requests[index].target;
          }
        }
        return target.has_value();
      },
      std::chrono::seconds(5));
  // Empty if no matching request arrived within the five seconds; otherwise the first one past the
  // mark.
  return target;
}

}  // namespace vellix::test
