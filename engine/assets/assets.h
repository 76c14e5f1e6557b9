#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The application's bundled files ("assets/cacert.pem", fonts), read by name from the install's
// Resources folder: <install>/Resources/<name>, where <install> is the parent of the folder of the
// running executable, or <VELLIX_ASSETS_DIR>/<name> when that variable is set.
namespace engine::assets {

struct AssetBytes {
  enum class Error { invalidName, notFound, unreadable };

  std::optional<std::string> bytes;  // the file's content; absent on failure
  std::optional<Error> error;
  std::string message;  // what went wrong, for the log

  explicit operator bool() const { return bytes.has_value(); }
};

// The folder names are resolved against (empty when the running executable cannot be found).
std::filesystem::path resourcesDirectory();

// Reads the asset `name`, a relative path with "/" separators. Absolute names and names with a
// ".." component are refused (invalidName) and nothing is read.
AssetBytes read(std::string_view name);

}  // namespace engine::assets
