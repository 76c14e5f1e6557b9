#pragma once

// Where a screen's load of a `T` stands: under way, or its latest answer applied (a success, which
// keeps the value, or a failure). Each start hands out a ticket; the answer of an older ticket,
// arriving after a newer start, is stale and changes nothing, so a slow first load never
// overwrites a reload.
//
//   engine::store::LoadState<std::vector<Game>> load_;   // loading from the start
//
//   void Page::reload() {
//     const auto ticket = load_.start();
//     showBody();                                          // the spinner
//     ... co_await the answer ...
//     if (self.isNull() || !self->load_.finish(ticket, std::move(answer))) co_return;
//     self->showBody();                                    // load_.value(), or the "Reload" body
//   }
//
// A new state is loading: a screen starts its first load as it is made. A failure keeps the value
// of the last success, and while a reload runs the latest outcome stays readable.

#include <cstdint>
#include <optional>
#include <utility>

namespace engine::store {

// Which start of a LoadState an answer belongs to.
using LoadTicket = std::uint64_t;

template <typename T>
class LoadState {
 public:
  // A load that shows as loading until its answer is applied.
  LoadTicket start() {
    loading_ = true;
    return ++latest_;
  }
  // A load that leaves the state as it is (a refresh in the background); it still makes the
  // answers of earlier tickets stale.
  LoadTicket startQuietly() { return ++latest_; }
  // Whether no load started after `ticket`.
  bool isLatest(LoadTicket ticket) const { return ticket == latest_; }

  // Applies the answer of `ticket`, nullopt for a failure; false, changing nothing, when it is stale.
  bool finish(LoadTicket ticket, std::optional<T> answer) {
    if (!isLatest(ticket)) return false;
    loading_ = false;
    outcome_ = answer ? Outcome::succeeded : Outcome::failed;
    if (answer) value_ = std::move(*answer);
    return true;
  }

  bool loading() const { return loading_; }
  // The latest applied answer was a success / a failure; neither before the first.
  bool succeeded() const { return outcome_ == Outcome::succeeded; }
  bool failed() const { return outcome_ == Outcome::failed; }
  // The value of the latest success (T{} before one); the screen may take it or change it.
  const T& value() const { return value_; }
  T& value() { return value_; }

 private:
  enum class Outcome { none, succeeded, failed };

  LoadTicket latest_ = 0;
  bool loading_ = true;
  Outcome outcome_ = Outcome::none;
  T value_{};
};

}  // namespace engine::store
