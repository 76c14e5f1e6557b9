// main() for benchmark programs that paint or run screens: they need a QApplication.
#include "bench/support/qt_bench_main.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>
#include <utility>

namespace vellix::bench {
namespace {

// A function's own object, so registering from another file's static object finds it made.
std::function<bool()>& registeredSetUp() {
  static std::function<bool()> setUp;
  return setUp;
}

}  // namespace

ApplicationSetUp::ApplicationSetUp(std::function<bool()> setUp) { registeredSetUp() = std::move(setUp); }

}  // namespace vellix::bench

int main(int argc, char** argv) {
  // Read once when Qt starts, so it is set for the whole process; a platform the caller chose stays.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  if (const auto& setUp = vellix::bench::registeredSetUp(); setUp && !setUp()) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
