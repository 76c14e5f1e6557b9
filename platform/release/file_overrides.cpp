#include "platform/release/file_overrides.h"

#include <cstdlib>

namespace vellix::release {

bool isReleaseBuild() {
#ifdef VELLIX_RELEASE_BUILD
  return true;
#else
  return false;
#endif
}

std::optional<std::string> fileOverride(const char* variable) {
  if (isReleaseBuild()) return std::nullopt;
  const char* value = std::getenv(variable);
  if (value == nullptr || value[0] == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace vellix::release
