#pragma once

// Reactions: code that re-runs when the observables it read change.
//
//   auto disposer = engine::store::autorun([&] { label->setText(toText(globalStore.current())); });
//   auto disposer = engine::store::reaction<Current>([&] { return globalStore.current(); },
//                                                    [&](const Current& current) { ... });
//
// The dependencies are recorded anew at every run: an observable that a run no longer reads stops
// re-running it. Reactions run synchronously when the outermost action (or a lone write) ends;
// a reaction whose runs keep invalidating reactions is stopped after 100 rounds with an error
// reported to the uncaught-error handler. An exception thrown by a reaction goes to that handler too.

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace engine::store {

class Atom;

// The tracking machine under autorun, reaction and the observer views. `onInvalidate` is called
// (once per change batch) when an observable read by the last `track` run changed; it normally
// calls `track` again, now or later.
class Reaction {
 public:
  Reaction(std::string name, std::function<void()> onInvalidate);
  ~Reaction();
  Reaction(const Reaction&) = delete;
  Reaction& operator=(const Reaction&) = delete;

  const std::string& name() const { return name_; }

  // Runs `fn`, recording the observables it reads as the new dependencies. An exception from `fn`
  // is reported to the uncaught-error handler; the reads made until then stay recorded.
  void track(const std::function<void()>& fn);

  // Stops observing; `onInvalidate` is never called again. A reaction may be disposed (or destroyed)
  // from its own `onInvalidate`, but not destroyed from inside `track`.
  void dispose();
  bool isDisposed() const { return disposed_; }

  // How many observables the last run read (for diagnostics and tests).
  std::size_t dependencyCount() const { return dependencies_.size(); }

 private:
  friend class Atom;
  friend struct ReactionScheduler;

  void markStale();
  void runInvalidation();
  void bindDependencies();
  void unsubscribeAll();

  std::string name_;
  std::shared_ptr<std::function<void()>> onInvalidate_;
  std::vector<Atom*> dependencies_;
  std::vector<Atom*> newDependencies_;
  std::uint64_t runId_ = 0;
  bool stale_ = false;
  bool disposed_ = false;
  bool tracking_ = false;
};

// Owns a reaction; disposing it (by call or by destruction) stops the reaction. Keep it for as long
// as the reaction should live.
class [[nodiscard]] ReactionDisposer {
 public:
  ReactionDisposer() = default;
  explicit ReactionDisposer(std::unique_ptr<Reaction> reaction) : reaction_(std::move(reaction)) {}

  void operator()() { reaction_.reset(); }
  bool isActive() const { return reaction_ != nullptr; }
  Reaction* reaction() const { return reaction_.get(); }

 private:
  std::unique_ptr<Reaction> reaction_;
};

// Runs `fn` now and again after every change of what it read.
ReactionDisposer autorun(std::function<void()> fn, std::string name = "Autorun");

// Runs `track` now and after every change of what it read; calls `effect` (untracked) with the
// tracked value when it differs from the previous one (values without == always count as
// different). `effect` does not run for the first value.
template <typename T>
ReactionDisposer reaction(std::function<T()> track, std::function<void(const T&)> effect,
                          std::string name = "Reaction");

// Runs `fn` without registering its reads with the reaction that is tracking right now.
void untracked(const std::function<void()>& fn);

// --- implementation ---

namespace detail {

// Reads inside `fn` are not tracked (effects of reactions, action bodies).
class UntrackedScope {
 public:
  UntrackedScope();
  ~UntrackedScope();
  UntrackedScope(const UntrackedScope&) = delete;
  UntrackedScope& operator=(const UntrackedScope&) = delete;

 private:
  Reaction* saved_;
};

}  // namespace detail

template <typename T>
ReactionDisposer reaction(std::function<T()> track, std::function<void(const T&)> effect, std::string name) {
  struct State {
    std::function<T()> track;
    std::function<void(const T&)> effect;
    std::optional<T> last;
  };
  auto state = std::make_shared<State>(State{std::move(track), std::move(effect), std::nullopt});
  // The callback needs the reaction that owns it; the cell is filled right after construction.
  auto self = std::make_shared<Reaction*>(nullptr);
  auto run = [state, self](bool first) {
    std::optional<T> value;
    (*self)->track([&] { value.emplace(state->track()); });
    if (!value) return;  // the tracking function failed (already reported)
    bool changed = true;
    if constexpr (std::equality_comparable<T>) {
      changed = !state->last || !(*state->last == *value);
    }
    state->last = std::move(value);
    if (first || !changed) return;
    detail::UntrackedScope scope;
    state->effect(*state->last);
  };
  auto owned = std::make_unique<Reaction>(std::move(name), [run] { run(false); });
  *self = owned.get();
  run(true);
  return ReactionDisposer(std::move(owned));
}

}  // namespace engine::store
