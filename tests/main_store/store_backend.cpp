/*
 * Prepares the process and a gateway for the store tests. The part done for a suite makes one
 * temporary home and one recording collector, then initializes the paths, the analytics and the
 * zyn library. The part done for each test starts a fresh gateway, loads the configuration with
 * its port and signs a user in. The size of the log and the number of collected requests are noted
 * last, and the query methods look only at what came after these marks.
 */
#include "tests/main_store/store_backend.h"

#include "dorvel/global/store/global_store.h"
#include "dorvel/utils/analytics.h"
#include "dorvel/utils/configuration.h"
#include "dorvel/utils/paths.h"
#include "korvan/src/backend_client.h"
#include "zyn_vellix/src/zyn_binding.h"

#include <filesystem>
#include <sstream>

namespace vellix::test {

namespace {

std::filesystem::path logFile() { return dorvel::paths::applicationSupportDirectory() / "log.txt"; }

// A log that does not exist yet reads as empty text, so the mark taken from its size is 0.
std::string logText() {
  std::error_code error;
  return std::filesystem::exists(logFile(), error) ? readFile(logFile()) : std::string();
}

}  // namespace

// Made once for the whole program: the analytics sender is process-wide and keeps the collector it
// started with, whichever suite starts first.
StoreBackendTest::Shared& StoreBackendTest::shared() {
  static Shared made = [] {
    Shared parts{std::make_unique<TempHome>(), std::make_unique<RecordingServer>(true)};
    ::setenv("VELLIX_ANALYTICS_HOST", parts.collector->hostAndPort().c_str(), 1);
    ::setenv("VELLIX_CA_FILE", parts.collector->caFile().c_str(), 1);
    return parts;
  }();
  return made;
}

void StoreBackendTest::SetUpTestSuite() {
  // Called for its effects: the home and the collector's variables must exist before the paths and
  // the analytics are initialized below.
  shared();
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

  // Tests share one home, so the folder carries the gateway's port to keep them apart, for example
  // resources-40123.
  const std::filesystem::path resources = shared().home->root() / ("resources-" + std::to_string(gateway_->gatewayPort()));
  std::filesystem::create_directories(resources / "assets");
  writeFile(resources / "assets" / "cacert.pem", tls_.caCertificatePem);
  assets_.emplace("VELLIX_ASSETS_DIR", resources.string());
  gatewayBound_.emplace("VELLIX_GATEWAY_TIMEOUT_MS", std::to_string(kGatewayBound.count()));
  dorvel::Configuration::load("integration", "eu", "127.0.0.1", gateway_->gatewayPort(), "127.0.0.1", 1);
  // The certificate file and the assets variable must be in place before loadPem runs, and the
  // backend client is initialized only after the loading has finished.
  ASSERT_TRUE(await(dorvel::loadPem()));
  ASSERT_TRUE(korvan::initializeBackendClient());

  User ann;
  ann.set_id("u-ann");
  ann.set_username("ann");
  ann.set_nickname("Ann");
  ann.set_email("ann@example.test");
  ann.set_description("Builds forests.");
  ann.set_type("USER");
  dorvel::globalStore().setCurrentUser(ann);

  logStart_ = logText().size();
  eventsStart_ = shared().collector->requests().size();
}

void StoreBackendTest::TearDown() {
  dorvel::globalStore().setCurrentUser(User{});
  gateway_.reset();
}

std::vector<std::string> StoreBackendTest::newLogLines() const {
  std::vector<std::string> messages;
  std::istringstream lines(logText().substr(logStart_));
  for (std::string line; std::getline(lines, line);) {
    // "YYYY-MM-DD hh:mm:ss [TAG] message"
    const std::size_t tagEnd = line.find("] ");
    // Skips the bracket and the space after it: "[WARN] text" gives "text". A line without a tag
    // is kept whole.
    messages.push_back(tagEnd == std::string::npos ? line : line.substr(tagEnd + 2));
  }
  return messages;
}

bool StoreBackendTest::eventCollectedNow(const std::string& eventName) const {
  const auto requests = shared().collector->requests();
  for (std::size_t index = eventsStart_; index < requests.size(); ++index) {
    // The ampersands on both sides make the name match as a whole: "open" does not match
    // "open_page". The name must therefore be followed by another parameter.
    if (requests[index].target.find("&en=" + eventName + "&") != std::string::npos) return true;
  }
  return false;
}

bool StoreBackendTest::eventCollected(const std::string& eventName) const {
  return waitUntil([&] { return eventCollectedNow(eventName); }, std::chrono::seconds(5));
}

}  // namespace vellix::test
