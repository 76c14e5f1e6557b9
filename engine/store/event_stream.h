#pragma once

// One-off events of a store: a toast to show, a navigation request, a studio notice. State belongs
// in an Observable; an event has no current value, so nothing is flipped to signal it and a late
// listener never sees an old one.
//
//   class MainPageStore {
//    public:
//     engine::store::EventStream<std::string>& toasts() { return toasts_; }
//    private:
//     engine::store::EventStream<std::string> toasts_{"_MainPageStore.toasts"};
//   };
//
//   // The screen keeps the subscription for as long as it listens:
//   subscription_ = store.toasts().listen([this](const std::string& text) { showToast(text); });
//
// Each event reaches every listener present when it starts, once, synchronously, in the order they
// started listening. A listener may cancel subscriptions or start new ones while it runs; new ones
// get the next event. An exception from a listener goes to the uncaught-error handler and the other
// listeners still run. UI loop only: publishing elsewhere throws std::logic_error.

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace engine::store {

namespace detail {

class ListenerTableBase {
 public:
  virtual ~ListenerTableBase() = default;
  virtual void remove(std::uint64_t id) = 0;
};

// Throws std::logic_error off the UI loop (while an application object exists).
void ensureEventOnUiLoop(const std::string& streamName);
void reportListenerFailure(const std::string& streamName, std::exception_ptr error);

}  // namespace detail

// One listener's registration; cancelled when destroyed. Outliving its stream is harmless.
class [[nodiscard]] EventSubscription {
 public:
  EventSubscription() = default;
  EventSubscription(std::weak_ptr<detail::ListenerTableBase> table, std::uint64_t id)
      : table_(std::move(table)), id_(id) {}
  EventSubscription(EventSubscription&& other) noexcept
      : table_(std::exchange(other.table_, {})), id_(std::exchange(other.id_, 0)) {}
  EventSubscription& operator=(EventSubscription&& other) noexcept {
    if (this != &other) {
      cancel();
      table_ = std::exchange(other.table_, {});
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  EventSubscription(const EventSubscription&) = delete;
  EventSubscription& operator=(const EventSubscription&) = delete;
  ~EventSubscription() { cancel(); }

  void cancel() {
    if (auto table = table_.lock()) table->remove(id_);
    table_.reset();
  }

 private:
  std::weak_ptr<detail::ListenerTableBase> table_;
  std::uint64_t id_ = 0;
};

// A typed stream of events; `EventStream<>` carries events without data.
template <typename... Args>
class EventStream {
 public:
  using Listener = std::function<void(const Args&...)>;

  // `name` is the store's name for the stream, e.g. "_MainPageStore.toasts".
  explicit EventStream(std::string name) : table_(std::make_shared<Table>()) { table_->name = std::move(name); }
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  EventSubscription listen(Listener listener) {
    const auto id = ++table_->lastId;
    table_->listeners.emplace(id, std::move(listener));
    return EventSubscription(table_, id);
  }

  void publish(const Args&... args) {
    detail::ensureEventOnUiLoop(table_->name);
    // The table may change (and this stream even go away) while the listeners run.
    const auto table = table_;
    std::vector<std::uint64_t> ids;
    ids.reserve(table->listeners.size());
    for (const auto& entry : table->listeners) ids.push_back(entry.first);
    for (const auto id : ids) {
      const auto it = table->listeners.find(id);
      if (it == table->listeners.end()) continue;
      const Listener listener = it->second;
      try {
        listener(args...);
      } catch (...) {
        detail::reportListenerFailure(table->name, std::current_exception());
      }
    }
  }

  const std::string& name() const { return table_->name; }
  bool hasListeners() const { return !table_->listeners.empty(); }

 private:
  struct Table : detail::ListenerTableBase {
    void remove(std::uint64_t id) override { listeners.erase(id); }
    std::string name;
    std::map<std::uint64_t, Listener> listeners;
    std::uint64_t lastId = 0;
  };

  std::shared_ptr<Table> table_;
};

}  // namespace engine::store
