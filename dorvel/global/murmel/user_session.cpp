/*
 * Joins the session scope and the chat store to one client for this object's lifetime.
 */
#include "dorvel/global/murmel/user_session.h"

#include "dorvel/global/murmel/chat_domain.h"
#include "murmel/src/client/murmel_client.h"

namespace dorvel {

UserSession::UserSession(murmel::MurmelClient& client, std::function<void()> onKickedOut)
    : client_(client), scope_(client), chat_(client, scope_) {
  // The chat domain listens before any stream opens.
  connectChatDomain(client_, chat_, scope_);
  forcedLogout_ = client_.kickedOut().listen(std::move(onKickedOut));
}

UserSession::~UserSession() {
  // Members are destroyed after this body, so the handlers go while the store still exists.
  client_.setPushHandlers({});
  client_.setConnectionHooks({});
}

}  // namespace dorvel
