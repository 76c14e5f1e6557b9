#pragma once

// The synchronisation with the chat service after each greeting. A user never synchronised on
// this machine first gets every channel, friend and friend request into the per-user boxes
// (onEverBeginToServer); every connection then compares the held friends with the service's by
// checksum, fetching the full list only when they differ, and refreshes presence, the friend
// requests changed since the last recorded update and the blocked users (onStartUpToServer).
//
//   if (!hasUserMurmelInitialized(user) && co_await onEverBeginToServer(store, session, chat))
//     markUserMurmelInitialized(user);
//   co_await onStartUpToServer(store, session, chat, user);
//
// The steps of each run side by side. Work that outlives its session (logout, kick-out, another
// sign-in) writes nothing. UI loop only.

#include <QCoro/QCoroTask>

#include <string>

namespace murmel {
class ChatRequests;
}

namespace dorvel {

class MurmelStore;
class SessionScope;

// True when every step ended well. Any failure (a failed request, an error reply, the session
// ending meanwhile) answers false, logged, so the user stays unflagged and the next connection
// starts over; what the other steps stored stays.
QCoro::Task<bool> onEverBeginToServer(MurmelStore& store, const SessionScope& session, murmel::ChatRequests& chat);

// False, logged, when a step failed; the others still ran.
QCoro::Task<bool> onStartUpToServer(MurmelStore& store, const SessionScope& session, murmel::ChatRequests& chat,
                                    std::string userId);

}  // namespace dorvel
