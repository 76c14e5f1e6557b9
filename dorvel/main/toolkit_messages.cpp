#include "dorvel/main/toolkit_messages.h"

#include <QString>
#include <QtGlobal>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "dorvel/utils/log.h"

namespace dorvel {
namespace {

QtMessageHandler previousMessageHandler = nullptr;

// The messages of the current one-second window; the handler runs on whichever thread reports.
struct Budget {
  std::mutex mutex;
  std::chrono::steady_clock::time_point windowStart;
  int logged = 0;
  std::uint64_t dropped = 0;
};

Budget& budget() {
  static Budget shared;
  return shared;
}

// Toolkit layout and paint errors come as warnings, so warnings count as errors too.
void toolkitErrorHook(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (previousMessageHandler != nullptr) previousMessageHandler(type, context, message);
  if (type != QtWarningMsg && type != QtCriticalMsg && type != QtFatalMsg) return;
  // A message raised while this thread writes one would wait for the log it holds.
  thread_local bool logging = false;
  if (logging) return;

  std::uint64_t droppedBefore = 0;
  bool admitted = false;
  {
    Budget& shared = budget();
    std::lock_guard lock(shared.mutex);
    const auto now = std::chrono::steady_clock::now();
    if (now - shared.windowStart >= std::chrono::seconds(1)) {
      shared.windowStart = now;
      shared.logged = 0;
      droppedBefore = shared.dropped;
      shared.dropped = 0;
    }
    admitted = type == QtFatalMsg || shared.logged < kToolkitMessagesPerSecond;
    if (admitted) {
      ++shared.logged;
    } else {
      ++shared.dropped;
    }
  }
  logging = true;
  if (droppedBefore > 0) {
    log(std::to_string(droppedBefore) + " toolkit messages not logged (more than " +
            std::to_string(kToolkitMessagesPerSecond) + " in a second)",
        LogLevel::warning);
  }
  if (admitted) log(escapeForLog(message.toStdString()), LogLevel::error);
  logging = false;
}

}  // namespace

void installToolkitErrorHook() {
  static std::once_flag once;
  std::call_once(once, [] { previousMessageHandler = qInstallMessageHandler(toolkitErrorHook); });
}

}  // namespace dorvel
