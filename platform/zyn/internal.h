#pragma once

#include <string>
#include <string_view>

namespace zyn_internal {

// A malloc'd copy of `text` for the caller to hand to zyn_release; never NULL.
char* copyText(std::string_view text);

std::string contextValue(const std::string& key);
void setContextValue(const std::string& key, const std::string& value);

void installCrashHandler(const std::string& logPath);

}  // namespace zyn_internal
