#include "dorvel/utils/zyn/sdk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "dorvel/utils/analytics.h"
#include "dorvel/utils/json_limits.h"
#include "dorvel/utils/log.h"
#include "dorvel/utils/paths.h"
#include "engine/async/uncaught_error.h"
#include "engine/channels/method_channel.h"
#include "platform/posix/descriptor.h"
#include "zyn_vellix/src/zyn_binding.h"

namespace dorvel::zyn {

namespace {

constexpr int32_t kStudioPipe = 0;
constexpr int32_t kLauncherPipe = 1;

std::filesystem::path crashLogPath() { return paths::applicationSupportDirectory() / "crash.log"; }

// One pipe's listener: `pipe` watches the pipe's descriptor (the stop, a newcomer) and `peer` the
// connected peer's socket itself, so a message wakes the loop straight from that socket. Both are
// children of the application, so they go with it when the listener was never stopped.
struct Listener {
  QPointer<QSocketNotifier> pipe;
  QPointer<QSocketNotifier> peer;
};

// The pipe listeners: each pipe is read on the UI loop, where its descriptors turn readable, and
// its messages are handled right there, with no thread and no hand-off in between. UI loop only.
struct Listeners {
  std::shared_ptr<const BridgeMethods> methods;
  Listener studio;
  Listener launcher;
};

Listeners& listeners() {
  static Listeners instance;
  return instance;
}

void handleStudioMessage(std::string_view text) {
  dorvel::log("receive message from studio: " + escapeForLog(text));
  const StudioNotice notice = parseStudioNotice(text);
  switch (notice.kind) {
    case StudioNotice::Kind::tooDeep:
      dorvel::log("Dropped a studio notice nested deeper than " + std::to_string(kMaxJsonDepth) + " levels",
                  LogLevel::warning);
      return;
    case StudioNotice::Kind::unreadable: engine::async::reportUncaughtError(notice.error); return;
    case StudioNotice::Kind::other: return;
    case StudioNotice::Kind::save:
      saveNotifier().setValue(!saveNotifier().value());
      gameIdNotifier().setValue(notice.gameId);
      gameIdNotifier().setValue(std::string());
      return;
  }
}

// Receive callbacks: run by libzyn on the UI loop, from within a listener's step; nothing may
// escape them into libzyn.
void onStudioMessage(void* bytes, uint32_t length) {
  engine::async::guarded([bytes, length] {
    // Read in place: nothing keeps the text once this call returns.
    const auto* text = static_cast<const char*>(bytes);
    const void* terminator = std::memchr(text, '\0', length);
    const std::size_t size = terminator != nullptr ? static_cast<const char*>(terminator) - text : length;
    handleStudioMessage(std::string_view(text, size));
  });
}

void onLauncherMessage(void* bytes, uint32_t length) {
  engine::async::guarded([bytes, length] {
    const auto call = parseLauncherCall(bytes, length);
    // A handler may stop the listeners while it runs: the call keeps the table it started with.
    const std::shared_ptr<const BridgeMethods> methods = listeners().methods;
    if (!methods) return;
    if (call) {
      dispatchLauncherCall(*methods, *call);
    } else {
      refuseUnreadableCall(bytes, length);
    }
  });
}

void stopListening(QPointer<QSocketNotifier>& notifier) {
  if (notifier == nullptr) return;
  // Its own step may be running (a handler stopped the listeners): it goes once that returned.
  notifier->setEnabled(false);
  notifier->deleteLater();
  notifier.clear();
}

void stopListening(Listener& listener) {
  stopListening(listener.pipe);
  stopListening(listener.peer);
}

// The reader can go no further: its listener stops and the error is reported.
void stopReading(Listener& listener, const std::exception& error) {
  stopListening(listener);
  engine::async::reportUncaughtError(std::string("Pipe reader stopped: ") + error.what());
}

using Step = int32_t (*)(int32_t pipe, zyn_receive_callback callback);
void takeStep(Listener& listener, Step step, int32_t pipe, zyn_receive_callback callback);

// Watches the socket of the peer the pipe has now, if another than the one watched (the one let go
// is closed once the step returns, so its notifier goes first).
void followPeer(Listener& listener, int32_t pipe, zyn_receive_callback callback) {
  const int32_t descriptor = ::zyn::inhalePeerDescriptor(pipe);
  if (listener.peer != nullptr && listener.peer->socket() == descriptor) return;
  stopListening(listener.peer);
  if (descriptor < 0) return;
  listener.peer = new QSocketNotifier(descriptor, QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(listener.peer, &QSocketNotifier::activated, listener.peer,
                   [&listener, pipe, callback] { takeStep(listener, ::zyn::inhalePeerReady, pipe, callback); });
}

// One step of the pipe's reader, from either notifier. A handler that stopped the listeners from a
// nested loop may have had the notifiers deleted, or new ones made, before the step returns.
void takeStep(Listener& listener, Step step, int32_t pipe, zyn_receive_callback callback) {
  const QPointer<QSocketNotifier> watched = listener.pipe;
  try {
    const bool stopped = step(pipe, callback) != 0;
    if (watched == nullptr || listener.pipe != watched) return;
    if (stopped) {
      watched->setEnabled(false);
      stopListening(listener.peer);
      return;
    }
    followPeer(listener, pipe, callback);
  } catch (const std::exception& error) {
    if (watched != nullptr) watched->setEnabled(false);
    if (listener.pipe == watched) stopReading(listener, error);
  }
}

// Reads `pipe` a step each time one of its descriptors turns readable, until the pipe was stopped.
void listen(Listener& listener, int32_t pipe, zyn_receive_callback callback) {
  const int32_t descriptor = ::zyn::inhaleDescriptor(pipe);
  auto* application = QCoreApplication::instance();
  if (descriptor < 0 || application == nullptr) return;
  listener.pipe = new QSocketNotifier(descriptor, QSocketNotifier::Read, application);
  QObject::connect(listener.pipe, &QSocketNotifier::activated, listener.pipe,
                   [&listener, pipe, callback] { takeStep(listener, ::zyn::inhaleReady, pipe, callback); });
  try {
    followPeer(listener, pipe, callback);
  } catch (const std::exception& error) {
    stopReading(listener, error);
  }
}

}  // namespace

std::optional<std::string> processCrashLog() {
  const std::filesystem::path path = crashLogPath();
  // Only a plain file is a report of ours: a link is not followed and a FIFO not waited on.
  vellix::posix::Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!file.valid() && errno == ENOENT) return std::nullopt;
  struct stat info {};
  const bool report = file.valid() && ::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode);
  std::optional<std::string> text;
  if (report) {
    // A report is a line and a short backtrace: nothing beyond the cap is read.
    constexpr std::size_t kReportCap = 64 * 1024;
    text.emplace(kReportCap, '\0');
    std::size_t filled = 0;
    while (filled < kReportCap) {
      const ssize_t count = ::read(file.get(), text->data() + filled, kReportCap - filled);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) text.reset();
      if (count <= 0) break;
      filled += static_cast<std::size_t>(count);
    }
    if (text) text->resize(filled);
  }
  // Whatever is not a folder goes, so the next crash can write its report there.
  ::unlink(path.c_str());
  return text;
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
  state.methods = std::make_shared<const BridgeMethods>(std::move(methods));
  listen(state.studio, kStudioPipe, onStudioMessage);
  listen(state.launcher, kLauncherPipe, onLauncherMessage);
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
  if (state.methods == nullptr) return;
  stopListening(state.studio);
  stopListening(state.launcher);
  ::zyn::stopInhale(kStudioPipe);
  ::zyn::stopInhale(kLauncherPipe);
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
