#pragma once

// Actions: named units of change. Writes inside an action reach the observers together, once, when
// the outermost action ends; reads inside an action are not tracked.
//
//   class GlobalStore {
//     engine::store::ActionController actions_{"_GlobalStore"};
//     void switchTo(Current value) { actions_.run("_GlobalStore.switchTo", [&] { setCurrent(value); }); }
//   };
//
// Asynchronous actions run each synchronous step of a coroutine (the code between two co_awaits)
// as an action of their name, so one step's writes reach the observers when that step suspends or
// ends:
//
//   engine::store::AsyncAction onLogin_{"_AccountStore.onLogin"};
//   QCoro::Task<LoginError> onLogin(Credentials credentials) {
//     return onLogin_.run(signIn(std::move(credentials)));   // signIn returns ActionTask<LoginError>
//   }
//   engine::store::ActionTask<LoginError> signIn(Credentials credentials) {
//     auto reply = co_await backend.signIn(...);   // any awaitable: QCoro tasks, Qt objects, Futures
//     globalStore.setAccessToken(reply.token);     // part of the step after the await
//     co_return LoginError::non;
//   }
//
// An action whose body throws still ends (its writes are delivered) and the exception passes on to
// the caller, for synchronous and asynchronous actions alike.

#include "engine/store/reaction.h"

#include <QCoro/QCoroTask>

#include <coroutine>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace engine::store {

// What endAction needs to undo what startAction did.
struct ActionRunInfo {
  std::string name;
  Reaction* savedTracking = nullptr;
};

class ActionController {
 public:
  // `name` is the store's controller name, e.g. "_GlobalStore".
  explicit ActionController(std::string name) : name_(std::move(name)) {}

  const std::string& name() const { return name_; }

  // Every startAction needs exactly one endAction, innermost first. `actionName` defaults to the
  // controller's name.
  ActionRunInfo startAction(std::string_view actionName = {});
  void endAction(const ActionRunInfo& info);

  // Runs `fn` as the action `actionName` and answers its result.
  template <typename Fn>
  decltype(auto) run(std::string_view actionName, Fn&& fn) {
    struct Ender {
      ActionController& controller;
      ActionRunInfo info;
      ~Ender() { controller.endAction(info); }
    } ender{*this, startAction(actionName)};
    return std::forward<Fn>(fn)();
  }

 private:
  std::string name_;
};

// Runs `fn` as a one-off action named `name`.
template <typename Fn>
decltype(auto) runInAction(std::string_view name, Fn&& fn) {
  ActionController controller{std::string(name)};
  return controller.run(name, std::forward<Fn>(fn));
}

// True while an action (or a lone write's notification) is batching changes.
bool isInBatch();

template <typename T>
class ActionTask;

// A named asynchronous action ("_AccountStore.onLogin").
class AsyncAction {
 public:
  explicit AsyncAction(std::string name) : controller_(std::move(name)) {}

  const std::string& name() const { return controller_.name(); }
  ActionController& controller() { return controller_; }

  // Starts `body` at once and answers a task for its result; every step of the body runs as an
  // action named like this one.
  template <typename T>
  QCoro::Task<T> run(ActionTask<T> body);

  // The same for a callable that makes the body; the callable (and what it captured) lives until
  // the body ends.
  template <typename Fn>
  auto run(Fn makeBody) -> QCoro::Task<typename std::invoke_result_t<Fn&>::value_type> {
    co_return co_await run(makeBody());
  }

 private:
  ActionController controller_;
};

// --- implementation ---

namespace detail {

template <typename A>
decltype(auto) awaiterOf(A&& awaitable) {
  if constexpr (requires { std::forward<A>(awaitable).operator co_await(); }) {
    return std::forward<A>(awaitable).operator co_await();
  } else if constexpr (requires { operator co_await(std::forward<A>(awaitable)); }) {
    return operator co_await(std::forward<A>(awaitable));
  } else {
    return std::forward<A>(awaitable);
  }
}

// Ends the step before the body suspends and starts the next one when it resumes.
template <typename Inner>
class StepAwaiter {
 public:
  using Stored = std::conditional_t<std::is_reference_v<Inner>, std::remove_reference_t<Inner>&, Inner>;

  template <typename A>
  StepAwaiter(A&& awaitable, AsyncAction* action, std::optional<ActionRunInfo>* step)
      : inner_(awaiterOf(std::forward<A>(awaitable))), action_(action), step_(step) {}

  bool await_ready() { return inner_.await_ready(); }

  template <typename Promise>
  auto await_suspend(std::coroutine_handle<Promise> handle) {
    endStep();
    using Result = decltype(inner_.await_suspend(handle));
    if constexpr (std::is_same_v<Result, bool>) {
      const bool suspended = inner_.await_suspend(handle);
      if (!suspended) startStep();
      return suspended;
    } else {
      return inner_.await_suspend(handle);
    }
  }

  decltype(auto) await_resume() {
    if (!*step_) startStep();
    return inner_.await_resume();
  }

 private:
  void endStep() {
    if (*step_) action_->controller().endAction(*std::exchange(*step_, std::nullopt));
  }
  void startStep() { *step_ = action_->controller().startAction(); }

  Stored inner_;
  AsyncAction* action_;
  std::optional<ActionRunInfo>* step_;
};

template <typename T>
using QCoroAwaiterFor = QCoro::detail::awaiter_type_t<std::remove_cvref_t<T>>;

template <typename T>
class ActionTaskPromiseBase {
 public:
  std::suspend_always initial_suspend() noexcept { return {}; }

  auto final_suspend() noexcept {
    struct FinalAwaiter {
      bool await_ready() noexcept { return false; }
      std::coroutine_handle<> await_suspend(std::coroutine_handle<>) noexcept { return continuation; }
      void await_resume() noexcept {}
      std::coroutine_handle<> continuation;
    };
    endStep();
    return FinalAwaiter{continuation_ ? continuation_ : std::noop_coroutine()};
  }

  void unhandled_exception() noexcept { error_ = std::current_exception(); }

  // Qt types that QCoro can await (QTimer*, QNetworkReply*, QFuture ...).
  template <typename A, typename Awaiter = QCoroAwaiterFor<A>>
  auto await_transform(A&& value) {
    return StepAwaiter<Awaiter>(Awaiter{value}, action_, &step_);
  }

  // Everything that is awaitable itself.
  template <typename A>
  requires(!requires { typename QCoroAwaiterFor<A>; }) auto await_transform(A&& awaitable) {
    return StepAwaiter<decltype(awaiterOf(std::forward<A>(awaitable)))>(std::forward<A>(awaitable), action_, &step_);
  }

  void start(AsyncAction* action, std::coroutine_handle<> continuation) {
    action_ = action;
    continuation_ = continuation;
    step_ = action_->controller().startAction();
  }

  void rethrowIfFailed() {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  void endStep() {
    if (step_) action_->controller().endAction(*std::exchange(step_, std::nullopt));
  }

  AsyncAction* action_ = nullptr;
  std::coroutine_handle<> continuation_;
  std::optional<ActionRunInfo> step_;
  std::exception_ptr error_;
};

}  // namespace detail

// The body of an asynchronous action: a coroutine that starts only when AsyncAction::run starts
// it. Its co_awaits accept what QCoro::Task accepts.
template <typename T>
class [[nodiscard]] ActionTask {
 public:
  struct promise_type;
  using value_type = T;

  ActionTask(ActionTask&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  ActionTask& operator=(ActionTask&&) = delete;
  ActionTask(const ActionTask&) = delete;
  ~ActionTask() {
    if (handle_) handle_.destroy();
  }

 private:
  friend class AsyncAction;
  explicit ActionTask(std::coroutine_handle<promise_type> handle) : handle_(handle) {}

  struct Awaiter {
    bool await_ready() noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> caller) {
      handle.promise().start(action, caller);
      return handle;
    }
    T await_resume() {
      handle.promise().rethrowIfFailed();
      if constexpr (!std::is_void_v<T>) return std::move(*handle.promise().value);
    }
    std::coroutine_handle<promise_type> handle;
    AsyncAction* action;
  };

  Awaiter startIn(AsyncAction* action) { return Awaiter{handle_, action}; }

  std::coroutine_handle<promise_type> handle_;
};

template <typename T>
struct ActionTask<T>::promise_type : detail::ActionTaskPromiseBase<T> {
  ActionTask get_return_object() { return ActionTask(std::coroutine_handle<promise_type>::from_promise(*this)); }
  template <typename U>
  void return_value(U&& result) {
    value.emplace(std::forward<U>(result));
  }
  std::optional<T> value;
};

template <>
struct ActionTask<void>::promise_type : detail::ActionTaskPromiseBase<void> {
  ActionTask get_return_object() { return ActionTask(std::coroutine_handle<promise_type>::from_promise(*this)); }
  void return_void() {}
};

template <typename T>
QCoro::Task<T> AsyncAction::run(ActionTask<T> body) {
  co_return co_await body.startIn(this);
}

}  // namespace engine::store
