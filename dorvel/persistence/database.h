#pragma once

#include <QCoro/QCoroTask>
#include <memory>
#include <string>
#include <vector>

#include "dorvel/persistence/box_engine.h"
#include "dorvel/persistence/box_records.h"

// Where the boxes live and when they open: the shared home (the application-support folder) holds
// "user" and "cached-image"; the per-user home `dorvel_<userId>` holds that user's chat data and
// one "message-<channelId>" box per channel. Everything runs on the UI loop.
namespace dorvel::box {

struct DatabaseResult {
  bool ok = false;
  std::string error;
};

// Opens the shared boxes; start-up goes on without waiting for it.
QCoro::Task<DatabaseResult> initSharedDatabase();
// Creates `dorvel_<userId>` (0700) when missing and opens the five per-user boxes in order, after
// closing the previous user's. A user id that could name another folder ("/", "..", NUL, empty) is
// refused. A database file that cannot be read is kept aside and the user starts with an empty one;
// their first-synchronisation flag is cleared so the chat data comes back from the server.
QCoro::Task<DatabaseResult> initializeIndividualDatabase(std::string userId);
// The open message box of the channel, opened in the current home on first use.
QCoro::Task<OpenResult<MessageBox>> getMessageBox(std::string channelId);
// The `limit` newest stored messages of each channel, newest first (equal times in id order), read
// in one pass without opening the channels' message boxes. A database file found unreadable
// clears the user's first-synchronisation flag, as an open does.
QCoro::Task<RankedRead<MessageBox>> readNewestMessages(std::vector<std::string> channelIds, std::size_t limit);
// Closes the per-user boxes and every message box; returns at once. A box still opening then is
// discarded when it arrives: no box of this user reaches the next one.
void closeIndividualDatabase();

}  // namespace dorvel::box
