#pragma once

// How long the UI loop is kept from its events, while the watch lives:
// - longestMs: the longest gap between two ticks of a 1-ms timer on the loop (what a user feels,
//   the machine's load included);
// - longestBusyCpuMs: the most CPU time the loop's thread spent between two of those ticks (the
//   work that held the loop, which the load of other processes does not lengthen).
//
//   vellix::bench::StallWatch watch;
//   ... run the work on the loop ...
//   state.counters["max_ui_stall_ms"] = watch.longestMs();
//   state.counters["idle_ui_stall_ms"] = vellix::bench::idleStallMs(std::chrono::seconds(1));

#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <ctime>

namespace vellix::bench {

class StallWatch {
 public:
  StallWatch() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const auto now = Clock::now();
      const double cpu = threadCpuMs();
      longest_ = std::max(longest_, std::chrono::duration<double, std::milli>(now - last_).count());
      longestBusyCpu_ = std::max(longestBusyCpu_, cpu - lastCpu_);
      last_ = now;
      lastCpu_ = cpu;
    });
    last_ = Clock::now();
    lastCpu_ = threadCpuMs();
    timer_.start();
  }

  double longestMs() const { return longest_; }
  double longestBusyCpuMs() const { return longestBusyCpu_; }

 private:
  using Clock = std::chrono::steady_clock;

  static double threadCpuMs() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
  }

  QTimer timer_;
  Clock::time_point last_;
  double longest_ = 0;
  double lastCpu_ = 0;
  double longestBusyCpu_ = 0;
};

// The longest stall of the UI loop left alone for `duration`: what the machine's load alone costs.
inline double idleStallMs(std::chrono::milliseconds duration) {
  StallWatch idle;
  QEventLoop loop;
  QTimer::singleShot(duration, &loop, &QEventLoop::quit);
  loop.exec();
  return idle.longestMs();
}

}  // namespace vellix::bench
