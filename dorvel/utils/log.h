#pragma once

#include <string>
#include <string_view>

namespace dorvel {

enum class LogLevel { info, warning, error, severe };

// "INFO", "WARN", "ERRO", "SEVE".
std::string_view toTag(LogLevel level);
// "LogLevel.info" and so on.
std::string_view toString(LogLevel level);

// Appends one line "YYYY-MM-DD hh:mm:ss [TAG] message\n" to log.txt (mode 0600) in the
// application-support folder. The first call of a process keeps the previous run's log as
// previous-log.txt; when that move fails, the old log is appended to rather than emptied.
// Synchronous (the line is handed to the kernel before the call returns) and thread-safe; never
// throws: a line that cannot be written is dropped.
void log(std::string_view message, LogLevel level = LogLevel::info);

// Text that came from outside (URLs, service messages) with CR, LF and other control characters
// escaped, so one log call stays one line. Long texts are cut to `maxLength` characters.
std::string escapeForLog(std::string_view text, std::size_t maxLength = 1000);
// The same text appended to `out`, for a line built in place.
void appendEscapedForLog(std::string& out, std::string_view text, std::size_t maxLength = 1000);

}  // namespace dorvel
