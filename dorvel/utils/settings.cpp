/*
 * Reads settings from environment variables at each call, falling back to the caller's default
 * when a value is missing or malformed.
 */
#include "dorvel/utils/settings.h"

#include <charconv>
#include <cstdlib>

namespace dorvel::settings {

std::string text(const char* variable, std::string_view fallback) {
  const char* value = std::getenv(variable);
  if (value == nullptr || value[0] == '\0') return std::string(fallback);
  return value;
}

std::int64_t integer(const char* variable, std::int64_t fallback) {
  const char* value = std::getenv(variable);
  if (value == nullptr || value[0] == '\0') return fallback;
  std::int64_t number = 0;
  const char* end = value + std::char_traits<char>::length(value);
  const auto [ptr, ec] = std::from_chars(value, end, number);
  // The whole text must be consumed, so "12ms" gives the fallback, as does a number too large for
  // 64 bits.
  return ec == std::errc() && ptr == end ? number : fallback;
}

std::chrono::milliseconds duration(const char* variable, std::chrono::milliseconds fallback) {
  // -1 marks "no usable value", so a negative setting also gives the fallback, while 0 is kept.
  const std::int64_t ms = integer(variable, -1);
  return ms < 0 ? fallback : std::chrono::milliseconds(ms);
}

}  // namespace dorvel::settings
