/*
 * Serves the version and build number compiled in through macros from one function-local static,
 * and answers the switches by comparing environment variables with "TRUE".
 */
#include "dorvel/utils/package_info.h"

#include <cstdlib>
#include <cstring>

#include "dorvel/utils/package_info_build.h"

namespace dorvel {
namespace {

bool flag(const char* variable) {
  // An unset variable gives null, which must not reach strcmp; "true" or "1" counts as off.
  const char* value = std::getenv(variable);
  return value != nullptr && std::strcmp(value, "TRUE") == 0;
}

}  // namespace

const PackageInfo& packageInfo() {
  static const PackageInfo info{VELLIX_PACKAGE_VERSION, VELLIX_PACKAGE_BUILD_NUMBER};
  return info;
}

void initPackageInfo() { (void)packageInfo(); }

bool skipLauncherUpdate() { return flag("VELLIX_DESKTOP_FORCE_SKIP_LAUNCHER_UPDATE"); }
bool skipStudioUpdate() { return flag("VELLIX_DESKTOP_FORCE_SKIP_STUDIO_UPDATE"); }
bool showGameCopyLinkButton() { return flag("VELLIX_DESKTOP_SHOW_GAME_COPY_LINK_BUTTON"); }

}  // namespace dorvel
