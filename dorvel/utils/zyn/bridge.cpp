#include "dorvel/utils/zyn/bridge.h"

#include <cstdio>
#include <exception>

#include "dorvel/utils/log.h"
#include "dorvel/utils/zyn/pushes.h"
#include "engine/async/uncaught_error.h"

namespace dorvel::zyn {

BridgeResponder::BridgeResponder(int32_t callId, std::string callName)
    : state_(std::make_shared<State>(State{callId, std::move(callName)})) {}

void BridgeResponder::reply(const nlohmann::ordered_json& content) const {
  if (state_->answered) return;
  state_->answered = true;
  sendReply(state_->callId, content);
}

void BridgeResponder::fail(std::string_view error) const {
  if (state_->answered) return;
  state_->answered = true;
  engine::async::reportUncaughtError("Bridge call " + escapeForLog(state_->callName) +
                                     " failed: " + std::string(error));
}

void dispatchLauncherCall(const BridgeMethods& methods, const LauncherCall& call) {
  // Only the id and the name: arguments carry chat texts and user ids.
  std::string line = "id=" + std::to_string(call.id) + ", name=" + escapeForLog(call.name) + "\n";
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);

  auto handler = methods.find(call.name);
  if (handler == methods.end()) return;
  BridgeResponder responder(call.id, call.name);
  try {
    handler->second(call.arguments, responder);
  } catch (...) {
    // No reply may follow a failure.
    responder.state_->answered = true;
    engine::async::reportUncaughtException(std::current_exception());
  }
}

}  // namespace dorvel::zyn
