#pragma once

#include <string>
#include <utility>

#include "engine/store/event_stream.h"

namespace dorvel::zyn {

// A value whose listeners get each change as an event: an equal value notifies nobody, and a value
// set and at once set back notifies twice, so a pulse is never lost between two reads. UI loop only.
//
//   subscription_ = saveNotifier().listen([this](bool) { reload(); });   // kept while listening
template <typename T>
class ValueNotifier {
 public:
  ValueNotifier(std::string name, T initial) : value_(std::move(initial)), changes_(std::move(name)) {}
  ValueNotifier(const ValueNotifier&) = delete;
  ValueNotifier& operator=(const ValueNotifier&) = delete;

  const T& value() const { return value_; }

  void setValue(T value) {
    if (value == value_) return;
    value_ = std::move(value);
    // A copy: a listener may set the value again while the others still run.
    const T changed = value_;
    changes_.publish(changed);
  }

  engine::store::EventSubscription listen(typename engine::store::EventStream<T>::Listener listener) {
    return changes_.listen(std::move(listener));
  }

 private:
  T value_;
  engine::store::EventStream<T> changes_;
};

}  // namespace dorvel::zyn
