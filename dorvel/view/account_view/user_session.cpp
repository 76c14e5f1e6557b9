/*
 * Opens a user's database and then the chat, and puts a time limit on the chat's greeting: one
 * completer is shared by the connecting coroutine and a timer, and whichever completes it first
 * decides the answer.
 */
#include "dorvel/view/account_view/user_session.h"

#include "dorvel/global/session/session_scope.h"
#include "dorvel/utils/log.h"
#include "dorvel/utils/settings.h"
#include "engine/async/async.h"

#include <QTimer>

namespace dorvel::account {

namespace {

// Keeps running after the bound has passed, so `session` must outlive this coroutine too, not only
// openUserSession.
QCoro::Task<void> awaitGreeting(SessionScope& session, engine::async::Completer<bool> outcome,
                                std::string accessToken) {
  const bool greeted = co_await session.connectChat(std::move(accessToken));
  outcome.complete(greeted);
}

}  // namespace

std::chrono::milliseconds greetingBound() {
  return settings::duration("VELLIX_CHAT_GREETING_TIMEOUT_MS", std::chrono::seconds(15));
}

QCoro::Task<SessionOpened> openUserSession(SessionScope& session, std::string userId, std::string accessToken) {
  const SessionOpened opened = co_await session.open(std::move(userId));
  if (!opened.ok) {
    log("open user session failed: code=" + escapeForLog(opened.error), LogLevel::error);
    // The database's own text names local folders: it stays in the log.
    co_return SessionOpened{false, "per-user database failed"};
  }
  // Whichever comes first: the greeting (or the stream's end), or the bound.
  engine::async::Completer<bool> outcome;
  auto greeted = outcome.future();
  engine::async::fireAndForget(awaitGreeting(session, outcome, std::move(accessToken)));
  // Nothing cancels the timer when the greeting wins: its later false reaches a completer that
  // already has its value and must change nothing.
  QTimer::singleShot(greetingBound(), [outcome]() mutable { outcome.complete(false); });
  if (co_await greeted) co_return SessionOpened{true, {}};
  log("chat connection failed: code=no greeting", LogLevel::error);
  co_return SessionOpened{false, "no greeting"};
}

}  // namespace dorvel::account
