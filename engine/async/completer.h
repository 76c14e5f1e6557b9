#pragma once

// Turning a completion that arrives on another thread into something a coroutine on the UI loop
// awaits.
//
//   engine::async::Completer<Result> completer;
//   std::thread([completer] { completer.complete(doBlockingWork()); }).detach();
//   Result result = co_await completer.future();   // resumes on the UI loop
//
// Other awaits on the UI loop come from QCoro: `co_await QCoro::sleepFor(500ms)` and
// `co_await qCoro(timer).waitForTimeout()` (<QCoro/QCoroTimer>), and `co_await QtConcurrent::run(fn)`
// (<QCoro/QCoroFuture>) for work on the thread pool.

#include "engine/async/ui_loop.h"

#include <coroutine>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace engine::async {

// Thrown from `co_await future` when every Completer of it was destroyed without completing it.
class BrokenPromise : public std::logic_error {
 public:
  BrokenPromise() : std::logic_error("The completer was destroyed without completing its future") {}
};

namespace detail {

struct Empty {};

template <typename T>
class CompletionState {
 public:
  using Stored = std::conditional_t<std::is_void_v<T>, Empty, T>;

  // Answers false when the state already had its outcome.
  bool settle(std::optional<Stored> value, std::exception_ptr error) {
    std::coroutine_handle<> waiter;
    {
      std::lock_guard lock(mutex_);
      if (settled_) return false;
      settled_ = true;
      value_ = std::move(value);
      error_ = std::move(error);
      waiter = std::exchange(waiter_, nullptr);
    }
    if (waiter) resumeOnUiLoop(waiter);
    return true;
  }

  bool isSettled() const {
    std::lock_guard lock(mutex_);
    return settled_;
  }

  // Answers false when the outcome is already there and the caller should not suspend.
  bool setWaiter(std::coroutine_handle<> waiter) {
    std::lock_guard lock(mutex_);
    if (settled_) return false;
    waiter_ = waiter;
    return true;
  }

  Stored take() {
    std::lock_guard lock(mutex_);
    if (error_) std::rethrow_exception(error_);
    return std::move(*value_);
  }

 private:
  static void resumeOnUiLoop(std::coroutine_handle<> waiter) {
    engine::postToUiLoop([waiter] { waiter.resume(); });
  }

  mutable std::mutex mutex_;
  bool settled_ = false;
  std::optional<Stored> value_;
  std::exception_ptr error_;
  std::coroutine_handle<> waiter_;
};

// Breaks the state when the last Completer copy goes away unfinished.
template <typename T>
struct CompleterToken {
  explicit CompleterToken(std::shared_ptr<CompletionState<T>> state) : state(std::move(state)) {}
  ~CompleterToken() { state->settle(std::nullopt, std::make_exception_ptr(BrokenPromise())); }
  CompleterToken(const CompleterToken&) = delete;
  CompleterToken& operator=(const CompleterToken&) = delete;
  std::shared_ptr<CompletionState<T>> state;
};

}  // namespace detail

// The awaiting side: `co_await future` on the UI loop gives the value (or throws BrokenPromise).
// The coroutine is always resumed on the UI loop at a later turn, never inside complete().
// One coroutine awaits a future, once.
template <typename T>
class Future {
 public:
  explicit Future(std::shared_ptr<detail::CompletionState<T>> state) : state_(std::move(state)) {}

  bool isReady() const { return state_->isSettled(); }

  bool await_ready() const { return state_->isSettled(); }
  bool await_suspend(std::coroutine_handle<> waiter) { return state_->setWaiter(waiter); }
  T await_resume() {
    if constexpr (std::is_void_v<T>) {
      state_->take();
    } else {
      return state_->take();
    }
  }

 private:
  std::shared_ptr<detail::CompletionState<T>> state_;
};

// The completing side; copies share one future. complete() may be called from any thread; the
// first outcome counts and later calls answer false.
template <typename T>
class Completer {
 public:
  Completer() : token_(std::make_shared<detail::CompleterToken<T>>(std::make_shared<detail::CompletionState<T>>())) {}

  template <typename U = T>
  requires(!std::is_void_v<U>) bool complete(U value) const {
    return token_->state->settle(std::optional<typename detail::CompletionState<T>::Stored>(std::move(value)), {});
  }

  template <typename U = T>
  requires std::is_void_v<U>
  bool complete() const { return token_->state->settle(detail::Empty{}, {}); }

  Future<T> future() const { return Future<T>(token_->state); }

 private:
  std::shared_ptr<detail::CompleterToken<T>> token_;
};

}  // namespace engine::async
