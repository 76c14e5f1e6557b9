// The crash handler: on a fatal signal it writes a short report to the crash-log path and lets the
// process die as it would have. Only async-signal-safe calls run inside the handler.
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/zyn/internal.h"

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t kPathCapacity = 4096;

char crashLogPath[kPathCapacity];
// Room to run the handler when the crash was a stack overflow.
alignas(16) char alternateStack[64 * 1024];

const char* signalName(int number) {
  switch (number) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

void writeText(int fd, const char* text) {
  std::size_t length = std::strlen(text);
  while (length > 0) {
    ssize_t written = ::write(fd, text, length);
    if (written <= 0) return;
    text += written;
    length -= static_cast<std::size_t>(written);
  }
}

void writeNumber(int fd, long value) {
  char digits[24];
  std::size_t at = sizeof digits - 1;
  digits[at] = '\0';
  bool negative = value < 0;
  unsigned long magnitude = negative ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
  do {
    digits[--at] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0 && at > 1);
  if (negative) digits[--at] = '-';
  writeText(fd, digits + at);
}

void onFatalSignal(int number, siginfo_t*, void*) {
  int saved = errno;
  // Always a fresh plain file: whatever was left at the path goes first, so a link is never written
  // through and a FIFO never holds the dying process (O_EXCL also refuses a link put back since).
  ::unlink(crashLogPath);
  int fd = ::open(crashLogPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    writeText(fd, "Vellix crashed with ");
    writeText(fd, signalName(number));
    writeText(fd, " (");
    writeNumber(fd, number);
    writeText(fd, ") in process ");
    writeNumber(fd, ::getpid());
    writeText(fd, "\n");
    void* frames[64];
    int depth = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, depth, fd);
    ::close(fd);
  }
  errno = saved;
  // SA_RESETHAND restored the default action: raising again ends the process as the signal would.
  ::raise(number);
}

}  // namespace

namespace zyn_internal {

void installCrashHandler(const std::string& logPath) {
  static std::mutex installMutex;
  std::lock_guard lock(installMutex);
  if (logPath.size() >= kPathCapacity) return;
  std::memcpy(crashLogPath, logPath.c_str(), logPath.size() + 1);

  // backtrace() loads its unwinder on first use; do that now rather than inside the handler.
  void* warmUp[1];
  (void)::backtrace(warmUp, 1);

  stack_t stack{};
  stack.ss_sp = alternateStack;
  stack.ss_size = sizeof alternateStack;
  ::sigaltstack(&stack, nullptr);

  struct sigaction action {};
  action.sa_sigaction = onFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int number : kFatalSignals) ::sigaction(number, &action, nullptr);
}

}  // namespace zyn_internal
