// A link given to a second start reaches the running, signed-in program: the remembered session
// is restored against the development backend, and a second process hands the link over.

#include "korvan/src/game.pb.h"
#include "tests/app/app_process.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

class RunningLinkTest : public vellix::test::GatewayAppTest {
 protected:
  void SetUp() override {
    GatewayAppTest::SetUp();
    answerAsSignedIn("u-ann", "ann");
  }

  // Starts the program with a remembered session and waits until it has fetched the user, with
  // the token set (the restore then shows the main window).
  void startSignedIn() {
    ASSERT_TRUE(app_.rememberSession("u-ann", "t-running-link"));
    app_.start();
    ASSERT_TRUE(
        vellix::test::waitUntil([&] { return gateway_->calls("GetUser").size() == 1; }, std::chrono::seconds(20)))
        << app_.log();
  }
};

TEST_F(RunningLinkTest, ASecondStartHandsItsLinkToTheSignedInProgramWhichOpensTheGame) {
  ASSERT_NO_FATAL_FAILURE(startSignedIn());
  const auto userCall = gateway_->calls("GetUser").front();
  const auto token = userCall.metadata.find("authorization");
  ASSERT_NE(token, userCall.metadata.end());
  EXPECT_EQ(token->second, "t-running-link");

  EXPECT_EQ(app_.runSecond({"vellix://dorvel/game/g-race"}), 0);
  ASSERT_TRUE(app_.waitForLogLine("Deep link opens the shared game g-race (PUBLISHED).")) << app_.log();
  EXPECT_EQ(app_.log().find("Deep link ignored"), std::string::npos) << app_.log();
  // The game detail page it switched to asks for that game.
  EXPECT_TRUE(vellix::test::waitUntil(
      [&] {
        for (const auto& call : gateway_->calls("SearchGameById")) {
          if (call.requestAs<SearchGameByIdArgs>().gameid() == "g-race") return true;
        }
        return false;
      },
      std::chrono::seconds(20)))
      << app_.log();
}

TEST_F(RunningLinkTest, ALinkWhoseIdDoesNotParseIsIgnoredByTheSignedInProgram) {
  ASSERT_NO_FATAL_FAILURE(startSignedIn());
  EXPECT_EQ(app_.runSecond({"vellix://dorvel/game/..%2Fadmin"}), 0);
  ASSERT_TRUE(app_.waitForLogLine("Deep link ignored: the game id does not parse.")) << app_.log();
  EXPECT_EQ(app_.log().find("Deep link opens"), std::string::npos) << app_.log();
}

}  // namespace
