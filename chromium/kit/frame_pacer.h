#pragma once

#include <chrono>
#include <optional>

// Paces a browser's frame deliveries to its frame rate. Renderings mark a frame pending; a
// delivery is due at once when the last one is at least one frame interval old, else at the end of
// that interval. A delivery takes the frame as it stands then, so renderings between two
// deliveries cost one delivery and the last of a burst is never lost.
//
//   FramePacer pacer(30);
//   if (const auto due = pacer.rendered(now)) schedule(*due);   // nothing: one is already due
//   ...at the due time: pacer.delivering(now); hand the frame over.
namespace chromium::kit {

class FramePacer {
 public:
  using Clock = std::chrono::steady_clock;

  // `framesPerSecond` below 1 is taken as 1.
  explicit FramePacer(int framesPerSecond)
      : interval_(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) /
                  (framesPerSecond < 1 ? 1 : framesPerSecond)) {}

  // A rendering at `now`: answers when its delivery is due, or nothing when a delivery already
  // due will carry it.
  std::optional<Clock::time_point> rendered(Clock::time_point now) {
    if (due_) return std::nullopt;
    due_ = last_ && now < *last_ + interval_ ? *last_ + interval_ : now;
    return due_;
  }

  // The due delivery happens at `now`.
  void delivering(Clock::time_point now) {
    due_.reset();
    last_ = now;
  }

  bool isDue() const { return due_.has_value(); }
  Clock::duration interval() const { return interval_; }

 private:
  Clock::duration interval_;
  std::optional<Clock::time_point> last_;
  std::optional<Clock::time_point> due_;
};

}  // namespace chromium::kit
