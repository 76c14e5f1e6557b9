#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "chromium/kit/browser_kit.h"

// How the kit is found and what it is started with.
namespace chromium::kit {

// The switch that keeps the kit away from the desktop's password store (its saved logins live
// with the view's off-the-record profile and go with it).
inline constexpr const char* kPasswordStoreSwitch = "--password-store=basic";

// The settings for a process started with `arguments` (argv, program name first). Only the
// switches the kit is known to take safely reach it: the command line also carries deep links
// and anything a caller put there, and a kit switch can name programs to start. The sandbox is
// on unless the process runs as root, where the kit cannot sandbox its renderers.
Settings settingsForProcess(const std::vector<std::string>& arguments, bool runningAsRoot);

// The backend library beside the application: `<executable folder>/../lib/<libraryName>`.
// Empty when the executable's own path cannot be read.
std::filesystem::path backendLibraryPath(const std::string& libraryName);

// Loads a backend library and makes its backend through the C entry `vellix_kit_create_backend`.
// The library stays loaded for the rest of the process. On failure answers null and says why in
// `error`.
std::shared_ptr<Backend> loadBackend(const std::filesystem::path& library, std::string& error);

}  // namespace chromium::kit
