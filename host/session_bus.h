#pragma once

namespace host {

// Without a session bus, the D-Bus libraries in the program (the toolkit's accessibility bridge at
// its first window, the keyring's) each start one of their own for the X display: a daemon that
// outlives the program, for a keyring that is not there either. When neither DBUS_SESSION_BUS_ADDRESS
// names a bus nor one listens at $XDG_RUNTIME_DIR/bus, this names a bus address where nothing can
// ever listen, so their connections fail at once and the keyring's absence is logged as such.
// Call it before the application object exists.
void keepSessionBusUnlaunched();

}  // namespace host
