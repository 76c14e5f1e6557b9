#include "host/session_bus.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace host {
namespace {

// /dev/null is no folder: no one can ever make a socket under it.
constexpr char kNoBus[] = "unix:path=/dev/null/no-session-bus";

bool busListensAtRuntimeFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] != '/') return false;
  struct stat bus {};
  return ::stat((std::string(runtime) + "/bus").c_str(), &bus) == 0 && S_ISSOCK(bus.st_mode);
}

}  // namespace

void keepSessionBusUnlaunched() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if ((address != nullptr && address[0] != '\0') || busListensAtRuntimeFolder()) return;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", kNoBus, 1);
}

}  // namespace host
