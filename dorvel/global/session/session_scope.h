#pragma once

// The signed-in user's session: one object that owns what belongs to that user and nobody else
// (the per-user database, the chat stream opened for the user, and the session generation that
// work pending for the user checks), opened at sign-in or restore and closed at logout or kick-out.
//
//   dorvel::SessionScope session(murmelClient);              // owned by the application object
//   auto opened = co_await session.open(userId);            // sign-in step: the per-user database
//   bool greeted = co_await session.connectChat(token);      // then the chat stream
//   ...
//   session.close();   // logout; on the chat client's kickedOut event the application clears the
//                      // token and pages first, then closes the session, then tells the companions
//
// Work that waits on behalf of the user takes a ticket first and drops its result when the ticket
// is no longer current after a wait, so nothing of one user reaches the next:
//
//   const auto ticket = session.ticket();
//   auto reply = co_await chat.send(request);
//   if (!ticket.isCurrent()) co_return;
//
// UI loop only.

#include <QCoro/QCoroTask>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/store/event_stream.h"

namespace murmel {
class ChatConnection;
}

namespace dorvel {

struct SessionOpened {
  bool ok = false;
  std::string error;  // why the session did not open
};

// The generation a piece of pending work started in.
class SessionTicket {
 public:
  // True while the session the ticket was taken in is still the open one.
  bool isCurrent() const;
  // True while the scope has neither opened nor closed a session since the ticket was taken: what a
  // screen of the signed-in window started goes on only in the session it started in.
  bool isSameSession() const;

 private:
  friend class SessionScope;
  struct State;
  SessionTicket(std::shared_ptr<const State> state, std::uint64_t generation)
      : state_(std::move(state)), generation_(generation) {}

  std::shared_ptr<const State> state_;
  std::uint64_t generation_ = 0;
};

class SessionScope {
 public:
  explicit SessionScope(murmel::ChatConnection& chat);
  // Closes an open session.
  ~SessionScope();
  SessionScope(const SessionScope&) = delete;
  SessionScope& operator=(const SessionScope&) = delete;

  // Opens the per-user database of `userId` (a new generation). A session still open is closed
  // first, and an earlier open still running finishes (and is undone) before this one touches the
  // database. Fails for a user id that could name another folder, when the database cannot be
  // opened, and when the session is closed before the database is open; nothing stays open then.
  QCoro::Task<SessionOpened> open(std::string userId);

  // Opens the chat stream of the open session's user with `accessToken`; true on the service's
  // greeting. False without an open session, when the stream is refused or ends for good, and when
  // the session closed while it waited. The wait has no bound of its own.
  QCoro::Task<bool> connectChat(std::string accessToken);

  // Closes the chat stream and the per-user database and starts a new generation, so pending work
  // of the closed session drops its results, then publishes `closed`. When it returns, both are
  // closed and another open may begin. Closing a closed session does nothing.
  void close();

  // Published by every close, after the stream and the database are closed: what holds the user's
  // data in memory (the chat store) empties itself here, so none of it reaches the next user.
  engine::store::EventStream<>& closed() { return closed_; }

  bool isOpen() const;
  // The open (or opening) session's user.
  std::optional<std::string> userId() const;
  // Changes at every open and close.
  std::uint64_t generation() const;
  SessionTicket ticket() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  murmel::ChatConnection& chat_;
  engine::store::EventStream<> closed_{"SessionScope.closed"};
};

}  // namespace dorvel
