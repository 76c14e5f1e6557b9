#include "engine/embedding/application_library.h"

#include <dlfcn.h>

namespace engine {

std::variant<ApplicationEntry, std::string> loadApplication(const std::filesystem::path& path) {
  // Never closed: the application's code runs until the process ends. Functions bind at their
  // first call: binding every one of the RPC and protobuf libraries' functions up front was a
  // third of the loading before the first window. The library is built with the program, so a
  // function it calls is there.
  void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    return std::string("cannot load the application library: ") + (reason ? reason : path.string());
  }
  void* entry = ::dlsym(handle, kApplicationEntrySymbol);
  if (entry == nullptr) return std::string("the application library has no entry ") + kApplicationEntrySymbol;
  return reinterpret_cast<ApplicationEntry>(entry);
}

}  // namespace engine
