#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

// Settings that are not part of the signed configuration: hosts, ids and time bounds that have
// built-in defaults and can be overridden for tests and development. Every setting is an
// environment variable (README.md lists them); an unset or empty variable gives the default.
namespace dorvel::settings {

std::string text(const char* variable, std::string_view fallback);
// A whole number; anything else gives the default.
std::int64_t integer(const char* variable, std::int64_t fallback);
// A whole number of milliseconds; anything else gives the default.
std::chrono::milliseconds duration(const char* variable, std::chrono::milliseconds fallback);

}  // namespace dorvel::settings
