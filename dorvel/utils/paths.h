#pragma once

#include <filesystem>

// The folders the application works in, fixed once at start-up by `initialize`.
//   application support: $XDG_DATA_HOME/vellix (default ~/.local/share/vellix)
//   temporary:           $XDG_CACHE_HOME/vellix/tmp (default ~/.cache/vellix/tmp), private (0700)
//   documents:           the desktop's documents folder
namespace dorvel::paths {

// Fixes and creates the folders. False when the platform gives no home folder.
bool initialize();
bool isInitialized();

// Reading a folder before `initialize` is a programming error (std::logic_error).
const std::filesystem::path& applicationSupportDirectory();
const std::filesystem::path& temporaryDirectory();
const std::filesystem::path& documentsDirectory();
std::filesystem::path studioDirectory();    // support/studio
std::filesystem::path launcherDirectory();  // support/launcher
std::filesystem::path updaterDirectory();   // support/updater

// Creates `dir` (and parents) with mode 0700 when missing; refuses a folder owned by another user.
bool ensurePrivateDirectory(const std::filesystem::path& dir);

}  // namespace dorvel::paths
