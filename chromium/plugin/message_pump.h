#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <limits>

#include "chromium/kit/browser_kit.h"

namespace chromium {

// The kit's external message pump on the UI thread. The kit asks for work from any thread; the
// request is queued to the UI thread and runs a slice at once or from a one-shot timer of at most
// 33 ms, so the kit works at least about 30 times a second while it is up. A slice entered again
// from inside a running slice does no work and asks for immediate work when the outer one ends.
class MessagePump : public QObject, public kit::PumpClient {
  Q_OBJECT

 public:
  // Asks for work at the longest interval, unless a timer is already pending.
  static constexpr int64_t kPlaceholderDelayMs = std::numeric_limits<int32_t>::max();
  static constexpr int kLongestTimerMs = 33;

  // `runSlice` runs one slice of the kit's work.
  explicit MessagePump(std::function<void()> runSlice, QObject* parent = nullptr);

  // Any thread: queues scheduleWork to the pump's thread and returns at once, also on that thread.
  // The delay is cut to 32 bits as the kit's own requests are.
  void scheduleMessagePumpWork(int64_t delayMs) override;

  // On the pump's thread: the kit's request for work after `delayMs`.
  void scheduleWork(int64_t delayMs);
  void killTimer();
  bool isTimerPending() const { return timer_.isActive(); }
  // The pending timer's interval in milliseconds.
  int timerIntervalMs() const { return timer_.interval(); }

 private:
  void setTimerWithDelay(int64_t delayMs);
  void doWork();
  // Answers whether the pump was entered again during the slice.
  bool performMessageLoopWork();

  std::function<void()> runSlice_;
  QTimer timer_;
  bool isActive_ = false;
  bool reentrancyDetected_ = false;
};

}  // namespace chromium
