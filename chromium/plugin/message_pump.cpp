/*
 * Keeps a message loop supplied with slices by turning each request into a queued call that runs a
 * slice at once or arms one timer. After a slice, doWork asks again: at once if the slice was
 * re-entered, else with the placeholder when no timer is pending.
 */
#include "chromium/plugin/message_pump.h"

#include <algorithm>

namespace chromium {

MessagePump::MessagePump(std::function<void()> runSlice, QObject* parent)
    : QObject(parent), runSlice_(std::move(runSlice)) {
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, [this] {
    killTimer();
    doWork();
  });
}

void MessagePump::scheduleMessagePumpWork(int64_t delayMs) {
  // Only the low 32 bits count: 4294967296 becomes 0 and runs at once.
  const auto delay = static_cast<int64_t>(static_cast<int32_t>(delayMs));
  QMetaObject::invokeMethod(
      this, [this, delay] { scheduleWork(delay); }, Qt::QueuedConnection);
}

void MessagePump::scheduleWork(int64_t delayMs) {
  if (delayMs == kPlaceholderDelayMs && isTimerPending()) return;
  killTimer();
  if (delayMs <= 0) {
    doWork();
  } else {
    setTimerWithDelay(std::min<int64_t>(delayMs, kLongestTimerMs));
  }
}

void MessagePump::setTimerWithDelay(int64_t delayMs) { timer_.start(static_cast<int>(delayMs)); }

void MessagePump::killTimer() { timer_.stop(); }

void MessagePump::doWork() {
  if (performMessageLoopWork()) {
    scheduleMessagePumpWork(0);
  } else if (!isTimerPending()) {
    scheduleMessagePumpWork(kPlaceholderDelayMs);
  }
}

bool MessagePump::performMessageLoopWork() {
  // A nested call only leaves a mark, which the outer call returns.
  if (isActive_) {
    reentrancyDetected_ = true;
    return false;
  }
  isActive_ = true;
  reentrancyDetected_ = false;
  runSlice_();
  isActive_ = false;
  return reentrancyDetected_;
}

}  // namespace chromium
