#include "dorvel/view/account_view/user_session.h"

#include "dorvel/persistence/database.h"
#include "dorvel/utils/log.h"
#include "dorvel/utils/settings.h"
#include "engine/async/async.h"
#include "murmel/src/client/murmel_client.h"

#include <QTimer>

namespace dorvel::account {

namespace {

QCoro::Task<void> awaitGreeting(engine::async::Completer<bool> outcome, std::string userId, std::string accessToken) {
  const bool greeted = co_await murmel::murmelClient().initializeMurmel(std::move(userId), std::move(accessToken));
  outcome.complete(greeted);
}

}  // namespace

std::chrono::milliseconds greetingBound() {
  return settings::duration("VELLIX_CHAT_GREETING_TIMEOUT_MS", std::chrono::seconds(15));
}

QCoro::Task<bool> openUserSession(std::string userId, std::string accessToken) {
  const box::DatabaseResult database = co_await box::initializeIndividualDatabase(userId);
  if (!database.ok) {
    log("open user database failed: code=" + escapeForLog(database.error), LogLevel::error);
    co_return false;
  }
  // Whichever comes first: the greeting (or the stream's end), or the bound.
  engine::async::Completer<bool> outcome;
  auto greeted = outcome.future();
  engine::async::fireAndForget(awaitGreeting(outcome, std::move(userId), std::move(accessToken)));
  QTimer::singleShot(greetingBound(), [outcome]() mutable { outcome.complete(false); });
  const bool ready = co_await greeted;
  if (!ready) log("chat connection failed: code=no greeting", LogLevel::error);
  co_return ready;
}

void closeUserSession() {
  murmel::murmelClient().closeStream();
  box::closeIndividualDatabase();
}

}  // namespace dorvel::account
