/*
 * Binds the store and the session to the chat client through callbacks that hold them by
 * reference, so beyond registering them nothing runs here. Two hooks read and set the per-user
 * mark, and the other three hand over to the load and synchronisation coroutines.
 */
#include "dorvel/global/murmel/chat_domain.h"

#include "dorvel/global/murmel/local/local_start_up.h"
#include "dorvel/global/murmel/murmel_store.h"
#include "dorvel/global/murmel/push_handlers.h"
#include "dorvel/global/murmel/server_sync.h"
#include "dorvel/global/session/session_scope.h"
#include "dorvel/session/session_store.h"
#include "engine/async/uncaught_error.h"
#include "murmel/src/client/murmel_client.h"

namespace dorvel {

void connectChatDomain(murmel::MurmelClient& client, MurmelStore& store, SessionScope& session) {
  client.setPushHandlers(chatPushHandlers(store, session, client));
  client.setConnectionHooks(murmel::ConnectionHooks{
      [](const std::string& userId) { return session::hasUserMurmelInitialized(userId); },
      [](const std::string& userId) { session::markUserMurmelInitialized(userId); },
      [&store, &session](const std::string& userId) {
        // Not awaited: the messages may still be loading when this hook returns, and the load's
        // bool answer is dropped.
        engine::async::fireAndForget(onStartUpInLocal(store, session, userId));
      },
      [&store, &session, &client]() { return onEverBeginToServer(store, session, client); },
      [&store, &session, &client](const std::string& userId) {
        return onStartUpToServer(store, session, client, userId);
      },
  });
}

}  // namespace dorvel
