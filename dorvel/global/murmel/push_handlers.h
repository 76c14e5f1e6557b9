#pragma once

// The handlers of the events the chat service pushes unasked: presence changes, channel messages,
// sub-zone messages, friend requests and their withdrawal. They keep the chat store and the
// per-user boxes current and forward what the game launcher shows to it over the launcher pipe.
// A system notice in a message can force the user out (signed in elsewhere) or change the friends.
//
//   client.setPushHandlers(dorvel::chatPushHandlers(store, session, client));
//
// Each push starts its handler at once, not waiting for the previous one, except that a channel
// message waits behind the earlier messages of its channel: one that waits for its channel, or for
// the members when its sender is not among those held, holds back the later ones, so each
// channel's messages reach the game launcher in the order they were pushed. A handler that waited
// writes nothing once its session ended. Failures end only that handler (or that message) and
// reach the uncaught-error handler. UI loop only.

#include "murmel/src/client/murmel_client.h"
#include "murmel/src/model/murmel.pb.h"

namespace murmel {
class ChatRequests;
}

namespace dorvel {

class MurmelStore;
class SessionScope;

// Every user of the presence map is reported to the game launcher, each under their new type.
void onUserStatesChange(MurmelStore& store, const Murmel::Response& response);
// Forwarded to the game launcher unless it is a notice or of an unknown type; nothing is stored.
void onZoneMessageReceived(const Murmel::Response& response);
void onFriendRequestsWithdrawReceived(MurmelStore& store, const SessionScope& session,
                                      const Murmel::Response& response);
// Stored; the game launcher hears of a request the first time only.
void onFriendRequestReceived(MurmelStore& store, const SessionScope& session, const Murmel::Response& response);
// The five handlers, each started per push and left to run. A channel message is stored and
// forwarded with its sender, the channel fetched first when not held and its members when the
// sender is not among them; a notice is acted on.
murmel::PushHandlers chatPushHandlers(MurmelStore& store, const SessionScope& session, murmel::ChatRequests& chat);

}  // namespace dorvel
