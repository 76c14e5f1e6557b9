#pragma once

// The local start-up load: a user who has synchronised on this machine before finds the chat data
// stored on the last run in the store before the chat connection opens (the channels in use with
// their members and newest messages, the friends, the friend requests). The synchronisation on
// connect brings it up to date afterwards.

#include <QCoro/QCoroTask>

#include <string>

namespace dorvel {

class MurmelStore;
class SessionScope;

// Fills `store` from the open session's boxes. Channels, members, friends and friend requests are
// in the store when this returns its task (their boxes answer from memory); the messages follow.
// Answers false, logging why, when a step failed (the others still ran) or no session is open.
QCoro::Task<bool> onStartUpInLocal(MurmelStore& store, const SessionScope& session, std::string userId);

}  // namespace dorvel
