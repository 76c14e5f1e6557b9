// main() for tests that need a QApplication and its event loop (offscreen platform).
#include <execinfo.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <csignal>
#include <cstdlib>

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define VELLIX_REPORT_CRASHES 1
#endif

#ifdef VELLIX_REPORT_CRASHES
namespace {

// A crash on a loaded test machine is often rare: the stack goes to stderr, so the test's output
// names where it happened. Frames print as "binary(+offset)", for addr2line.
void printStackAndDie(int signal) {
  void* frames[64];
  const int count = ::backtrace(frames, 64);
  static constexpr char kHeading[] = "\nCrashed; the stack:\n";
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kHeading, sizeof kHeading - 1);
  ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
  // The handler was reset on entry: the signal now ends the process as it would have.
  ::raise(signal);
}

void reportCrashes() {
  // backtrace() loads its unwinder on first use; doing that here keeps the handler free of it.
  void* warm[1];
  ::backtrace(warm, 1);
  struct sigaction action {};
  action.sa_handler = printStackAndDie;
  action.sa_flags = SA_RESETHAND;
  for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(signal, &action, nullptr);
}

}  // namespace
#endif

int main(int argc, char** argv) {
#ifdef VELLIX_REPORT_CRASHES
  // The sanitizers report crashes themselves, with more than a stack.
  reportCrashes();
#endif
  // Read once when Qt starts, so it is set for the whole process; a platform the caller chose stays.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
