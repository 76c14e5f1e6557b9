#include "dorvel/utils/zyn/sdk.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "dorvel/utils/analytics.h"
#include "dorvel/utils/json_limits.h"
#include "dorvel/utils/log.h"
#include "dorvel/utils/paths.h"
#include "engine/async/ui_loop.h"
#include "engine/async/uncaught_error.h"
#include "engine/channels/method_channel.h"
#include "zyn_vellix/src/zyn_binding.h"

namespace dorvel::zyn {

namespace {

constexpr int32_t kStudioPipe = 0;
constexpr int32_t kLauncherPipe = 1;

std::filesystem::path crashLogPath() {
  return paths::applicationSupportDirectory() / "crash.log";
}

// What the pipe readers hand to the UI loop. Set before the reader threads start and cleared after
// they were joined, so the receive callbacks read it without racing a change.
struct Listeners {
  // A process that ends without stopPipeListeners leaves the readers blocked: let them go with it.
  ~Listeners() {
    if (studioReader.joinable()) studioReader.detach();
    if (launcherReader.joinable()) launcherReader.detach();
  }

  std::mutex mutex;
  std::shared_ptr<const BridgeMethods> methods;
  std::thread studioReader;
  std::thread launcherReader;
};

Listeners& listeners() {
  static Listeners instance;
  return instance;
}

void handleStudioMessage(const std::string& text) {
  dorvel::log("receive message from studio: " + escapeForLog(text));
  const StudioNotice notice = parseStudioNotice(text);
  switch (notice.kind) {
    case StudioNotice::Kind::tooDeep:
      dorvel::log("Dropped a studio notice nested deeper than " + std::to_string(kMaxJsonDepth) + " levels",
                  LogLevel::warning);
      return;
    case StudioNotice::Kind::unreadable:
      engine::async::reportUncaughtError(notice.error);
      return;
    case StudioNotice::Kind::other:
      return;
    case StudioNotice::Kind::save:
      saveNotifier().setValue(!saveNotifier().value());
      gameIdNotifier().setValue(notice.gameId);
      gameIdNotifier().setValue(std::string());
      return;
  }
}

// Receive callbacks: run by libzyn on the reader's thread; they only parse and post.
void onStudioMessage(void* bytes, uint32_t length) {
  const auto* text = static_cast<const char*>(bytes);
  const void* terminator = std::memchr(text, '\0', length);
  std::string message(text, terminator != nullptr ? static_cast<const char*>(terminator) - text : length);
  engine::postToUiLoop([message = std::move(message)] { handleStudioMessage(message); });
}

void onLauncherMessage(void* bytes, uint32_t length) {
  auto call = parseLauncherCall(bytes, length);
  if (!call) return;
  std::shared_ptr<const BridgeMethods> methods;
  {
    std::lock_guard lock(listeners().mutex);
    methods = listeners().methods;
  }
  engine::postToUiLoop([methods, call = std::move(*call)] {
    if (methods) dispatchLauncherCall(*methods, call);
  });
}

void readPipe(int32_t pipe, zyn_receive_callback callback) {
  try {
    while (::zyn::inhale(pipe, callback) == 0) {
    }
  } catch (const std::exception& error) {
    engine::async::reportUncaughtError(std::string("Pipe reader stopped: ") + error.what());
  }
}

}  // namespace

std::optional<std::string> processCrashLog() {
  std::filesystem::path path = crashLogPath();
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  bool read = file.good() || file.eof();
  file.close();
  std::filesystem::remove(path, error);
  if (!read) return std::nullopt;
  return text.str();
}

void reportPreviousCrash() {
  if (processCrashLog()) GAEvent::custom("crashed").send();
}

void startSdk(BridgeMethods methods) {
  stopPipeListeners();
  ::zyn::contextSet("zyn.pipes.id.range.begin", "0");
  ::zyn::contextSet("zyn.pipes.id.range.end", "1048576");
  ::zyn::contextSet("zyn.pipes.beta.host", "true");
  ::zyn::contextSet("zyn.pipes.beta.amount", "2");
  ::zyn::contextSet("zyn.crash.log_file_path", crashLogPath().string());
  ::zyn::contextSet("zyn.crash.recovered", "true");
  ::zyn::initialize();

  Listeners& state = listeners();
  std::lock_guard lock(state.mutex);
  state.methods = std::make_shared<const BridgeMethods>(std::move(methods));
  state.studioReader = std::thread(readPipe, kStudioPipe, onStudioMessage);
  state.launcherReader = std::thread(readPipe, kLauncherPipe, onLauncherMessage);
}

void installConcomitanceHandler(const engine::BinaryMessenger& application) {
  engine::MethodChannel("dorvel/concomitance", application)
      .setMethodCallHandler([](const engine::MethodCall& call, std::unique_ptr<engine::MethodReply> reply) {
        if (call.method == "window_closed") stopPipeListeners();
        reply->success();
      });
}

void stopPipeListeners() {
  Listeners& state = listeners();
  std::thread studio, launcher;
  {
    std::lock_guard lock(state.mutex);
    studio = std::move(state.studioReader);
    launcher = std::move(state.launcherReader);
  }
  if (!studio.joinable() && !launcher.joinable()) return;
  ::zyn::stopInhale(kStudioPipe);
  ::zyn::stopInhale(kLauncherPipe);
  if (studio.joinable()) studio.join();
  if (launcher.joinable()) launcher.join();
  std::lock_guard lock(state.mutex);
  state.methods.reset();
}

void sendLogoutMessage() {
  static constexpr std::string_view kLogout = R"({"name":"Logout"})";
  ::zyn::NativeText text(kLogout);
  const auto size = static_cast<int32_t>(kLogout.size() + 1);
  ::zyn::exhale(kStudioPipe, text.get(), size);
  ::zyn::exhale(kLauncherPipe, text.get(), size);
}

ValueNotifier<bool>& saveNotifier() {
  static ValueNotifier<bool> notifier("saveNotifier", false);
  return notifier;
}

ValueNotifier<std::string>& gameIdNotifier() {
  static ValueNotifier<std::string> notifier("gameIdNotifier", std::string());
  return notifier;
}

}  // namespace dorvel::zyn
