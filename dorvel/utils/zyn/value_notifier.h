#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

namespace dorvel::zyn {

// An observable value whose listeners run when it changes (an equal value notifies nobody).
// UI loop only.
template <typename T>
class ValueNotifier {
 public:
  using Listener = std::function<void()>;
  using ListenerId = std::uint64_t;

  explicit ValueNotifier(T initial) : value_(std::move(initial)) {}
  ValueNotifier(const ValueNotifier&) = delete;
  ValueNotifier& operator=(const ValueNotifier&) = delete;

  const T& value() const { return value_; }

  void setValue(T value) {
    if (value == value_) return;
    value_ = std::move(value);
    // A listener may remove itself (or others) while it runs.
    auto listeners = listeners_;
    for (auto& [id, listener] : listeners) {
      if (listeners_.contains(id)) listener();
    }
  }

  ListenerId addListener(Listener listener) {
    listeners_.emplace(++lastId_, std::move(listener));
    return lastId_;
  }
  void removeListener(ListenerId id) { listeners_.erase(id); }

 private:
  T value_;
  ListenerId lastId_ = 0;
  std::map<ListenerId, Listener> listeners_;
};

}  // namespace dorvel::zyn
