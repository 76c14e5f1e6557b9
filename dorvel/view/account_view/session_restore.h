#pragma once

// Restoring the remembered sign-in at start-up.

#include <QCoro/QCoroTask>

namespace korvan {
class AccountGateway;
}

namespace dorvel {
class GlobalStore;
class SessionScope;
}  // namespace dorvel

namespace dorvel::account {

// Checks the remembered token with `gateway`, fetches the user and shows the main window (both in
// `global`), then opens `session`: the per-user database and the chat stream (the greeting waited
// for within the bound; the chat keeps reconnecting after it). Answers true when the main window is
// showing. `global` and `session` outlive the task.
//
// A token the gateway calls not valid removes the remembered session; a network failure or
// time-out keeps it. A token without a stored user id is no session. When the user fetch fails
// the token is dropped again (the gateway client is rebuilt without it) and false is answered.
QCoro::Task<bool> recoverGlobalState(korvan::AccountGateway& gateway, GlobalStore& global, SessionScope& session);

}  // namespace dorvel::account
