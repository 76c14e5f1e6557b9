#pragma once

namespace dorvel {

// Toolkit lines logged in any one second at most; a flood of warnings must not fill the disk.
inline constexpr int kToolkitMessagesPerSecond = 20;

// Installs, once per process, the toolkit's message handler: each warning, critical or fatal
// message is first handed to the handler installed before it, then logged at level error as one
// line with control characters escaped. Beyond kToolkitMessagesPerSecond in a second the messages
// are counted instead (a fatal one is always logged), and the next line logged in a later second
// is preceded by one saying how many were not logged.
void installToolkitErrorHook();

}  // namespace dorvel
