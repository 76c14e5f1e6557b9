#pragma once

// The signed-in user's session scope with what belongs to it: the chat store, plugged into the chat
// client while this object lives (pushed events reach it, each greeting synchronises it), and the
// forced logout that the chat service's kick-out runs.
//
//   dorvel::UserSession session(murmel::murmelClient(), [&accounts] { accounts.onKickedOut(); });
//   co_await session.scope().open(userId);       // sign-in or restore
//   session.chat().userStateType();
//   session.scope().close();                     // logout or kick-out: the chat store empties itself
//
// The application object owns one for its whole life. UI loop only.

#include "dorvel/global/murmel/murmel_store.h"
#include "dorvel/global/session/session_scope.h"
#include "engine/store/event_stream.h"

#include <functional>

namespace murmel {
class MurmelClient;
}

namespace dorvel {

class UserSession {
 public:
  // `onKickedOut` runs on each of the client's kickedOut events; `client` outlives this object.
  UserSession(murmel::MurmelClient& client, std::function<void()> onKickedOut);
  // Unplugs the chat store from the client; the scope closes an open session as it goes.
  ~UserSession();
  UserSession(const UserSession&) = delete;
  UserSession& operator=(const UserSession&) = delete;

  SessionScope& scope() { return scope_; }
  MurmelStore& chat() { return chat_; }

 private:
  murmel::MurmelClient& client_;
  SessionScope scope_;
  MurmelStore chat_;
  engine::store::EventSubscription forcedLogout_;
};

}  // namespace dorvel
