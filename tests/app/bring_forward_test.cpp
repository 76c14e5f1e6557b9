// The running instance's window comes forward when a later start hands over to it.

#include "host/bring_forward.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QWidget>

#include <functional>
#include <string>

namespace {

using namespace std::chrono_literals;

// How the window stands when a later start hands over.
struct WindowCase {
  std::string name;
  std::function<void(QWidget& window)> prepare;
  bool visible;
  Qt::WindowStates states;  // apart from the active state, which the platform gives
};
void PrintTo(const WindowCase& each, std::ostream* out) { *out << each.name; }

class BringForwardTest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(BringForwardTest, ShowsAWindowTheApplicationShowedAsItWasBeforeMinimised) {
  QWidget window;
  window.resize(400, 300);
  GetParam().prepare(window);
  vellix::test::pumpFor(20ms);
  host::bringForward(window, "launch-1_TIME42");
  EXPECT_TRUE(
      vellix::test::waitUntil([&] { return (window.windowState() & ~Qt::WindowActive) == GetParam().states; }, 5s))
      << window.windowState();
  EXPECT_EQ(window.isVisible(), GetParam().visible);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, BringForwardTest,
    testing::Values(WindowCase{"Shown", [](QWidget& window) { window.show(); }, true, Qt::WindowNoState},
                    WindowCase{"Minimised", [](QWidget& window) { window.showMinimized(); }, true, Qt::WindowNoState},
                    WindowCase{"MinimisedWhileMaximised",
                               [](QWidget& window) {
                                 window.showMaximized();
                                 window.setWindowState(window.windowState() | Qt::WindowMinimized);
                               },
                               true, Qt::WindowMaximized},
                    // Not shown by the application yet: it shows it when it is ready.
                    WindowCase{"NotShownYet", [](QWidget&) {}, false, Qt::WindowNoState}),
    vellix::test::CaseName());

}  // namespace
