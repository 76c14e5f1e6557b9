#pragma once

// Dispatch of the game launcher's bridge calls to a table of handlers, on the UI loop.
//
//   dorvel::zyn::BridgeMethods methods;
//   methods["zyn_current_user_id"] = [](const nlohmann::json&, dorvel::zyn::BridgeResponder responder) {
//     responder.reply(currentUserId());                    // answer now…
//   };
//   methods["zyn_text_chat_post_message"] = [](const nlohmann::json& arguments, BridgeResponder responder) {
//     dorvel::zyn::answerLater(postMessage(arguments, responder), responder);  // …or later
//   };
//
// A handler that never answers sends no reply. A call that cannot be served is answered with the
// error reply {"error":"<why>"} and logged: a name without a handler, a handler that calls `fail`,
// and one that throws, synchronously or in its task; no exception leaves a handler.

#include <QCoro/QCoroTask>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "dorvel/utils/zyn/packet.h"

namespace dorvel::zyn {

class BridgeResponder;

// `arguments` is the call's array of positional arguments (empty when the call sent null).
using BridgeHandler = std::function<void(const nlohmann::json& arguments, BridgeResponder responder)>;
// Call name to handler; names are matched exactly.
using BridgeMethods = std::map<std::string, BridgeHandler, std::less<>>;

// Answers one call at most once; copies share the call. UI loop only.
class BridgeResponder {
 public:
  BridgeResponder(int32_t callId, std::string callName);

  // Sends the reply, JSON null included.
  void reply(const nlohmann::ordered_json& content) const;
  // Sends the error reply with `error` and logs it.
  void fail(std::string_view error) const;

  int32_t callId() const { return state_->callId; }
  bool answered() const { return state_->answered; }

 private:
  struct State {
    int32_t callId;
    std::string callName;
    bool answered = false;
  };
  std::shared_ptr<State> state_;
};

// Answers a frame that is a call (type 1) but none the bridge can read (a name that is no text,
// arguments that are no list) with the error reply; any other frame gets nothing.
void refuseUnreadableCall(const void* bytes, std::size_t length);

// Runs an asynchronous handler's task to its end: a failure it ends with fails the call, and a task
// that ends without answering is answered null.
void answerLater(QCoro::Task<void> task, BridgeResponder responder);

// Runs the call's handler (a call without one gets the error reply), and has a line with the call's
// id and name written to standard output off the call's path (shortly after, by a writer thread).
void dispatchLauncherCall(const BridgeMethods& methods, const LauncherCall& call);

}  // namespace dorvel::zyn
