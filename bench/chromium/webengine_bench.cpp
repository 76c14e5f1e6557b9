// The plugin on the Qt WebEngine kit, started as the host starts it, with views of 1280 x 800 on a
// page served on loopback that moves a box 30 times a second:
// - the time from "chromium_view" to the first frame in the view's texture;
// - the frame path: from the page's rendering (the render widget's afterRendering) to the frame
//   ready for paint (the texture's frame-available notice and the fetch), beside its floor, one
//   plain copy of a 1280 x 800 frame;
// - the resident memory of the engine's processes with one view.

#include <sys/types.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support/bench_main.h"
#include "bench/support/median.h"
#include "bench/support/resident_memory.h"
#include "chromium/plugin/chromium_plugin.h"
#include "chromium/plugin/kit_lifecycle.h"
#include "engine/channels/method_channel.h"
#include "engine/plugins/plugin_registrar.h"
#include "tests/support/test_servers.h"
#include "tests/support/test_support.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1280;
constexpr int kHeight = 800;
constexpr QRgb kBackground = 0xff3366ccu;
constexpr QRgb kBox = 0xffffffffu;
// The row the box crosses, where its place is read.
constexpr int kBoxRow = 50;

// Steps a white box 8 px right every second animation frame the page gets (30 a second at the
// engine's 60), over a plain background that shows the page has rendered.
constexpr const char* kAnimatedPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><style>
  html, body { margin: 0; height: 100%; overflow: hidden; background: #3366cc; }
  #box { position: absolute; left: 0; top: 0; width: 100px; height: 100px; background: #fff; }
</style></head>
<body><div id="box"></div>
<script>
  const box = document.getElementById('box');
  let last = -1e9, step = 0;
  function frame(now) {
    if (now - last >= 1000 / 30 - 2) {
      last = now;
      step += 1;
      box.style.left = (step * 8) % 1180 + 'px';
    }
    requestAnimationFrame(frame);
  }
  requestAnimationFrame(frame);
</script></body></html>)html";

engine::EncodableValue key(const char* name) { return engine::EncodableValue(name); }

double millisecondsOf(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

// The sample below which `share` of the samples fall.
double percentileMs(std::vector<Clock::duration> samples, double share) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const auto at = std::min(samples.size() - 1, static_cast<std::size_t>(share * static_cast<double>(samples.size())));
  return millisecondsOf(samples[at]);
}

bool showsPage(const QImage& frame) {
  return frame.size() == QSize(kWidth, kHeight) && frame.pixel(kWidth - 10, kHeight - 10) == kBackground;
}

// The left edge of the box in a page frame, or -1.
int boxLeft(const QImage& frame) {
  if (frame.height() <= kBoxRow) return -1;
  const auto* row = reinterpret_cast<const QRgb*>(frame.constScanLine(kBoxRow));
  const auto* found = std::find(row, row + frame.width(), kBox);
  return found == row + frame.width() ? -1 : static_cast<int>(found - row);
}

// The plugin registered on the running kit, as the host registers it, with the page server.
class Harness {
 public:
  Harness() {
    pages_.script("/animated", {.body = kAnimatedPage, .contentType = "text/html; charset=utf-8"});
    registry_.registerPlugin<chromium::ChromiumPlugin>("ChromiumPlugin");
    window_.winId();
  }

  ~Harness() {
    if (chromium::pluginInstance()) chromium::pluginInstance()->dispose();
    // Lets the closing browsers finish.
    vellix::test::pumpFor(200ms);
  }

  engine::TextureRegistry& textures() { return textures_; }
  // Whether no view was made before in this process (the engine's first page starts its processes).
  bool isFirstView() const { return viewsMade_ == 0; }

  // A view of the animated page at kWidth x kHeight; answers its texture id, or 0.
  int64_t createView() {
    const auto result = callPlugin(
        "chromium_view", engine::EncodableMap{{key("url"), engine::EncodableValue(pages_.url("/animated"))},
                                              {key("width"), engine::EncodableValue(kWidth)},
                                              {key("height"), engine::EncodableValue(kHeight)},
                                              {key("left"), engine::EncodableValue(0)},
                                              {key("top"), engine::EncodableValue(0)},
                                              {key("dpr"), engine::EncodableValue(1.0)},
                                              {key("allowed_hosts"), engine::EncodableValue(engine::EncodableList{})}});
    ++viewsMade_;
    const auto id = result.isSuccess() ? result.value.asInt64() : std::nullopt;
    return id.value_or(0);
  }

  void destroyView(int64_t id) { callPlugin("destroy_view", engine::EncodableValue(id)); }

 private:
  engine::MethodResult callPlugin(const std::string& method, engine::EncodableValue arguments) {
    return vellix::test::await(engine::MethodChannel(chromium::ChromiumPlugin::kChannelName, link_.application())
                                   .invokeMethod(method, std::move(arguments)),
                               30s);
  }

  vellix::test::RecordingServer pages_{false, 204};
  engine::MessengerLink link_;
  engine::TextureRegistry textures_;
  QWidget window_;
  engine::PluginRegistry registry_{link_.plugins(), textures_, &window_};
  int viewsMade_ = 0;
};

std::unique_ptr<Harness>& harnessSlot() {
  static std::unique_ptr<Harness> harness;
  return harness;
}

// The harness on the running kit, made on first use; null when the kit does not run.
Harness* harness(benchmark::State& state) {
  auto& slot = harnessSlot();
  if (!slot) {
    if (!chromium::ensureKitRunning() || chromium::kitState() != chromium::KitState::running) {
      state.SkipWithError("the WebEngine kit did not start");
      return nullptr;
    }
    slot = std::make_unique<Harness>();
  }
  return slot.get();
}

// Runs the loop until `done`, or ends the benchmark with `failure`.
bool waitOrFail(benchmark::State& state, const std::function<bool()>& done, std::chrono::milliseconds bound,
                const char* failure) {
  if (vellix::test::waitUntil(done, bound)) return true;
  state.SkipWithError(failure);
  return false;
}

// The render widget of the hidden web view showing a page of kWidth x kHeight, or null.
QQuickWidget* renderWidgetOfTheView() {
  for (QWidget* widget : QApplication::allWidgets()) {
    auto* quick = qobject_cast<QQuickWidget*>(widget);
    if (quick && quick->isVisible() && quick->size() == QSize(kWidth, kHeight)) return quick;
  }
  return nullptr;
}

// From "chromium_view" to the view's first frame in its texture, and to its first frame with the
// page on it (the engine's first frames can be blank), over a few views made one after another.
void BM_ChromiumViewToFirstFrame(benchmark::State& state) {
  constexpr int kViews = 5;
  Harness* bench = harness(state);
  if (!bench) return;
  std::map<int64_t, Clock::time_point> firstFrame, firstPage;
  QObject watch;
  QObject::connect(&bench->textures(), &engine::TextureRegistry::frameAvailable, &watch, [&](qint64 id) {
    const auto now = Clock::now();
    firstFrame.try_emplace(id, now);
    if (firstPage.contains(id)) return;
    const auto texture = bench->textures().texture(id);
    if (texture && showsPage(texture->copyPixelBuffer())) firstPage.emplace(id, now);
  });
  std::vector<Clock::duration> toFrame, toPage;
  std::optional<Clock::duration> coldToPage;
  for (auto _ : state) {
    for (int i = 0; i < kViews; ++i) {
      const bool cold = bench->isFirstView();
      const auto asked = Clock::now();
      const int64_t id = bench->createView();
      if (id == 0) return state.SkipWithError("chromium_view failed");
      if (!waitOrFail(
              state, [&] { return firstPage.contains(id); }, 60s, "the page never showed"))
        return;
      toFrame.push_back(firstFrame.at(id) - asked);
      toPage.push_back(firstPage.at(id) - asked);
      if (cold) coldToPage = toPage.back();
      bench->destroyView(id);
    }
  }
  state.counters["views"] = kViews;
  state.counters["to_first_frame_median_ms"] = vellix::bench::medianMilliseconds(toFrame);
  state.counters["to_page_frame_median_ms"] = vellix::bench::medianMilliseconds(toPage);
  // The process's first view also waits for the engine's processes to start.
  if (coldToPage) state.counters["first_view_in_process_to_page_ms"] = millisecondsOf(*coldToPage);
}
BENCHMARK(BM_ChromiumViewToFirstFrame)->Iterations(1)->Unit(benchmark::kMillisecond);

// The frame path while the page moves its box 30 times a second. Each sample runs from the first
// rendering of the page's render widget after the previous frame reached the texture (later
// renderings before the fetch fold into the same frame) to the texture's frame-available notice
// with the frame fetched, as a view's paint fetches it. The floor: one plain copy of a frame.
void BM_FramePathAt30FpsAgainstOneCopy(benchmark::State& state) {
  constexpr std::size_t kFrames = 150;
  Harness* bench = harness(state);
  if (!bench) return;
  std::vector<Clock::duration> latencies;
  double seconds = 0;
  int boxMoves = 0;
  double grabMs = 0;
  bool softwareScene = false;
  bool grabNeedsConversion = false;
  for (auto _ : state) {
    const int64_t id = bench->createView();
    if (id == 0) return state.SkipWithError("chromium_view failed");
    const auto texture = bench->textures().texture(id);
    if (!waitOrFail(
            state, [&] { return showsPage(texture->copyPixelBuffer()); }, 60s, "the page never showed"))
      return;
    QQuickWidget* quick = renderWidgetOfTheView();
    if (!quick) return state.SkipWithError("no render widget of 1280 x 800");

    // The rendering happens on the UI thread for a render widget; the atomic keeps the stamp
    // right were it ever to come from another.
    std::atomic<Clock::rep> renderedAt{0};
    int lastBox = -1;
    {
      QObject watch;
      QObject::connect(
          quick->quickWindow(), &QQuickWindow::afterRendering, &watch,
          [&] {
            Clock::rep none = 0;
            renderedAt.compare_exchange_strong(none, Clock::now().time_since_epoch().count());
          },
          Qt::DirectConnection);
      QObject::connect(
          &bench->textures(), &engine::TextureRegistry::frameAvailable, &watch,
          [&](qint64 frameId) {
            if (frameId != id) return;
            const QImage frame = texture->copyPixelBuffer();
            const auto ready = Clock::now();
            const Clock::rep rendered = renderedAt.exchange(0);
            if (rendered != 0) latencies.push_back(ready - Clock::time_point(Clock::duration(rendered)));
            const int box = boxLeft(frame);
            if (box != lastBox) ++boxMoves;
            lastBox = box;
          },
          Qt::DirectConnection);
      const auto start = Clock::now();
      if (!waitOrFail(
              state, [&] { return latencies.size() >= kFrames; }, 30s, "the page stopped sending frames"))
        return;
      seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }

    // What the path's grab costs alone and gives, read once the watch is gone.
    std::vector<Clock::duration> grabs;
    QImage grabbed;
    for (int i = 0; i < 10; ++i) {
      const auto before = Clock::now();
      grabbed = quick->grabFramebuffer();
      grabs.push_back(Clock::now() - before);
    }
    grabMs = vellix::bench::medianMilliseconds(grabs);
    softwareScene = quick->quickWindow()->rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
    grabNeedsConversion = grabbed.format() != QImage::Format_ARGB32_Premultiplied;
    bench->destroyView(id);
  }

  // The floor, in the same run: one plain copy of a frame into an image of its own.
  QImage source(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  source.fill(kBackground);
  QImage target(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  std::vector<Clock::duration> copies;
  for (int i = 0; i < 50; ++i) {
    const auto before = Clock::now();
    std::memcpy(target.bits(), source.constBits(), static_cast<std::size_t>(source.sizeInBytes()));
    benchmark::DoNotOptimize(target.bits());
    copies.push_back(Clock::now() - before);
  }
  const double copyMs = vellix::bench::medianMilliseconds(copies);

  double meanMs = 0;
  for (const auto latency : latencies) meanMs += millisecondsOf(latency);
  meanMs /= static_cast<double>(std::max<std::size_t>(latencies.size(), 1));
  const double p50 = vellix::bench::medianMilliseconds(latencies);
  state.counters["frame_path_mean_ms"] = meanMs;
  state.counters["frame_path_p50_ms"] = p50;
  state.counters["frame_path_p95_ms"] = percentileMs(latencies, 0.95);
  state.counters["frames_per_s"] = static_cast<double>(latencies.size()) / seconds;
  state.counters["page_steps_seen_per_s"] = boxMoves / seconds;
  state.counters["grab_ms"] = grabMs;
  state.counters["one_copy_ms"] = copyMs;
  state.counters["ratio_p50_to_one_copy"] = p50 / copyMs;
  state.counters["software_scene_graph"] = softwareScene ? 1 : 0;
  // Full-frame copies after the page's rendering (webengine_backend.cpp deliverFrame, Qt's
  // QQuickWidget::grabFramebuffer, chromium_texture.cpp presentToBackBuffer):
  // - the grab draws the scene again into a new image on the software scene graph (1); on a GPU
  //   one it draws on the GPU, reads the texture back (1) and mirrors or copies the bytes (1);
  // - converting to premultiplied ARGB copies unless the grab gave that format already;
  // - the texture copies the frame into its back buffer (1); the fetch shares it.
  state.counters["copies_per_frame"] = (softwareScene ? 1 : 2) + (grabNeedsConversion ? 1 : 0) + 1;
}
BENCHMARK(BM_FramePathAt30FpsAgainstOneCopy)->Iterations(1)->Unit(benchmark::kMillisecond);

// One process of the engine under this one.
struct EngineProcess {
  pid_t pid = 0;
  // A renderer is forked by a zygote and keeps the zygote's command line.
  bool renderer = false;
};

// The parent of `pid` from /proc/<pid>/stat, or 0.
pid_t parentOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The name in parentheses may hold spaces; the state and the parent follow its closing one.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 1));
  std::string processState;
  pid_t parent = 0;
  rest >> processState >> parent;
  return parent;
}

bool isEngineProcess(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string command;
  std::getline(comm, command);
  // The kernel keeps the first 15 characters of the name.
  return command.rfind("QtWebEngineProc", 0) == 0;
}

// The QtWebEngineProcess processes whose parent chain reaches this process: the zygotes it
// starts, and the renderers they fork.
std::vector<EngineProcess> engineProcesses() {
  std::map<pid_t, pid_t> parents;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<pid_t>(std::stol(name));
    parents[pid] = parentOf(pid);
  }
  const pid_t self = ::getpid();
  std::vector<EngineProcess> found;
  for (const auto& [pid, parent] : parents) {
    pid_t up = parent;
    for (int depth = 0; up > 1 && up != self && depth < 32; ++depth) {
      const auto next = parents.find(up);
      up = next == parents.end() ? 0 : next->second;
    }
    if (up == self && isEngineProcess(pid)) found.push_back({pid, parent != self});
  }
  return found;
}

struct Resident {
  double rssMib = 0;
  double pssMib = 0;
};

// Rss and Pss of `pid` from its smaps_rollup; zeros when it cannot be read.
Resident residentOf(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  Resident resident;
  std::string line;
  while (std::getline(rollup, line)) {
    if (line.rfind("Rss:", 0) == 0) resident.rssMib = std::atof(line.c_str() + 4) / 1024.0;
    if (line.rfind("Pss:", 0) == 0) resident.pssMib = std::atof(line.c_str() + 4) / 1024.0;
  }
  return resident;
}

// The engine's processes with one view showing the moving page: the renderers alone, and every
// QtWebEngineProcess under this process (the zygotes and the renderers they fork), beside
// this process's own resident memory.
void BM_RendererMemoryWithOneView(benchmark::State& state) {
  constexpr int kSettleFrames = 30;
  Harness* bench = harness(state);
  if (!bench) return;
  Resident renderers, engine;
  int rendererCount = 0, engineCount = 0;
  for (auto _ : state) {
    const int64_t id = bench->createView();
    if (id == 0) return state.SkipWithError("chromium_view failed");
    int frames = 0;
    QObject watch;
    QObject::connect(&bench->textures(), &engine::TextureRegistry::frameAvailable, &watch,
                     [&](qint64 frameId) { frames += frameId == id ? 1 : 0; });
    auto renderersNow = [] {
      const auto processes = engineProcesses();
      return std::count_if(processes.begin(), processes.end(), [](const EngineProcess& p) { return p.renderer; });
    };
    // The page runs a while, and the renderers of views closed before it are gone.
    if (!waitOrFail(
            state, [&] { return frames >= kSettleFrames && renderersNow() == 1; }, 30s,
            "one view never came down to one renderer")) {
      return;
    }
    for (const auto& process : engineProcesses()) {
      const Resident resident = residentOf(process.pid);
      engine.rssMib += resident.rssMib;
      engine.pssMib += resident.pssMib;
      ++engineCount;
      if (!process.renderer) continue;
      renderers.rssMib += resident.rssMib;
      renderers.pssMib += resident.pssMib;
      ++rendererCount;
    }
    state.counters["self_rss_mib"] = vellix::bench::residentMebibytes("VmRSS");
    bench->destroyView(id);
  }
  state.counters["renderer_rss_mib"] = renderers.rssMib;
  state.counters["renderer_pss_mib"] = renderers.pssMib;
  state.counters["renderers"] = rendererCount;
  state.counters["engine_processes_rss_mib"] = engine.rssMib;
  state.counters["engine_processes_pss_mib"] = engine.pssMib;
  state.counters["engine_processes"] = engineCount;
}
BENCHMARK(BM_RendererMemoryWithOneView)->Iterations(1)->Unit(benchmark::kMillisecond);

const vellix::bench::ApplicationSetUp steps({
    // Readies the kit as the host does: before the application object, with the backend the program
    // loads from its lib folder once the application object exists.
    .beforeApplication =
        [] {
          const char* binaryDir = std::getenv("VELLIX_BINARY_DIR");
          const std::filesystem::path library =
              std::filesystem::path(binaryDir ? binaryDir : ".") / "Vellix" / "lib" / chromium::kBackendLibraryName;
          chromium::deferKitFromLibrary(library, {"chromium_webengine_bench"});
        },
    .tearDown =
        [] {
          harnessSlot().reset();
          chromium::stopKit(std::chrono::milliseconds(50));
        },
});

}  // namespace
