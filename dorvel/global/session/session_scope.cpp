#include "dorvel/global/session/session_scope.h"

#include <utility>

#include "dorvel/persistence/database.h"
#include "engine/async/completer.h"
#include "murmel/src/client/chat_service.h"

namespace dorvel {

struct SessionTicket::State {
  std::uint64_t generation = 0;
  bool active = false;  // between the start of an open and the close
};

bool SessionTicket::isCurrent() const { return state_ && state_->active && state_->generation == generation_; }

bool SessionTicket::isSameSession() const { return state_ && state_->generation == generation_; }

struct SessionScope::Shared {
  SessionTicket::State session;
  std::optional<std::string> userId;
  bool databaseOpen = false;
  // Settles when the newest open has finished with the database; the next open waits for it.
  std::optional<engine::async::Future<void>> lastOpenSettled;

  void end() {
    session.active = false;
    ++session.generation;
    userId.reset();
    databaseOpen = false;
  }
};

SessionScope::SessionScope(murmel::ChatConnection& chat) : shared_(std::make_shared<Shared>()), chat_(chat) {}

SessionScope::~SessionScope() { close(); }

QCoro::Task<SessionOpened> SessionScope::open(std::string userId) {
  close();
  shared_->session.active = true;
  const std::uint64_t generation = ++shared_->session.generation;
  shared_->userId = userId;
  engine::async::Completer<void> settled;
  auto previous = std::exchange(shared_->lastOpenSettled, settled.future());
  // Runs without the scope, which may be gone when a wait ends; no captures for the same reason.
  auto openDatabase = [](std::shared_ptr<Shared> shared, std::uint64_t generation, std::string userId,
                         std::optional<engine::async::Future<void>> previous,
                         engine::async::Completer<void> settled) -> QCoro::Task<SessionOpened> {
    // Ends this open, however it ends; a later one may then touch the database.
    struct Settle {
      engine::async::Completer<void> settled;
      ~Settle() { settled.complete(); }
    } settle{std::move(settled)};

    if (previous) co_await std::move(*previous);
    if (shared->session.generation != generation) co_return SessionOpened{false, "The session was closed"};
    const box::DatabaseResult opened = co_await box::initializeIndividualDatabase(userId);
    if (shared->session.generation != generation) {
      // Closed while the boxes opened: what opened after the close goes too.
      box::closeIndividualDatabase();
      co_return SessionOpened{false, "The session was closed"};
    }
    if (!opened.ok) {
      box::closeIndividualDatabase();
      shared->end();
      co_return SessionOpened{false, opened.error};
    }
    shared->databaseOpen = true;
    co_return SessionOpened{true, {}};
  };
  return openDatabase(shared_, generation, std::move(userId), std::move(previous), std::move(settled));
}

QCoro::Task<bool> SessionScope::connectChat(std::string accessToken) {
  if (!isOpen()) co_return false;
  const SessionTicket started = ticket();
  const bool greeted = co_await chat_.initializeMurmel(*shared_->userId, std::move(accessToken));
  co_return greeted&& started.isCurrent();
}

void SessionScope::close() {
  if (!shared_->session.active) return;
  chat_.closeStream();
  box::closeIndividualDatabase();
  shared_->end();
  closed_.publish();
}

bool SessionScope::isOpen() const { return shared_->session.active && shared_->databaseOpen; }

std::optional<std::string> SessionScope::userId() const { return shared_->userId; }

std::uint64_t SessionScope::generation() const { return shared_->session.generation; }

SessionTicket SessionScope::ticket() const {
  // Shares the scope's state without exposing the rest of it.
  return SessionTicket(std::shared_ptr<const SessionTicket::State>(shared_, &shared_->session),
                       shared_->session.generation);
}

}  // namespace dorvel
