#pragma once

#include <QCoro/QCoroTask>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "engine/async/completer.h"

// Screens include this header; gRPC's own headers stay in the clients' sources (wrapper.cpp and the
// files that build calls), so only the two types a call is built from are named here.
namespace grpc {
class ClientContext;
class Status;
}  // namespace grpc

// The outcome of a remote call as a plain value, and the pending gRPC reply the gateway client
// hands out. Typical use, inside a QCoro::Task on the UI loop:
//
//   dorvel::Wrapper<GetUserReply> result = co_await client.getUser(request).withTimeout(10s).withError();
//   if (result.error) { ... "__network__error__", "__timeout__" or the service's message ... }
//   else { use *result.value; }
namespace dorvel {

// Either `value` (success) or `error` (a failure the wrapper recognises); read `value` only when
// `error` is absent.
template <typename T>
struct Wrapper {
  std::optional<T> value;
  std::optional<std::string> error;
};

inline constexpr char kNetworkError[] = "__network__error__";
inline constexpr char kTimeoutError[] = "__timeout__";

// A gRPC call that ended with a status other than OK.
class RpcFailure : public std::runtime_error {
 public:
  explicit RpcFailure(std::shared_ptr<const grpc::Status> status);
  const grpc::Status& status() const noexcept { return *status_; }

 private:
  std::shared_ptr<const grpc::Status> status_;
};

// The bound given to withTimeout expired before the reply arrived.
class TimeoutFailure : public std::runtime_error {
 public:
  TimeoutFailure();
};

// The `error` text for a failed status: UNKNOWN and UNAVAILABLE give kNetworkError, any other code
// the status message, or the code's name ("PERMISSION_DENIED") when the message is empty.
std::string errorTextFor(const grpc::Status& status);

template <typename Reply>
class TimeoutWrappedFuture;

namespace detail {

// A call's status once it ended; null when the bound expired first.
using RpcOutcome = std::shared_ptr<const grpc::Status>;

// The parts of a call that need gRPC's own headers (wrapper.cpp).
std::shared_ptr<grpc::ClientContext> newClientContext();
void cancel(grpc::ClientContext& context);
// The completion gRPC calls with the status; completes `finished` and keeps `call` alive until then.
std::function<void(grpc::Status)> completing(std::shared_ptr<void> call, engine::async::Completer<RpcOutcome> finished);
// Throws TimeoutFailure for a call whose bound expired, RpcFailure for a status other than OK.
void throwUnlessOk(const RpcOutcome& outcome);

// Shared by the caller and gRPC's completion callback, so the context, request and reply outlive
// a call whose awaiter gave up on it (time-out). `finished` holds the call's outcome; whichever of
// the status and the time-out comes first wins.
template <typename Reply>
struct RpcState {
  std::shared_ptr<grpc::ClientContext> context = newClientContext();
  Reply reply;
  std::function<void(RpcState&, std::function<void(grpc::Status)>)> start;
  engine::async::Completer<RpcOutcome> finished;
};

}  // namespace detail

// A unary gRPC call, not started until withTimeout. The gateway client builds one per method:
//
//   return dorvel::RpcCall<GetUserReply>(std::move(request),
//       [stub = stub_](grpc::ClientContext* context, const GetUserRequest* request, GetUserReply* reply,
//                      std::function<void(grpc::Status)> done) {
//         stub->async()->GetUser(context, request, reply, std::move(done));
//       });
//
// `start` may also set metadata on the context before starting the call.
template <typename Reply>
class [[nodiscard]] RpcCall {
 public:
  template <typename Request, typename Start>
  RpcCall(Request request, Start start) : state_(std::make_shared<detail::RpcState<Reply>>()) {
    state_->start = [request = std::move(request), start = std::move(start)](
                        detail::RpcState<Reply>& state, std::function<void(grpc::Status)> done) mutable {
      start(state.context.get(), &request, &state.reply, std::move(done));
    };
  }

  // Starts the call; when `bound` expires before the reply, the call is cancelled at the server
  // and the result fails with TimeoutFailure. Call on the UI loop.
  TimeoutWrappedFuture<Reply> withTimeout(std::chrono::milliseconds bound) && {
    auto state = std::move(state_);
    // gRPC completes on its own thread; a completion after the time-out is discarded.
    state->start(*state, detail::completing(state, state->finished));
    QTimer::singleShot(bound, [weak = std::weak_ptr<detail::RpcState<Reply>>(state)] {
      auto state = weak.lock();
      if (state && state->finished.complete(nullptr)) detail::cancel(*state->context);
    });
    return TimeoutWrappedFuture<Reply>(std::move(state));
  }

 private:
  std::shared_ptr<detail::RpcState<Reply>> state_;
};

// Awaitable (once): gives the reply, or throws RpcFailure / TimeoutFailure inside the coroutine.
template <typename Reply>
class [[nodiscard]] TimeoutWrappedFuture {
 public:
  explicit TimeoutWrappedFuture(std::shared_ptr<detail::RpcState<Reply>> state)
      : state_(std::move(state)), finished_(state_->finished.future()) {}

  bool await_ready() const { return finished_.await_ready(); }
  bool await_suspend(std::coroutine_handle<> awaiting) { return finished_.await_suspend(awaiting); }
  Reply await_resume() {
    detail::throwUnlessOk(finished_.await_resume());
    return std::move(state_->reply);
  }

  // The outcome as a Wrapper (see errorTextFor); failures of other kinds pass through.
  QCoro::Task<Wrapper<Reply>> withError() &&;

 private:
  std::shared_ptr<detail::RpcState<Reply>> state_;
  engine::async::Future<detail::RpcOutcome> finished_;
};

namespace detail {

template <typename T, typename Awaitable>
QCoro::Task<Wrapper<T>> wrapErrors(Awaitable awaitable) {
  // The value is awaited into a variable of its own: g++ 12 mishandles co_await inside a braced
  // initialiser.
  std::optional<T> value;
  try {
    value.emplace(co_await std::move(awaitable));
  } catch (const RpcFailure& failure) {
    co_return Wrapper<T>{std::nullopt, errorTextFor(failure.status())};
  } catch (const TimeoutFailure&) {
    co_return Wrapper<T>{std::nullopt, kTimeoutError};
  }
  co_return Wrapper<T>{std::move(value), std::nullopt};
}

}  // namespace detail

// Any asynchronous result as a Wrapper: RpcFailure and TimeoutFailure become `error`; any other
// failure makes the returned task fail with it.
template <typename T>
QCoro::Task<Wrapper<T>> withError(QCoro::Task<T> task) {
  return detail::wrapErrors<T>(std::move(task));
}

template <typename Reply>
QCoro::Task<Wrapper<Reply>> TimeoutWrappedFuture<Reply>::withError() && {
  return detail::wrapErrors<Reply>(std::move(*this));
}

}  // namespace dorvel
