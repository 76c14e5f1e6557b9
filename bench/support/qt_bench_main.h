#pragma once

// For benchmark programs built with vellix_benchmark(... QT): the shared main runs the benchmarks
// inside a QApplication on the offscreen platform. A program that needs more before its runs
// (fonts, folders, a server) registers it once, at namespace scope:
//   const vellix::bench::ApplicationSetUp setUp([] { return dorvel::paths::initialize(); });

#include <functional>

namespace vellix::bench {

class ApplicationSetUp {
 public:
  // `setUp` runs once the application exists, before the benchmarks; false ends the program with
  // status 1.
  explicit ApplicationSetUp(std::function<bool()> setUp);
};

}  // namespace vellix::bench
