#include "dorvel/view/account_view/session_worker.h"

#include "dorvel/session/session_store.h"
#include "engine/async/completer.h"

#include "dorvel/utils/settings.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QTimer>

#include <chrono>

#include <functional>

namespace dorvel::account {

namespace {

std::chrono::milliseconds keyringBound() {
  return settings::duration("VELLIX_KEYRING_TIMEOUT_MS", std::chrono::seconds(5));
}

void drainSessionThread();

// One thread: the calls run in the order they were made.
QThreadPool& sessionThread() {
  static QThreadPool* pool = [] {
    auto* made = new QThreadPool;
    made->setMaxThreadCount(1);
    made->setExpiryTimeout(-1);
    qAddPostRoutine(drainSessionThread);
    return made;
  }();
  return *pool;
}

// When the application object goes, the calls not started yet are dropped and the running one
// gets its bound to end: a keyring call still running while the process tears down what it uses
// crashes the exit.
void drainSessionThread() {
  sessionThread().clear();
  sessionThread().waitForDone(static_cast<int>(keyringBound().count()));
}

// Runs `call` on the session thread; the future completes on the UI loop. Made outside the
// coroutines: g++ 12 destroys a lambda's init-captures twice when they are made inside a co_await
// expression.
// A keyring that does not answer within `bound` gives `fallback` (a late answer is dropped).
template <typename T>
engine::async::Future<T> onSessionThread(std::function<T()> call, std::chrono::milliseconds bound, T fallback) {
  engine::async::Completer<T> completer;
  auto future = completer.future();
  sessionThread().start([completer, call = std::move(call)]() mutable { completer.complete(call()); });
  QTimer::singleShot(
      bound, [completer, fallback = std::move(fallback)]() mutable { completer.complete(std::move(fallback)); });
  return future;
}

}  // namespace

QCoro::Task<bool> persistSessionInBackground(std::string userId, std::string accessToken) {
  auto stored = onSessionThread<bool>([userId, accessToken] { return session::persistSession(userId, accessToken); },
                                      keyringBound(), false);
  co_return co_await stored;
}

QCoro::Task<RememberedSession> recoverSessionInBackground() {
  auto recovered = onSessionThread<RememberedSession>(
      [] {
        RememberedSession remembered;
        remembered.accessToken = session::recoverSession();
        if (remembered.accessToken) remembered.userId = session::storedUserId();
        return remembered;
      },
      keyringBound(), RememberedSession{});
  co_return co_await recovered;
}

QCoro::Task<void> removeSessionInBackground() {
  auto removed = onSessionThread<bool>(
      [] {
        session::removeSession();
        return true;
      },
      keyringBound(), false);
  co_await removed;
}

}  // namespace dorvel::account
