#pragma once

// Private to the main store's actions: the steps every gateway action shares. A call is bounded by
// korvan::gatewayCallBound() and answered as a Wrapper; a failure is logged at level info as the
// action's log text followed by the transport error or by the reply's own code, message and detail.

#include "dorvel/global/store/global_store.h"
#include "dorvel/utils/analytics.h"
#include "dorvel/utils/log.h"
#include "dorvel/utils/wrapper.h"
#include "korvan/src/backend_client.h"

#include <string>
#include <string_view>
#include <utility>

namespace dorvel::main_view::detail {

// Service texts are bounded in the log.
inline constexpr std::size_t kLoggedServiceText = 200;

template <typename Reply>
QCoro::Task<Wrapper<Reply>> bounded(RpcCall<Reply> call) {
  return std::move(call).withTimeout(korvan::gatewayCallBound()).withError();
}

// The analytics event of a changing action, with the id of the user signed in to `global`; not
// waited for.
inline void sendUserEvent(const GlobalStore& global, std::string eventName) {
  GAEvent::custom(std::move(eventName), {{"user_id", global.currentUser().id()}}).send();
}

inline void logTransportError(std::string_view logText, const std::string& error) {
  log(std::string(logText) + escapeForLog(error, kLoggedServiceText));
}

// The reply's success flag, whichever name its schema gives it.
template <typename Reply>
bool succeeded(const Reply& reply) {
  if constexpr (requires { reply.succeed(); }) {
    return reply.succeed();
  } else {
    return reply.success();
  }
}

// "<code>, message=<message>, detail=<detail>" with as many of the three as the reply carries.
template <typename Reply>
std::string refusalFields(const Reply& reply) {
  std::string fields;
  if constexpr (requires { reply.code(); }) fields += escapeForLog(reply.code(), kLoggedServiceText);
  if constexpr (requires { reply.message(); })
    fields += ", message=" + escapeForLog(reply.message(), kLoggedServiceText);
  if constexpr (requires { reply.detail(); }) fields += ", detail=" + escapeForLog(reply.detail(), kLoggedServiceText);
  return fields;
}

// True for a reply that arrived with its success flag set; otherwise logs why and answers false.
template <typename Reply>
bool accepted(std::string_view logText, const Wrapper<Reply>& reply) {
  if (reply.error) {
    logTransportError(logText, *reply.error);
    return false;
  }
  if (!succeeded(*reply.value)) {
    log(std::string(logText) + refusalFields(*reply.value));
    return false;
  }
  return true;
}

}  // namespace dorvel::main_view::detail
