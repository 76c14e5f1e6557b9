/*
 * Carries a gRPC call's result from the completion callback to the awaiting coroutine.
 * `completing` puts the status on the heap and hands it to the completer, `throwUnlessOk` turns a
 * missing or failed outcome into an exception on resumption, and `errorTextFor` makes the text
 * that `wrapErrors` puts into a `Wrapper`.
 */
#include "dorvel/utils/wrapper.h"

#include <grpcpp/client_context.h>
#include <grpcpp/support/status.h>

namespace dorvel {

namespace {

const char* codeName(grpc::StatusCode code) {
  switch (code) {
    case grpc::StatusCode::OK: return "OK";
    case grpc::StatusCode::CANCELLED: return "CANCELLED";
    case grpc::StatusCode::UNKNOWN: return "UNKNOWN";
    case grpc::StatusCode::INVALID_ARGUMENT: return "INVALID_ARGUMENT";
    case grpc::StatusCode::DEADLINE_EXCEEDED: return "DEADLINE_EXCEEDED";
    case grpc::StatusCode::NOT_FOUND: return "NOT_FOUND";
    case grpc::StatusCode::ALREADY_EXISTS: return "ALREADY_EXISTS";
    case grpc::StatusCode::PERMISSION_DENIED: return "PERMISSION_DENIED";
    case grpc::StatusCode::UNAUTHENTICATED: return "UNAUTHENTICATED";
    case grpc::StatusCode::RESOURCE_EXHAUSTED: return "RESOURCE_EXHAUSTED";
    case grpc::StatusCode::FAILED_PRECONDITION: return "FAILED_PRECONDITION";
    case grpc::StatusCode::ABORTED: return "ABORTED";
    case grpc::StatusCode::OUT_OF_RANGE: return "OUT_OF_RANGE";
    case grpc::StatusCode::UNIMPLEMENTED: return "UNIMPLEMENTED";
    case grpc::StatusCode::INTERNAL: return "INTERNAL";
    case grpc::StatusCode::UNAVAILABLE: return "UNAVAILABLE";
    case grpc::StatusCode::DATA_LOSS: return "DATA_LOSS";
    default: return "UNKNOWN_STATUS";
  }
}

}  // namespace

// `status` must not be null. The base is initialised before `status_`, so the code is read before
// the pointer is moved away. `what()` holds only the code's name; the service's message stays in
// `status()`.
RpcFailure::RpcFailure(std::shared_ptr<const grpc::Status> status)
    : std::runtime_error(codeName(status->error_code())), status_(std::move(status)) {}

TimeoutFailure::TimeoutFailure() : std::runtime_error(kTimeoutError) {}

std::string errorTextFor(const grpc::Status& status) {
  if (status.error_code() == grpc::StatusCode::UNKNOWN || status.error_code() == grpc::StatusCode::UNAVAILABLE) {
    return kNetworkError;
  }
  // NOT_FOUND with the message "no user" gives "no user", and without a message "NOT_FOUND".
  if (!status.error_message().empty()) return status.error_message();
  return codeName(status.error_code());
}

namespace detail {

std::shared_ptr<grpc::ClientContext> newClientContext() { return std::make_shared<grpc::ClientContext>(); }

void cancel(grpc::ClientContext& context) { context.TryCancel(); }

std::function<void(grpc::Status)> completing(std::shared_ptr<void> call,
                                             engine::async::Completer<RpcOutcome> finished) {
  // `call` is captured only to keep the context, request and reply alive while gRPC holds this
  // callback.
  return [call = std::move(call), finished = std::move(finished)](grpc::Status status) {
    finished.complete(std::make_shared<const grpc::Status>(std::move(status)));
  };
}

void throwUnlessOk(const RpcOutcome& outcome) {
  // Null has to be tested first, as the next check dereferences the outcome.
  if (!outcome) throw TimeoutFailure();
  if (!outcome->ok()) throw RpcFailure(outcome);
}

}  // namespace detail

}  // namespace dorvel
