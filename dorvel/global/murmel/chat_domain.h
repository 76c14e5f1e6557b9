#pragma once

// Plugs the chat store into the chat client: pushed events go to their handlers, a returning
// user's stored chat data is loaded before the stream opens, and each greeting runs the
// synchronisations (the first one once per user and machine, flagged in the preferences).
//
//   dorvel::connectChatDomain(murmel::murmelClient(), store, session);   // once, at start-up
//
// UI loop only; the three objects outlive the connection.

namespace murmel {
class MurmelClient;
}

namespace dorvel {

class MurmelStore;
class SessionScope;

void connectChatDomain(murmel::MurmelClient& client, MurmelStore& store, SessionScope& session);

}  // namespace dorvel
