#pragma once

// What a signed-in user has open besides the gateway token: the per-user database and the chat
// stream, in the application object's session scope (AppServices::userSession). Sign-in and
// session restore open it here; logout and a failed sign-in close the scope.

#include "dorvel/global/session/session_scope.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <string>

namespace dorvel::account {

// How long the chat service's greeting is waited for; VELLIX_CHAT_GREETING_TIMEOUT_MS.
std::chrono::milliseconds greetingBound();

// Opens `session` for the user (the per-user database), then its chat stream, and answers ok once
// the chat service has greeted within greetingBound(). Otherwise it logs the failure and answers
// its cause: "per-user database failed" (the database's own error, which names local folders, is
// only logged) or "no greeting" when the greeting did not come in time (what was opened stays open:
// the caller closes it). `session` outlives the task.
QCoro::Task<SessionOpened> openUserSession(SessionScope& session, std::string userId, std::string accessToken);

}  // namespace dorvel::account
