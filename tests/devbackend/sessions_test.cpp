// Sign-ins that outlive the development backend: a backend started again with the same sessions
// file accepts the tokens the one before issued, and nothing else; the file holds no token.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "dorvel/utils/paths.h"
#include "korvan/src/gateway.pb.h"
#include "korvan/src/gateway_client.h"
#include "tests/support/test_support.h"
#include "tools/devbackend/gateway_backend.h"

namespace {

using namespace std::chrono_literals;
using vellix::devbackend::GatewayBackend;
using vellix::test::await;

class BackendSessionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dorvel::paths::initialize());
    runFolder_ = home_.root() / "run";
    std::filesystem::create_directory(runFolder_);
    std::filesystem::permissions(runFolder_, std::filesystem::perms::owner_all);
    tls_ = vellix::devcert::make();
  }

  // A backend on the sessions file of the run folder (none when `remembering` is false).
  std::unique_ptr<GatewayBackend> start(bool remembering = true) {
    auto fixture = GatewayBackend::loadFixture(VELLIX_DEVBACKEND_FIXTURE);
    EXPECT_TRUE(std::holds_alternative<nlohmann::json>(fixture));
    vellix::devbackend::GatewayOptions options{std::get<nlohmann::json>(fixture), tls_};
    if (remembering) options.sessionsFile = sessions();
    auto started = GatewayBackend::start(std::move(options));
    if (auto* error = std::get_if<std::string>(&started)) {
      ADD_FAILURE() << *error;
      return nullptr;
    }
    return std::move(std::get<std::unique_ptr<GatewayBackend>>(started));
  }

  std::shared_ptr<const korvan::GatewayClient> client(const GatewayBackend& backend) const {
    auto built = korvan::GatewayClient::create(
        korvan::ConnectionSettings{"127.0.0.1", backend.gatewayPort(), tls_.caCertificatePem}, std::nullopt);
    EXPECT_TRUE((std::holds_alternative<std::shared_ptr<const korvan::GatewayClient>>(built)));
    return std::get<std::shared_ptr<const korvan::GatewayClient>>(built);
  }

  std::string signIn(const GatewayBackend& backend) const {
    SignInArgs credentials;
    credentials.set_email("ann@example.test");
    credentials.set_password("vellix-dev-ann");
    auto signedIn = await(client(backend)->signIn(credentials).withTimeout(10s).withError());
    EXPECT_FALSE(signedIn.error) << *signedIn.error;
    return signedIn.error ? std::string() : signedIn.value->accesstoken();
  }

  bool valid(const GatewayBackend& backend, const std::string& token) const {
    CheckTokenArgs asked;
    asked.set_accesstoken(token);
    auto checked = await(client(backend)->checkToken(asked).withTimeout(10s).withError());
    EXPECT_FALSE(checked.error) << *checked.error;
    return !checked.error && checked.value->valid();
  }

  std::filesystem::path sessions() const { return runFolder_ / "sessions.json"; }

  vellix::test::TempHome home_;
  std::filesystem::path runFolder_;
  vellix::devcert::Bundle tls_;
};

TEST_F(BackendSessionsTest, ATokenStaysValidAfterARestartAndAForgedOneStaysInvalid) {
  std::string token;
  {
    auto first = start();
    ASSERT_NE(first, nullptr);
    token = signIn(*first);
    ASSERT_FALSE(token.empty());
  }
  auto second = start();
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(valid(*second, token));
  EXPECT_EQ(second->userForToken(token), "u-ann");
  std::string forged = token;
  forged.back() = forged.back() == '0' ? '1' : '0';
  EXPECT_FALSE(valid(*second, forged));
  EXPECT_FALSE(valid(*second, ""));
  EXPECT_EQ(second->userForToken(forged), std::nullopt);

  struct stat info {};
  ASSERT_EQ(::stat(sessions().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::stringstream kept;
  kept << std::ifstream(sessions()).rdbuf();
  EXPECT_EQ(kept.str().find(token), std::string::npos) << "the file keeps digests, not tokens";
}

TEST_F(BackendSessionsTest, WithoutASessionsFileARestartForgetsTheToken) {
  std::string token;
  {
    auto first = start(false);
    ASSERT_NE(first, nullptr);
    token = signIn(*first);
  }
  auto second = start(false);
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(valid(*second, token));
  EXPECT_FALSE(std::filesystem::exists(sessions()));
}

TEST_F(BackendSessionsTest, ASessionsFileThatIsNotAJsonObjectStopsTheStartAndIsKept) {
  vellix::test::writeFile(sessions(), "not json");
  auto fixture = GatewayBackend::loadFixture(VELLIX_DEVBACKEND_FIXTURE);
  ASSERT_TRUE(std::holds_alternative<nlohmann::json>(fixture));
  vellix::devbackend::GatewayOptions options{std::get<nlohmann::json>(fixture), tls_};
  options.sessionsFile = sessions();
  auto started = GatewayBackend::start(std::move(options));
  ASSERT_TRUE(std::holds_alternative<std::string>(started));
  EXPECT_NE(std::get<std::string>(started).find(sessions().string()), std::string::npos);
  std::stringstream kept;
  kept << std::ifstream(sessions()).rdbuf();
  EXPECT_EQ(kept.str(), "not json");
}

}  // namespace
