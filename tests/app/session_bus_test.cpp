/*
 * Sets up a session bus address and a runtime folder, calls keepSessionBusUnlaunched() and
 * compares the address variable afterwards. An address already given, or a socket in the runtime
 * folder, leaves the variable as it was; with neither, it names a path where nothing listens.
 */
#include "host/session_bus.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

struct BusCase {
  const char* name;
  std::optional<std::string> address;   // DBUS_SESSION_BUS_ADDRESS before, none for unset
  bool busSocket;                       // whether a bus listens at $XDG_RUNTIME_DIR/bus
  std::optional<std::string> expected;  // the variable after
};

class SessionBusTest : public ::testing::TestWithParam<BusCase> {};

TEST_P(SessionBusTest, OnlyAMissingBusIsNamedWhereNothingListens) {
  const BusCase& c = GetParam();
  QTemporaryDir runtime;
  const std::string socketPath = runtime.path().toStdString() + "/bus";
  // Created in every case but bound only when the case wants a socket, since it is bind() that
  // makes the file at the path.
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  if (c.busSocket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // copy() adds no terminator; the zeroed structure and the byte held back supply it.
    socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  }
  vellix::test::ScopedVariable folder("XDG_RUNTIME_DIR", runtime.path().toStdString());
  vellix::test::ScopedVariable bus("DBUS_SESSION_BUS_ADDRESS", c.address);
  host::keepSessionBusUnlaunched();
  const char* after = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Keeps an unset variable apart from an empty one, which getenv() returns as an empty string.
  EXPECT_EQ(after != nullptr ? std::optional<std::string>(after) : std::nullopt, c.expected);
  ::close(listener);
}

// EmptyName expects the same result as NoBus: an empty address counts as none.
INSTANTIATE_TEST_SUITE_P(Cases, SessionBusTest,
                         ::testing::Values(BusCase{"NamedBus", "unix:path=/run/user/1000/bus", false,
                                                   "unix:path=/run/user/1000/bus"},
                                           BusCase{"BusAtTheRuntimeFolder", std::nullopt, true, std::nullopt},
                                           BusCase{"NoBus", std::nullopt, false, "unix:path=/dev/null/no-session-bus"},
                                           BusCase{"EmptyName", "", false, "unix:path=/dev/null/no-session-bus"}),
                         vellix::test::CaseName());

}  // namespace
