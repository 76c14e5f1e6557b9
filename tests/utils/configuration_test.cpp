#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "dorvel/utils/configuration.h"
#include "dorvel/utils/json_limits.h"
#include "dorvel/utils/paths.h"
#include "tests/support/test_support.h"

namespace {

std::string sealJson(const std::string& environment, const std::string& korvanPort, const std::string& murmelPort) {
  return R"({"environment":)" + environment +
         R"(,"configuration":{"korvan.endpoint":"gateway.example","korvan.port":)" + korvanPort +
         R"(,"murmel.endpoint":"chat.example","murmel.port":)" + murmelPort + "}}";
}

void loadKnownConfiguration() {
  dorvel::Configuration::load("integration", "eu", "previous.example", 1234, "previous-chat.example", 5678);
}

using vellix::test::ScopedVariable;

// First in the file: it needs a process in which nothing was loaded yet.
TEST(Configuration, ReadingBeforeAnyLoadIsAProgrammingError) {
  if (dorvel::Configuration::isLoaded()) GTEST_SKIP() << "another test of this process loaded one";
  EXPECT_THROW(dorvel::configuration(), std::logic_error);
}

TEST(Configuration, RegionFollowsTheEnvironment) {
  const std::pair<const char*, const char*> cases[] = {
      {"staging", "china"}, {"integration", "eu"}, {"production", "eu"}, {"development", "eu"},
      {"", "eu"},           {"Staging", "eu"},     {"staging ", "eu"},
  };
  for (const auto& [environment, region] : cases) EXPECT_EQ(dorvel::parseRegion(environment), region) << environment;
}

TEST(Configuration, LoadsAllFiveValues) {
  for (const auto& [environment, region] :
       {std::pair{"staging", "china"}, std::pair{"integration", "eu"}, std::pair{"production", "eu"}}) {
    const auto result =
        dorvel::loadConfiguration(sealJson("\"" + std::string(environment) + "\"", "\"443\"", "\"65535\""));
    ASSERT_TRUE(result) << *result.error;
    const dorvel::Configuration configuration = dorvel::configuration();
    EXPECT_EQ(configuration.environment(), environment);
    EXPECT_EQ(configuration.region(), region);
    EXPECT_EQ(configuration.backendRpcHost(), "gateway.example");
    EXPECT_EQ(configuration.backendRpcPort(), 443);
    EXPECT_EQ(configuration.murmelRpcHost(), "chat.example");
    EXPECT_EQ(configuration.murmelRpcPort(), 65535);
  }
}

TEST(Configuration, IgnoresTheSealMemberAndOtherKeys) {
  const std::string json =
      R"({"environment":"development","extra":[1,2],"configuration":{"korvan.endpoint":"localhost",)"
      R"("korvan.port":"47010","murmel.endpoint":"localhost","murmel.port":"47011","other":1})"
      "\n"
      R"(,"seal":"AAAA"})";
  const auto result = dorvel::loadConfiguration(json);
  ASSERT_TRUE(result) << *result.error;
  EXPECT_EQ(dorvel::configuration().toString(),
            "Configuration{region=eu,environment=development,backendRpcEndpoint=localhost:47010,"
            "murmelRpcEndpoint=localhost:47011}");
}

TEST(Configuration, RejectsPortsThatAreNotWholeDecimalTextInRange) {
  const char* badPorts[] = {"443",
                            R"("0")",
                            R"("65536")",
                            R"("+1")",
                            R"(" 1")",
                            R"("1 ")",
                            R"("1.0")",
                            R"("abc")",
                            R"("")",
                            R"("-1")",
                            R"("0x1F")",
                            R"("1e3")",
                            R"("99999999999999999999")",
                            "null",
                            "true",
                            R"(["443"])"};
  for (const char* port : badPorts) {
    for (bool gateway : {true, false}) {
      loadKnownConfiguration();
      const auto result = dorvel::loadConfiguration(gateway ? sealJson("\"production\"", port, "\"443\"")
                                                            : sealJson("\"production\"", "\"443\"", port));
      EXPECT_FALSE(result) << port;
      EXPECT_EQ(dorvel::configuration().backendRpcHost(), "previous.example") << port;
      EXPECT_EQ(dorvel::configuration().murmelRpcPort(), 5678) << port;
    }
  }
}

TEST(Configuration, RejectsMissingOrMistypedEntriesAndKeepsThePreviousOne) {
  const std::string cases[] = {
      "",
      "not json",
      "[]",
      R"("production")",
      sealJson("\"production\"", "\"443\"", "\"443\"").substr(1),
      sealJson("\"production\"", "\"443\"", "\"443\"").substr(0, 40),
      sealJson("7", "\"443\"", "\"443\""),
      sealJson("null", "\"443\"", "\"443\""),
      R"({"configuration":{"korvan.endpoint":"a","korvan.port":"1","murmel.endpoint":"b","murmel.port":"2"}})",
      R"({"environment":"production"})",
      R"({"environment":"production","configuration":"korvan.endpoint=a"})",
      R"({"environment":"production","configuration":{"korvan.port":"1","murmel.endpoint":"b","murmel.port":"2"}})",
      R"({"environment":"production","configuration":{"korvan.endpoint":"a","murmel.endpoint":"b","murmel.port":"2"}})",
      R"({"environment":"production","configuration":{"korvan.endpoint":"a","korvan.port":"1","murmel.port":"2"}})",
      R"({"environment":"production","configuration":{"korvan.endpoint":"a","korvan.port":"1","murmel.endpoint":"b"}})",
      R"({"environment":"production","configuration":{"korvan.endpoint":1,"korvan.port":"1","murmel.endpoint":"b","murmel.port":"2"}})",
      R"({"environment":"production","configuration":{"korvan.endpoint":"a","korvan.port":"1","murmel.endpoint":{},"murmel.port":"2"}})",
      // Text that is not UTF-8, in a value or a key, or outside any string.
      sealJson("\"produc\xfftion\"", "\"443\"", "\"443\""),
      "{\"environ\xc3ment\":\"production\"," + sealJson("\"production\"", "\"443\"", "\"443\"").substr(1),
      sealJson("\"production\"", "\"443\"", "\"443\"") + "\xff",
      // The keys are nested in "configuration", not at the top.
      R"({"environment":"production","korvan.endpoint":"a","korvan.port":"1","murmel.endpoint":"b","murmel.port":"2"})",
  };
  for (const std::string& json : cases) {
    loadKnownConfiguration();
    const auto result = dorvel::loadConfiguration(json);
    ASSERT_FALSE(result) << json;
    EXPECT_FALSE(result.error->empty());
    EXPECT_EQ(dorvel::configuration().toString(),
              "Configuration{region=eu,environment=integration,backendRpcEndpoint=previous.example:1234,"
              "murmelRpcEndpoint=previous-chat.example:5678}")
        << json;
  }
}

std::string sealJsonWithHosts(const std::string& korvanHost, const std::string& murmelHost) {
  return R"({"environment":"production","configuration":{"korvan.endpoint":)" + nlohmann::json(korvanHost).dump() +
         R"(,"korvan.port":"443","murmel.endpoint":)" + nlohmann::json(murmelHost).dump() + R"(,"murmel.port":"443"}})";
}

// An endpoint is a host for the gRPC target "host:port" (an IPv6 literal is bracketed there), so a
// URL, credentials, a port, a path or a control character in it is a mistake made when the file was
// written: refused at start-up instead of a channel that can never connect.
TEST(Configuration, RejectsEndpointsThatAreNotHostsAndKeepsThePreviousOne) {
  const std::string badHosts[] = {
      "",
      "https://gateway.example",
      "http://gateway.example",
      "user:secret@gateway.example",
      "user@gateway.example",
      "gateway.example:443",
      "gateway.example/path",
      "gateway.example?x=1",
      "gateway.example#x",
      " gateway.example",
      "gateway example",
      "gateway.example\n2023-01-01 00:00:00 [INFO] forged",
      std::string("gateway.example") + '\0' + "evil",
      "gateway.\u00e9xample",
      "[::1]",
      "::1]:443",
      "1:2:3",
      std::string(300, 'a'),
  };
  for (const std::string& host : badHosts) {
    for (bool gateway : {true, false}) {
      loadKnownConfiguration();
      const auto result = dorvel::loadConfiguration(gateway ? sealJsonWithHosts(host, "chat.example")
                                                            : sealJsonWithHosts("gateway.example", host));
      ASSERT_FALSE(result) << host;
      EXPECT_NE(result.error->find(gateway ? "\"korvan.endpoint\"" : "\"murmel.endpoint\""), std::string::npos)
          << *result.error;
      EXPECT_EQ(result.error->find("secret"), std::string::npos) << "the error is logged: " << *result.error;
      EXPECT_EQ(dorvel::configuration().backendRpcHost(), "previous.example") << host;
    }
  }
}

TEST(Configuration, AcceptsHostNamesAndAddresses) {
  const std::string goodHosts[] = {
      "localhost",        "127.0.0.1",          "::1", "fe80::1", "korvan-1.vellix.example", "KORVAN.Vellix.Example",
      "gateway.example.", "under_score.example"};
  for (const std::string& host : goodHosts) {
    const auto result = dorvel::loadConfiguration(sealJsonWithHosts(host, host));
    ASSERT_TRUE(result) << host << ": " << *result.error;
    EXPECT_EQ(dorvel::configuration().backendRpcHost(), host);
    EXPECT_EQ(dorvel::configuration().murmelRpcHost(), host);
  }
}

TEST(Configuration, AFileNestedBeyondTheLimitIsRefusedAndKeepsThePreviousOne) {
  const auto withMember = [](int depth) {
    const std::string valid = sealJson(R"("production")", R"("443")", R"("443")");
    return R"({"deep":)" + std::string(static_cast<std::size_t>(depth - 1), '[') +
           std::string(static_cast<std::size_t>(depth - 1), ']') + "," + valid.substr(1);
  };
  loadKnownConfiguration();
  const dorvel::LoadResult refused = dorvel::loadConfiguration(withMember(dorvel::kMaxJsonDepth + 1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(*refused.error, "seal.json is nested too deeply");
  EXPECT_EQ(dorvel::configuration().backendRpcHost(), "previous.example");
  EXPECT_TRUE(dorvel::loadConfiguration(withMember(dorvel::kMaxJsonDepth)));
  EXPECT_EQ(dorvel::configuration().backendRpcHost(), "gateway.example");
}

TEST(Configuration, ErrorsNameTheEntry) {
  auto result = dorvel::loadConfiguration(sealJson("\"production\"", "\"443\"", "443"));
  ASSERT_FALSE(result);
  EXPECT_NE(result.error->find("\"murmel.port\""), std::string::npos) << *result.error;
  result = dorvel::loadConfiguration(sealJson("\"production\"", "\"4\\n43\"", "\"443\""));
  ASSERT_FALSE(result);
  EXPECT_NE(result.error->find("\"korvan.port\""), std::string::npos) << *result.error;
  EXPECT_EQ(result.error->find('\n'), std::string::npos) << *result.error;
}

TEST(Configuration, ToStringOfAProductionConfiguration) {
  dorvel::Configuration::load("production", dorvel::parseRegion("production"), "korvan.vellix.example", 443,
                              "murmel.vellix.example", 8443);
  EXPECT_EQ(dorvel::configuration().toString(),
            "Configuration{region=eu,environment=production,backendRpcEndpoint=korvan.vellix.example:443,"
            "murmelRpcEndpoint=murmel.vellix.example:8443}");
}

TEST(Configuration, LoadReplacesTheCurrentInstance) {
  dorvel::Configuration::load("staging", "china", "a", 1, "b", 2);
  const dorvel::Configuration first = dorvel::configuration();
  dorvel::Configuration::load("production", "eu", "c", 3, "d", 4);
  EXPECT_EQ(first.backendRpcHost(), "a");
  EXPECT_EQ(dorvel::configuration().backendRpcHost(), "c");
  EXPECT_EQ(dorvel::configuration().region(), "eu");
}

TEST(SealFilePath, IsResourcesBesideTheExecutablesFolder) {
  vellix::test::ScopedVariable unset("VELLIX_SEAL_FILE", std::nullopt);
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(dorvel::_getSealFilePath(), executable.parent_path().parent_path() / "Resources" / "seal.json");
}

TEST(SealFilePath, TheSettingOverridesIt) {
  ScopedVariable file("VELLIX_SEAL_FILE", "/opt/elsewhere/seal.json");
  EXPECT_EQ(dorvel::_getSealFilePath(), std::filesystem::path("/opt/elsewhere/seal.json"));
}

class LoadPemTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dorvel::paths::initialize()); }

  vellix::test::TempHome home_;
};

TEST_F(LoadPemTest, LoadsTheBundleFromTheAssetsFolderAndLogs) {
  const std::filesystem::path assets = home_.root() / "resources";
  const std::string pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  std::filesystem::create_directories(assets / "assets");
  vellix::test::writeFile(assets / "assets" / "cacert.pem", pem);
  ScopedVariable folder("VELLIX_ASSETS_DIR", assets.string());

  const dorvel::LoadResult result = vellix::test::await(dorvel::loadPem());
  ASSERT_TRUE(result) << *result.error;
  EXPECT_EQ(dorvel::certPem(), pem);
  const std::string log = vellix::test::readFile(dorvel::paths::applicationSupportDirectory() / "log.txt");
  EXPECT_NE(log.find("local cacert file load completed."), std::string::npos) << log;
}

TEST_F(LoadPemTest, AMissingBundleFailsAndLeavesCertPemAsItWas) {
  const std::string before = dorvel::certPem();
  ScopedVariable folder("VELLIX_ASSETS_DIR", (home_.root() / "empty").string());
  const dorvel::LoadResult result = vellix::test::await(dorvel::loadPem());
  ASSERT_FALSE(result);
  EXPECT_NE(result.error->find("assets/cacert.pem"), std::string::npos) << *result.error;
  EXPECT_EQ(dorvel::certPem(), before);
}

TEST_F(LoadPemTest, ABundleWithoutACertificateFailsAndLeavesCertPemAsItWas) {
  const std::filesystem::path assets = home_.root() / "resources";
  std::filesystem::create_directories(assets / "assets");
  ScopedVariable folder("VELLIX_ASSETS_DIR", assets.string());
  const std::string bundles[] = {
      "",
      "none\n",
      "<html><body>502 Bad Gateway</body></html>\n",
      "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEI\n-----END PRIVATE KEY-----\n",
  };
  for (const std::string& bundle : bundles) {
    const std::string before = dorvel::certPem();
    vellix::test::writeFile(assets / "assets" / "cacert.pem", bundle);
    const dorvel::LoadResult result = vellix::test::await(dorvel::loadPem());
    ASSERT_FALSE(result) << bundle;
    EXPECT_EQ(*result.error, "assets/cacert.pem holds no PEM certificate") << bundle;
    EXPECT_EQ(dorvel::certPem(), before);
  }
}

}  // namespace
