#pragma once

// The running instance comes forward when a later start hands over to it, as a second start of a
// desktop application does: the page a link opens is seen, not left behind other windows.

#include <string>

class QWidget;

namespace host {

// Restores `window` when it is minimised (keeping it maximised or full-screen if it was), raises it
// and asks for the input focus. A window the application has not shown yet is left hidden; it
// comes up on top when it is shown. `startupId` is the id the desktop started the later start with
// (empty for none): on X11 the window takes it as its _NET_STARTUP_ID, which a window manager
// with startup notification answers by activating it with the launch's time, and the launch's busy
// feedback is ended with it, since the start that was launched never shows a window.
void bringForward(QWidget& window, const std::string& startupId);

}  // namespace host
