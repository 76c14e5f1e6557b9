// Idle with no browser view: the processor time the process takes while the browser kit runs on
// Qt WebEngine and the plugin is registered but shows nothing (the message pump's wake-ups), beside
// the same application's bare event loop idling for as long.

#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <filesystem>
#include <memory>

#include "chromium/kit/kit_start.h"
#include "chromium/plugin/chromium_plugin.h"
#include "chromium/plugin/kit_lifecycle.h"
#include "engine/plugins/plugin_registrar.h"

namespace {

constexpr auto kIdle = std::chrono::seconds(3);

double processorSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The share of one core the process takes while its event loop idles for kIdle.
double idleShareOfACore() {
  QEventLoop loop;
  QTimer::singleShot(kIdle, &loop, &QEventLoop::quit);
  const double before = processorSeconds();
  const auto start = std::chrono::steady_clock::now();
  loop.exec();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return (processorSeconds() - before) / wall;
}

void BM_IdleWithNoViewAgainstABareEventLoop(benchmark::State& state) {
  int argc = 1;
  char name[] = "chromium_idle_bench";
  char* argv[] = {name, nullptr};
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  const char* binaryDir = std::getenv("VELLIX_BINARY_DIR");
  const auto library =
      std::filesystem::path(binaryDir ? binaryDir : ".") / "Vellix" / "lib" / chromium::kBackendLibraryName;
  double bare = 0, kit = 0;
  for (auto _ : state) {
    bare = idleShareOfACore();
    std::string error;
    auto backend = chromium::kit::loadBackend(library, error);
    if (!backend) {
      state.SkipWithError(("the WebEngine kit did not load: " + error).c_str());
      return;
    }
    chromium::startKit(std::move(backend), {name});
    {
      engine::MessengerLink link;
      engine::TextureRegistry textures;
      QWidget window;
      engine::PluginRegistry registry{link.plugins(), textures, &window};
      registry.registerPlugin<chromium::ChromiumPlugin>("ChromiumPlugin");
      kit = idleShareOfACore();
    }
    chromium::stopKit(std::chrono::milliseconds(10));
  }
  state.counters["kit_core_share"] = kit;
  state.counters["bare_core_share"] = bare;
  state.counters["added_core_share"] = kit - bare;
}
BENCHMARK(BM_IdleWithNoViewAgainstABareEventLoop)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
