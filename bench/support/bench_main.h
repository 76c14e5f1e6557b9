#pragma once

// For benchmark programs built with vellix_benchmark(... QT) or (... CORE): the shared main makes the
// application object (a QApplication on the offscreen platform, or a QCoreApplication), runs the
// benchmarks the command line picks, and ends. A program that needs more around its runs registers
// it once, at namespace scope; most need only a set-up:
//   const vellix::bench::ApplicationSetUp setUp([] { return dorvel::paths::initialize(); });
// and the others name the steps they need:
//   const vellix::bench::ApplicationSetUp steps({
//       .beforeApplication = [] { ::setenv("XDG_DATA_HOME", home.path().toUtf8().constData(), 1); },
//       .setUp = [] { return startBackend(); },
//       .tearDown = [] { backend().reset(); },
//   });

#include <functional>

namespace vellix::bench {

struct ProgramSteps {
  // Before the application object exists: what Qt reads when it starts.
  std::function<void()> beforeApplication;
  // Once the application exists, before the benchmarks; false ends the program with status 1.
  std::function<bool()> setUp;
  // After the benchmarks, while the application still exists.
  std::function<void()> tearDown;
};

class ApplicationSetUp {
 public:
  explicit ApplicationSetUp(std::function<bool()> setUp);
  explicit ApplicationSetUp(ProgramSteps steps);
};

}  // namespace vellix::bench
