#include "dorvel/utils/settings.h"

#include <charconv>
#include <cstdlib>

namespace dorvel::settings {

std::string text(const char* variable, std::string_view fallback) {
  const char* value = std::getenv(variable);
  if (value == nullptr || value[0] == '\0') return std::string(fallback);
  return value;
}

std::chrono::milliseconds duration(const char* variable, std::chrono::milliseconds fallback) {
  const char* value = std::getenv(variable);
  if (value == nullptr || value[0] == '\0') return fallback;
  long long ms = 0;
  const char* end = value + std::char_traits<char>::length(value);
  const auto [ptr, ec] = std::from_chars(value, end, ms);
  if (ec != std::errc() || ptr != end || ms < 0) return fallback;
  return std::chrono::milliseconds(ms);
}

}  // namespace dorvel::settings
