#include "chromium/plugin/kit_lifecycle.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QOpenGLContext>
#include <QSurfaceFormat>

#include <chrono>
#include <iostream>
#include <thread>
#include <utility>

#include "chromium/kit/kit_start.h"
#include "chromium/plugin/chromium_plugin.h"
#include "chromium/plugin/message_pump.h"

QT_BEGIN_NAMESPACE
// The toolkit's setter of the context that every later one shares with; exported, but in no public
// header (the engine's own start declares it the same way).
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
QT_END_NAMESPACE

namespace chromium {
namespace {

// Passes of the kit's work at quit, so that closing browsers finish before the kit shuts down.
constexpr int kDrainPasses = 10;
constexpr auto kDrainPause = std::chrono::milliseconds(50);

struct Kit {
  KitState state = KitState::notStarted;
  BackendLoader deferredLoad;
  std::vector<std::string> deferredArguments;
  std::shared_ptr<kit::Backend> backend;
  std::unique_ptr<MessagePump> pump;
  ChromiumPlugin* plugin = nullptr;
};

Kit& theKit() {
  static Kit kit;
  return kit;
}

QOpenGLContext* ownShareContext = nullptr;

void releaseShareContext() {
  if (QOpenGLContext::globalShareContext() == ownShareContext) qt_gl_set_global_share_context(nullptr);
  delete std::exchange(ownShareContext, nullptr);
}

// The engine draws with contexts shared with the toolkit's. Asked for before the application
// object, the toolkit makes that context at start, which loads the OpenGL driver before the first
// window; made here instead, just before the engine loads, every context made from now on (the
// views' and their popups') shares with it, and the engine finds it when it starts.
void shareOpenGLContexts() {
  if (QOpenGLContext::globalShareContext() || !QCoreApplication::instance()) return;
  ownShareContext = new QOpenGLContext;
  ownShareContext->setFormat(QSurfaceFormat::defaultFormat());
  // Kept even when it cannot be made (no OpenGL on the platform), as the toolkit keeps its own: the
  // engine then draws without OpenGL, while with no context at all it crashes as it starts.
  ownShareContext->create();
  qt_gl_set_global_share_context(ownShareContext);
  qAddPostRoutine(releaseShareContext);
  // Widgets that draw with OpenGL share with the context only when the attribute says so.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

}  // namespace

int startKit(std::shared_ptr<kit::Backend> backend, const std::vector<std::string>& arguments) {
  Kit& kit = theKit();
  if (kit.state == KitState::running) return 0;
  kit.deferredLoad = nullptr;
  kit.backend = std::move(backend);
  kit::Backend* raw = kit.backend.get();
  kit.pump = std::make_unique<MessagePump>([raw] { raw->doMessageLoopWork(); });
  const bool started = kit.backend->initialize(kit::settingsForProcess(arguments, geteuid() == 0), *kit.pump);
  if (!started) {
    std::cerr << "The browser kit did not start; browser views are off.\n";
    kit.pump.reset();
    kit.backend.reset();
    kit.state = KitState::failed;
    return 0;
  }
  kit.state = KitState::running;
  return 0;
}

void deferKit(BackendLoader load, const std::vector<std::string>& arguments) {
  Kit& kit = theKit();
  if (kit.state == KitState::running || kit.state == KitState::deferred) return;
  kit.deferredLoad = std::move(load);
  kit.deferredArguments = arguments;
  kit.state = KitState::deferred;
}

void deferKitFromLibrary(const std::filesystem::path& library, const std::vector<std::string>& arguments) {
  deferKit(
      [library]() -> std::shared_ptr<kit::Backend> {
        shareOpenGLContexts();
        std::string error;
        auto backend = kit::loadBackend(library, error);
        if (!backend) std::cerr << "Failed to load the browser kit: " << error << "\n";
        return backend;
      },
      arguments);
}

kit::Backend* ensureKitRunning() {
  Kit& kit = theKit();
  if (kit.state == KitState::deferred) {
    const BackendLoader load = std::exchange(kit.deferredLoad, nullptr);
    std::shared_ptr<kit::Backend> backend = load();
    if (backend) {
      startKit(std::move(backend), kit.deferredArguments);
    } else {
      kit.state = KitState::failed;
    }
  }
  return runningKit();
}

KitState kitState() { return theKit().state; }

kit::Backend* runningKit() {
  Kit& kit = theKit();
  return kit.state == KitState::running ? kit.backend.get() : nullptr;
}

MessagePump* runningPump() {
  Kit& kit = theKit();
  return kit.state == KitState::running ? kit.pump.get() : nullptr;
}

void setPluginInstance(ChromiumPlugin* plugin) { theKit().plugin = plugin; }

ChromiumPlugin* pluginInstance() { return theKit().plugin; }

}  // namespace chromium

int ChromiumPluginInitialize(int argc, const char* const* argv) {
  using namespace chromium;
  if (kitState() == KitState::running || kitState() == KitState::deferred) return 0;
  const std::filesystem::path library = kit::backendLibraryPath(kBackendLibraryName);
  if (library.empty()) {
    std::cerr << "The application does not have the expected install structure.\n";
    theKit().state = KitState::failed;
    return 1;
  }
  std::error_code missing;
  if (!std::filesystem::is_regular_file(library, missing)) {
    std::cerr << "Failed to load the browser kit: " << library.string() << " is missing\n";
    theKit().state = KitState::failed;
    return 1;
  }
  std::vector<std::string> arguments;
  for (int i = 0; argv && i < argc; ++i) {
    if (argv[i]) arguments.emplace_back(argv[i]);
  }
  deferKitFromLibrary(library, arguments);
  return 0;
}

void ChromiumPluginTerminate() { chromium::stopKit(chromium::kDrainPause); }

namespace chromium {

void stopKit(std::chrono::milliseconds drainPause) {
  Kit& kit = theKit();
  if (kit.state == KitState::deferred) {
    kit.deferredLoad = nullptr;
    kit.state = KitState::shutDown;
    return;
  }
  if (kit.state != KitState::running) return;
  kit.pump->killTimer();
  if (kit.plugin) kit.plugin->dispose();
  for (int pass = 0; pass < kDrainPasses; ++pass) {
    // Queued pump requests still run here and may arm the timer again; the kit is up until the end.
    if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    kit.backend->doMessageLoopWork();
    std::this_thread::sleep_for(drainPause);
  }
  kit.pump->killTimer();
  kit.backend->shutdown();
  kit.state = KitState::shutDown;
  // Requests the kit queued during its shutdown die with the pump.
  kit.pump.reset();
  kit.backend.reset();
}

}  // namespace chromium
