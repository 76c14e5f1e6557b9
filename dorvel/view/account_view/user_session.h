#pragma once

// What a signed-in user has open besides the gateway token: the per-user database and the chat
// stream. Sign-in and session restore open it; logout and a failed sign-in close it.

#include "dorvel/global/session/session_scope.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <string>

namespace dorvel::account {

// The signed-in user's session scope (per-user database, chat stream, generation): the application
// object's (AppServices::userSession).
SessionScope& userSession();

// How long the chat service's greeting is waited for; VELLIX_CHAT_GREETING_TIMEOUT_MS.
std::chrono::milliseconds greetingBound();

// Opens the user's session scope (the per-user database), then its chat stream, and answers ok once
// the chat service has greeted within greetingBound(). Otherwise it logs the failure and answers
// its cause: "per-user database failed" (the database's own error, which names local folders, is
// only logged) or "no greeting" when the greeting did not come in time (what was opened stays open:
// the caller closes it).
QCoro::Task<SessionOpened> openUserSession(std::string userId, std::string accessToken);

// Closes the session scope: the chat stream and the per-user database are closed when it returns,
// and work still pending for the user drops its results.
void closeUserSession();

}  // namespace dorvel::account
