#pragma once

#include <string>

namespace dorvel {

// The application's package information, fixed at build time.
struct PackageInfo {
  std::string version;      // marketing version, e.g. "1.0.0"
  std::string buildNumber;  // e.g. "1"
};

void initPackageInfo();
// The cached package information (initPackageInfo fills it; before that it is read on demand).
const PackageInfo& packageInfo();

// Switches read afresh from the environment at every call: true only for the exact value "TRUE".
bool skipLauncherUpdate();      // VELLIX_DESKTOP_FORCE_SKIP_LAUNCHER_UPDATE
bool skipStudioUpdate();        // VELLIX_DESKTOP_FORCE_SKIP_STUDIO_UPDATE
bool showGameCopyLinkButton();  // VELLIX_DESKTOP_SHOW_GAME_COPY_LINK_BUTTON

}  // namespace dorvel
