#include "dorvel/view/account_view/session_worker.h"

#include "dorvel/session/session_store.h"

#include <QCoro/QCoroFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace dorvel::account {

namespace {

// One thread: the calls run in the order they were made.
QThreadPool& sessionThread() {
  static QThreadPool* pool = [] {
    auto* made = new QThreadPool;
    made->setMaxThreadCount(1);
    made->setExpiryTimeout(-1);
    return made;
  }();
  return *pool;
}

}  // namespace

QCoro::Task<bool> persistSessionInBackground(std::string userId, std::string accessToken) {
  co_return co_await QtConcurrent::run(&sessionThread(), [userId = std::move(userId), accessToken = std::move(accessToken)] {
    return session::persistSession(userId, accessToken);
  });
}

QCoro::Task<RememberedSession> recoverSessionInBackground() {
  co_return co_await QtConcurrent::run(&sessionThread(), [] {
    RememberedSession remembered;
    remembered.accessToken = session::recoverSession();
    if (remembered.accessToken) remembered.userId = session::storedUserId();
    return remembered;
  });
}

QCoro::Task<void> removeSessionInBackground() {
  co_await QtConcurrent::run(&sessionThread(), [] { session::removeSession(); });
}

}  // namespace dorvel::account
