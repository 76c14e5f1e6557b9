#pragma once

// What a signed-in user has open besides the gateway token: the per-user database and the chat
// stream. Sign-in and session restore open it; logout and a failed sign-in close it.

#include <QCoro/QCoroTask>

#include <chrono>
#include <string>

namespace dorvel::account {

// How long the chat service's greeting is waited for; VELLIX_CHAT_GREETING_TIMEOUT_MS.
std::chrono::milliseconds greetingBound();

// Opens the per-user database, then the chat stream, and answers true once the chat service has
// greeted within greetingBound(); false when either failed or the greeting did not come in time
// (what was opened stays open: the caller closes it).
QCoro::Task<bool> openUserSession(std::string userId, std::string accessToken);

// Closes the chat stream and then the per-user database; both are closed when it returns.
void closeUserSession();

}  // namespace dorvel::account
