#pragma once

// The process-wide handler for errors nobody caught, and the ways to start work under it.
//
// Everything that runs from the Qt event loop (queued calls, slots, coroutine resumptions, reactions)
// is guarded: an exception that nobody caught ends up in the handler instead of crossing the loop,
// and the loop goes on. The application installs a handler that logs "<error> <stack>" at level
// info; without one, the text goes to qCritical.
//
// Dart's console-print hook has no counterpart here: C++ code logs through dorvel::log directly.

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace engine::async {

using UncaughtErrorHandler = std::function<void(std::string_view error, std::string_view stack)>;

// Replaces the handler (an empty function restores the default). Call on the UI loop before
// starting work; the handler may be called from any thread that reports an error.
void setUncaughtErrorHandler(UncaughtErrorHandler handler);

// Hands an error to the handler with the stack of the calling thread at this point.
// A handler that throws is caught here; its failure goes to qCritical.
void reportUncaughtError(std::string_view error);

// Hands a caught exception to the handler: its what() text (or a fixed text for a non-std
// exception) and the stack of the place that caught it.
void reportUncaughtException(std::exception_ptr error);

// The stack of the calling thread, one frame a line.
std::string currentStackTrace();

namespace detail {

// A coroutine that starts at once, is owned by nobody and frees itself when it ends.
struct DetachedCoroutine {
  struct promise_type {
    DetachedCoroutine get_return_object() noexcept { return {}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { reportUncaughtException(std::current_exception()); }
  };
};

template <typename T>
DetachedCoroutine awaitDetached(QCoro::Task<T> task) {
  co_await std::move(task);
}

// The frame keeps `fn` (and what a coroutine lambda captured) alive until its task ends.
template <typename Fn>
DetachedCoroutine callDetached(Fn fn) {
  co_await fn();
}

template <typename T>
struct IsTask : std::false_type {};
template <typename T>
struct IsTask<QCoro::Task<T>> : std::true_type {};

}  // namespace detail

// Lets a started task run to its end without anyone awaiting it; its result is dropped and an
// exception it ends with goes to the uncaught-error handler.
//   engine::async::fireAndForget(listenForLinks());
template <typename T>
void fireAndForget(QCoro::Task<T> task) {
  detail::awaitDetached(std::move(task));
}

// Runs `fn` now; an exception it throws goes to the uncaught-error handler. When `fn` returns a
// QCoro::Task, the task goes on under the same guard, and a copy of `fn` is kept until the task
// ends, so a coroutine lambda may capture what it needs by value. Use it at every place where
// outside code (a Qt slot, a callback of a library) calls ours:
//   connect(button, &QPushButton::clicked, this, [this] { engine::async::guarded([this] { return save(); }); });
template <typename Fn>
void guarded(Fn&& fn) noexcept {
  try {
    if constexpr (detail::IsTask<std::invoke_result_t<Fn&>>::value) {
      detail::callDetached(std::decay_t<Fn>(std::forward<Fn>(fn)));
    } else {
      std::forward<Fn>(fn)();
    }
  } catch (...) {
    reportUncaughtException(std::current_exception());
  }
}

}  // namespace engine::async
