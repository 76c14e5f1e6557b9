/*
 * Prepares the start of the browser kit: it filters the process's command line down to a fixed
 * list of switches, works out where the backend library lies relative to the running program, and
 * loads the backend from it. Failures are returned as an empty path, or as a null backend with an
 * error text, rather than thrown.
 */
#include "chromium/kit/kit_start.h"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

namespace chromium::kit {
namespace {

struct KnownSwitch {
  std::string_view name;
  bool takesValue;
};

// The switches a user or a test may hand the kit. Nothing here starts a program, opens a port or
// names a file.
constexpr std::array<KnownSwitch, 4> kKnownSwitches{{
    {"disable-gpu", false},
    {"force-device-scale-factor", true},
    {"lang", true},
    {"disable-smooth-scrolling", false},
}};

bool isPlainValue(std::string_view value) {
  constexpr std::size_t kLongestValue = 32;
  return !value.empty() && value.size() <= kLongestValue && std::ranges::all_of(value, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
  });
}

// The whole argument must fit its table entry: "--lang=en-US" passes, while "--lang" lacks its
// value and "--disable-gpu=1" has one too many.
bool isKnownSwitch(std::string_view argument) {
  if (!argument.starts_with("--")) return false;
  argument.remove_prefix(2);
  const std::size_t equals = argument.find('=');
  const std::string_view name = argument.substr(0, equals);
  const auto known = std::ranges::find(kKnownSwitches, name, &KnownSwitch::name);
  if (known == kKnownSwitches.end()) return false;
  if (!known->takesValue) return equals == std::string_view::npos;
  return equals != std::string_view::npos && isPlainValue(argument.substr(equals + 1));
}

}  // namespace

Settings settingsForProcess(const std::vector<std::string>& arguments, bool runningAsRoot) {
  Settings settings;
  settings.sandbox = !runningAsRoot;
  // The first element is the program name, not a switch, so it skips the filter, and a name is
  // filled in when there is none.
  settings.arguments.push_back(arguments.empty() ? std::string("Vellix") : arguments.front());
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (isKnownSwitch(arguments[i])) settings.arguments.push_back(arguments[i]);
  }
  settings.arguments.emplace_back(kPasswordStoreSwitch);
  return settings;
}

std::filesystem::path backendLibraryPath(const std::string& libraryName) {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || executable.empty()) return {};
  // For /opt/app/bin/app this gives /opt/app/bin/../lib/ and the library name.
  return executable.parent_path() / ".." / "lib" / libraryName;
}

std::shared_ptr<Backend> loadBackend(const std::filesystem::path& library, std::string& error) {
  // RTLD_NOW makes unresolved symbols fail here instead of in a later call; RTLD_LOCAL keeps the
  // library's symbols from resolving those of others.
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = dlerror();
    error = reason ? reason : "the library could not be opened";
    return nullptr;
  }
  using CreateBackend = Backend* (*)();
  auto create = reinterpret_cast<CreateBackend>(dlsym(handle, "vellix_kit_create_backend"));
  if (!create) {
    error = "the library has no vellix_kit_create_backend";
    return nullptr;
  }
  // The caller owns the backend, but the library is never closed, since the backend's methods and
  // destructor live in it.
  std::shared_ptr<Backend> backend(create());
  if (!backend) error = "the library made no backend";
  return backend;
}

}  // namespace chromium::kit
