// A link given to a second start reaches the running, signed-in program: the remembered session
// is restored against the development backend, and a second process hands the link over.

#include "korvan/src/gateway.pb.h"
#include "tests/app/app_process.h"
#include "tests/support/test_support.h"
#include "tools/devbackend/gateway_backend.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using vellix::devbackend::GatewayBackend;
using vellix::test::AppInstall;
using vellix::test::AppProcess;

class RunningLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tls_ = vellix::devcert::make();
    auto fixture = GatewayBackend::loadFixture(VELLIX_DEVBACKEND_FIXTURE);
    ASSERT_TRUE(std::holds_alternative<nlohmann::json>(fixture));
    auto gateway = GatewayBackend::start({std::get<nlohmann::json>(fixture), tls_});
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<GatewayBackend>>(gateway)) << std::get<std::string>(gateway);
    gateway_ = std::move(std::get<std::unique_ptr<GatewayBackend>>(gateway));
    app_.prepare(AppInstall{"development", gateway_->gatewayPort(), 1, tls_.caCertificatePem});

    // Nothing to install, a token the gateway accepts, and ann as its user.
    GetDesktopVersionReply upToDate;
    for (auto* info : {upToDate.mutable_updaterbitsversioninfo(), upToDate.mutable_studiobitsversioninfo(),
                       upToDate.mutable_desktopbitsversioninfo(), upToDate.mutable_launcherbitsversioninfo()}) {
      info->set_exist(false);
    }
    gateway_->scriptReply("GetDesktopVersion", upToDate);
    CheckTokenReply valid;
    valid.set_valid(true);
    gateway_->scriptReply("CheckToken", valid);
    GetUserReply ann;
    ann.mutable_value()->set_id("u-ann");
    ann.mutable_value()->set_username("ann");
    gateway_->scriptReply("GetUser", ann);
  }

  vellix::devcert::Bundle tls_;
  std::unique_ptr<GatewayBackend> gateway_;
  AppProcess app_;
};

TEST_F(RunningLinkTest, ASecondStartHandsItsLinkToTheSignedInProgramWhichOpensTheGame) {
  ASSERT_TRUE(app_.rememberSession("u-ann", "t-running-link"));
  app_.start();
  ASSERT_TRUE(vellix::test::waitUntil([&] { return gateway_->calls("GetUser").size() == 1; },
                                      std::chrono::seconds(20)))
      << app_.log();
  const auto userCall = gateway_->calls("GetUser").front();
  const auto token = userCall.metadata.find("authorization");
  ASSERT_NE(token, userCall.metadata.end());
  EXPECT_EQ(token->second, "t-running-link");

  EXPECT_EQ(app_.runSecond({"vellix://dorvel/game/g-race"}), 0);
  ASSERT_TRUE(app_.waitForLogLine("Deep link opens the shared game g-race (PUBLISHED).")) << app_.log();
  EXPECT_EQ(app_.log().find("Deep link ignored"), std::string::npos) << app_.log();
}

TEST_F(RunningLinkTest, ALinkWhoseIdDoesNotParseIsIgnoredByTheSignedInProgram) {
  ASSERT_TRUE(app_.rememberSession("u-ann", "t-running-link"));
  app_.start();
  ASSERT_TRUE(vellix::test::waitUntil([&] { return gateway_->calls("GetUser").size() == 1; },
                                      std::chrono::seconds(20)))
      << app_.log();
  EXPECT_EQ(app_.runSecond({"vellix://dorvel/game/..%2Fadmin"}), 0);
  ASSERT_TRUE(app_.waitForLogLine("Deep link ignored: the game id does not parse.")) << app_.log();
  EXPECT_EQ(app_.log().find("Deep link opens"), std::string::npos) << app_.log();
}

}  // namespace
