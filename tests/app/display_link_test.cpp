// A link handed to the running program on a real X server brings its window forward over another
// window, with the start-up id the desktop gave the later start, and opens the link's page.

#include "korvan/src/game.pb.h"
#include "tests/app/app_process.h"
#include "tests/support/test_support.h"
#include "tests/support/x_display.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using namespace std::chrono_literals;

// What the later start is given.
struct LaterStartCase {
  std::string name;
  QStringList arguments;
  std::string startupId;  // DESKTOP_STARTUP_ID, empty for none
  std::string removal;    // the startup-notification message that ends its launch, empty for none
};
void PrintTo(const LaterStartCase& each, std::ostream* out) { *out << each.name; }

class DisplayLinkTest : public vellix::test::GatewayAppTest, public ::testing::WithParamInterface<LaterStartCase> {
 protected:
  void SetUp() override {
    GatewayAppTest::SetUp();
    answerAsSignedIn("u-ann", "ann");
  }

  bool openedGame(const std::string& gameId) {
    for (const auto& call : gateway_->calls("SearchGameById")) {
      if (call.requestAs<SearchGameByIdArgs>().gameid() == gameId) return true;
    }
    return false;
  }
};

TEST_P(DisplayLinkTest, ALaterStartBringsTheWindowForwardOverAnother) {
  vellix::test::XvfbDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  vellix::test::XWindows x(display.name());
  ASSERT_TRUE(x.connected());
  app_.setVariable("QT_QPA_PLATFORM", "xcb");
  app_.setVariable("DISPLAY", QString::fromStdString(display.name()));
  ASSERT_TRUE(app_.rememberSession("u-ann", "t-display-link"));
  const auto program = static_cast<pid_t>(app_.start().processId());
  ASSERT_TRUE(vellix::test::waitUntil([&] { return gateway_->calls("GetUser").size() == 1; }, std::chrono::seconds(30)))
      << app_.log();
  unsigned window = 0;
  ASSERT_TRUE(vellix::test::waitUntil([&] { return (window = x.windowOf(program)) != 0; }, 30s)) << app_.log();

  // Another window over the whole screen takes the input focus.
  const unsigned other = x.coverScreen();
  ASSERT_TRUE(vellix::test::waitUntil([&] { return x.onTop(other) && x.inputFocus() == other; }, 10s));

  if (!GetParam().startupId.empty()) {
    app_.setVariable("DESKTOP_STARTUP_ID", QString::fromStdString(GetParam().startupId));
  }
  EXPECT_EQ(app_.runSecond(GetParam().arguments), 0);

  EXPECT_TRUE(vellix::test::waitUntil([&] { return x.onTop(window); }, 10s)) << "the window stayed behind";
  EXPECT_TRUE(vellix::test::waitUntil([&] { return x.inputFocus() == window; }, 10s))
      << "the focus stayed with " << x.inputFocus();
  EXPECT_EQ(x.windowOf(program), window);
  EXPECT_EQ(x.textProperty(window, "_NET_STARTUP_ID"), GetParam().startupId);
  if (!GetParam().removal.empty()) {
    EXPECT_TRUE(vellix::test::waitUntil(
        [&] { return x.startupMessages() == std::vector<std::string>{GetParam().removal}; }, 10s))
        << testing::PrintToString(x.startupMessages());
  } else {
    EXPECT_TRUE(x.startupMessages().empty()) << testing::PrintToString(x.startupMessages());
  }
  if (!GetParam().arguments.isEmpty()) {
    ASSERT_TRUE(app_.waitForLogLine("Deep link opens the shared game g-race (PUBLISHED).")) << app_.log();
    EXPECT_TRUE(vellix::test::waitUntil([&] { return openedGame("g-race"); }, 20s)) << app_.log();
  }
  // Before the display goes.
  app_.stop();
}

INSTANTIATE_TEST_SUITE_P(
    LaterStarts, DisplayLinkTest,
    testing::Values(
        // An id with a space, which the message escapes.
        LaterStartCase{
            "LinkWithStartupId", {"vellix://dorvel/game/g-race"}, "launch 1_TIME42", "remove: ID=launch\\ 1_TIME42"},
        LaterStartCase{"LinkWithoutStartupId", {"vellix://dorvel/game/g-race"}, "", ""},
        LaterStartCase{"NoLink", {}, "launch-2_TIME43", "remove: ID=launch-2_TIME43"}),
    vellix::test::CaseName());

}  // namespace
