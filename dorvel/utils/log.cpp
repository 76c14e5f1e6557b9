#include "dorvel/utils/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "dorvel/utils/paths.h"

namespace dorvel {
namespace {

std::mutex logMutex;
// log.txt, opened by the first line of the process and kept open to its end: each line is one
// write(2), so it is in the kernel (and survives a crash of the process) when log() returns.
int logFile = -1;
// The support folder logFile lives in: lines follow the folder if it is set up anew (tests do).
std::filesystem::path logFolder;
bool rotated = false;

// Keeps the previous run's log as previous-log.txt, then opens log.txt for appending. When the old
// log cannot be moved aside it is appended to, never emptied, so no earlier line is lost.
void openLogFile() {
  namespace fs = std::filesystem;
  logFolder = paths::applicationSupportDirectory();
  std::error_code ec;
  const fs::path folder = fs::absolute(logFolder, ec);
  if (ec) return;
  const fs::path logPath = folder / "log.txt";
  if (!rotated) {
    rotated = true;
    ::rename(logPath.c_str(), (folder / "previous-log.txt").c_str());
  }
  // O_NONBLOCK: a FIFO left in its place must not hold the caller until a reader comes.
  logFile = ::open(logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (logFile < 0) return;
  struct stat info {};
  if (::fstat(logFile, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(logFile);
    logFile = -1;
    return;
  }
  // A log kept from an earlier run may have been made with a wider mode.
  ::fchmod(logFile, 0600);
}

// "YYYY-MM-DD hh:mm:ss [", made again only when the second changes: a burst of lines (one per
// gateway call) costs one conversion to local time.
std::string_view stampOf(std::time_t now) {
  thread_local std::time_t stampedAt = -1;
  thread_local char stamp[40];
  thread_local std::size_t stampLength = 0;
  if (now != stampedAt) {
    std::tm local{};
    localtime_r(&now, &local);
    const int n = std::snprintf(stamp, sizeof stamp, "%d-%02d-%02d %02d:%02d:%02d [", local.tm_year + 1900,
                                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    stampLength = n > 0 ? static_cast<std::size_t>(n) : 0;
    stampedAt = now;
  }
  return {stamp, stampLength};
}

std::string formatLine(std::string_view message, LogLevel level) {
  const std::string_view stamp = stampOf(std::time(nullptr));
  std::string line;
  line.reserve(stamp.size() + message.size() + 8);
  line.append(stamp);
  line.append(toTag(level));
  line.append("] ");
  line.append(message);
  line.push_back('\n');
  return line;
}

}  // namespace

std::string_view toTag(LogLevel level) {
  switch (level) {
    case LogLevel::info: return "INFO";
    case LogLevel::warning: return "WARN";
    case LogLevel::error: return "ERRO";
    case LogLevel::severe: return "SEVE";
  }
  return "INFO";
}

std::string_view toString(LogLevel level) {
  switch (level) {
    case LogLevel::info: return "LogLevel.info";
    case LogLevel::warning: return "LogLevel.warning";
    case LogLevel::error: return "LogLevel.error";
    case LogLevel::severe: return "LogLevel.severe";
  }
  return "LogLevel.info";
}

void log(std::string_view message, LogLevel level) {
  const std::string line = formatLine(message, level);
  std::lock_guard lock(logMutex);
  if (!paths::isInitialized()) return;
  // Compared as text: a path comparison goes component by component on every line.
  if (logFile >= 0 && paths::applicationSupportDirectory().native() != logFolder.native()) {
    ::close(logFile);
    logFile = -1;
  }
  if (logFile < 0) openLogFile();
  if (logFile < 0) return;
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(logFile, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
}

std::string escapeForLog(std::string_view text, std::size_t maxLength) {
  std::string out;
  out.reserve(std::min(text.size(), maxLength) + 8);
  appendEscapedForLog(out, text, maxLength);
  return out;
}

void appendEscapedForLog(std::string& out, std::string_view text, std::size_t maxLength) {
  for (const char c : text.substr(0, maxLength)) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (byte < 0x20 || byte == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      out += hex;
    } else {
      out.push_back(c);
    }
  }
  if (text.size() > maxLength) out += "...";
}

}  // namespace dorvel
