// main() for benchmark programs: built once with a QApplication on the offscreen platform
// (VELLIX_BENCH_WIDGETS, for programs that paint or run screens) and once with a QCoreApplication
// (for those that need Qt's event loop but no screen).
#include "bench/support/bench_main.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <utility>

#ifdef VELLIX_BENCH_WIDGETS
#include <QApplication>
using Application = QApplication;
#else
#include <QCoreApplication>
using Application = QCoreApplication;
#endif

namespace vellix::bench {
namespace {

// A function's own object, so registering from another file's static object finds it made.
ProgramSteps& registeredSteps() {
  static ProgramSteps steps;
  return steps;
}

}  // namespace

ApplicationSetUp::ApplicationSetUp(std::function<bool()> setUp) { registeredSteps().setUp = std::move(setUp); }

ApplicationSetUp::ApplicationSetUp(ProgramSteps steps) { registeredSteps() = std::move(steps); }

}  // namespace vellix::bench

int main(int argc, char** argv) {
  const auto& steps = vellix::bench::registeredSteps();
#ifdef VELLIX_BENCH_WIDGETS
  // Read once when Qt starts, so it is set for the whole process; a platform the caller chose stays.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
#endif
  if (steps.beforeApplication) steps.beforeApplication();
  Application application(argc, argv);
  if (steps.setUp && !steps.setUp()) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (steps.tearDown) steps.tearDown();
  return 0;
}
