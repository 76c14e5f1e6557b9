#pragma once

// The sixteen calls the game launcher makes over the launcher pipe while a space is played, served
// from the chat store, the chat service and the gateway: the signed-in user's id, friends, blocked
// users, friend requests, recent channels and history (pushed as lists), posting messages and
// sub-zone messages, game invitations, answering friend requests, chats with strangers, share
// links and analytics events. The signed-in user is the one of `global`.
//
//   dorvel::zyn::startSdk(dorvel::zyn::launcherBridgeMethods(global, store, session, chat));
//
// A call whose arguments do not fit, that names a channel or friend the store does not hold, or
// whose request to a service fails gets the error reply (see bridge.h); errors the services answer
// are answered as the call's failure value. Before sign-in and after logout every call answers as
// signed out and asks no service for the previous user. UI loop only.

#include <cstdint>
#include <optional>
#include <string>

#include "dorvel/utils/zyn/bridge.h"

namespace murmel {
class ChatRequests;
}

namespace dorvel {
class GlobalStore;
class MurmelStore;
class SessionScope;
}  // namespace dorvel

namespace dorvel::zyn {

// The most history records one call sends; a larger limit is cut to it.
inline constexpr std::int64_t kHistoryPageCap = 500;

// The stores and `chat` outlive the methods.
BridgeMethods launcherBridgeMethods(const GlobalStore& global, MurmelStore& store, SessionScope& session,
                                    murmel::ChatRequests& chat);

// The history call's `before`: whole seconds since the epoch as decimal text, or empty for the
// newest messages. Answers the bound in milliseconds (the box's unit); throws std::invalid_argument
// for any other text, a negative value or one that does not fit.
std::optional<std::int64_t> historyBeforeMilliseconds(const std::string& before);

}  // namespace dorvel::zyn
