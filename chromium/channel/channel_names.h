#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// The names of the channels between the application and the browser plugin, which both sides
// build.
namespace chromium {

// Views are created, resized, focused, redirected, switched on and off and destroyed here.
inline constexpr const char* kPluginChannelName = "vellix/chromium";

// The page-request channel of one view: "vellix/chromium/" and the view's texture id in
// lower-case hexadecimal without leading zeros.
inline std::string viewChannelName(int64_t textureId) {
  char name[48];
  std::snprintf(name, sizeof name, "vellix/chromium/%llx", static_cast<unsigned long long>(textureId));
  return name;
}

}  // namespace chromium
