// The whole program on a real X server, started as on a desktop that has no session bus: the
// toolkit's accessibility bridge and the keyring would each have D-Bus start a bus for the display.

#include "dorvel/utils/shared_preference.h"
#include "tests/app/app_process.h"
#include "tests/support/test_support.h"
#include "tests/support/x_display.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using namespace std::chrono_literals;

class DisplayStartUpTest : public vellix::test::GatewayAppTest {
 protected:
  void SetUp() override {
    GatewayAppTest::SetUp();
    answerAsSignedIn("u-ann", "ann");
  }
};

TEST_F(DisplayStartUpTest, WithoutASessionBusTheKeyringIsAWarningAndNoBusIsStarted) {
  vellix::test::XvfbDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  vellix::test::MapWatcher watcher(display.name());
  ASSERT_TRUE(watcher.connected());
  {
    // A remembered user: the start looks for the token in the keyring.
    vellix::test::ScopedVariable config("XDG_CONFIG_HOME", app_.environment().value("XDG_CONFIG_HOME").toStdString());
    ASSERT_TRUE(
        dorvel::SharedPreference::getInstance()->setString({"SOFTWARE", "vellix", "Desktop", "USERID"}, "u-ann"));
  }
  app_.setVariable("QT_QPA_PLATFORM", "xcb");
  app_.setVariable("DISPLAY", QString::fromStdString(display.name()));
  app_.removeVariable("DBUS_SESSION_BUS_ADDRESS");

  const qint64 program = app_.start().processId();
  ASSERT_TRUE(watcher.waitForMapped(static_cast<pid_t>(program), 20s)) << app_.log();
  // Without a keyring the restore finds no token: a warning, then the login screen.
  EXPECT_TRUE(app_.waitForLogLine("[WARN] Secret Service unavailable")) << app_.log();
  vellix::test::pumpFor(500ms);

  EXPECT_FALSE(watcher.sessionBusAutoLaunched()) << "a session bus was started for the display";
  // Before the display goes.
  app_.stop();
}

}  // namespace
