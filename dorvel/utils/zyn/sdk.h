#pragma once

// Start-up of the native SDK and the two pipe listeners: pipe 0 carries the studio's JSON notices,
// pipe 1 the game launcher's bridge calls, which run through the handler table. Both pipes are read
// on the UI loop itself, so a call is handled where it arrives, with no thread hand-off.
//
//   dorvel::zyn::reportPreviousCrash();          // before startSdk
//   dorvel::zyn::startSdk(bridgeMethods);
//   dorvel::zyn::installConcomitanceHandler(link.application());
//   dorvel::log("zyn has been initialized.");
//   …
//   dorvel::zyn::stopPipeListeners();            // at quit

#include <optional>
#include <string>

#include "dorvel/utils/zyn/bridge.h"
#include "dorvel/utils/zyn/value_notifier.h"
#include "engine/channels/binary_messenger.h"

namespace dorvel::zyn {

// Reads and deletes the previous run's crash.log in the application-support folder; nothing when
// there is none or it cannot be read. Only a plain file is a report, read up to its first 64 KiB;
// a link or a FIFO in its place is removed unread.
std::optional<std::string> processCrashLog();
// processCrashLog, and the analytics event "crashed" (without the crash text) when there was one.
void reportPreviousCrash();

// Sets libzyn's context keys, initialises it and starts both pipe listeners with `methods` as the
// bridge table. UI loop only; the application-support folder must be known. Starting again after
// stopPipeListeners makes fresh pipes.
void startSdk(BridgeMethods methods);

// Handles the host's calls on "dorvel/concomitance": "window_closed" stops the pipe listeners;
// every method is answered with an empty result.
void installConcomitanceHandler(const engine::BinaryMessenger& application);

// Stops reading both pipes (the window closed, or the application quits). UI loop only.
void stopPipeListeners();

// Sends {"name":"Logout"} as zero-terminated text, without a frame, on the studio pipe and then on
// the launcher pipe.
void sendLogoutMessage();

// Flipped on every "Save" notice from the studio.
ValueNotifier<bool>& saveNotifier();
// Set to the saved space's game id and at once back to the empty text on every "Save" notice.
ValueNotifier<std::string>& gameIdNotifier();

}  // namespace dorvel::zyn
