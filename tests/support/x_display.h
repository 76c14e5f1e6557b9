#pragma once

// A private X server (Xvfb) for programs run as a person sees them, and a watcher of the windows
// mapped on it: a program's start ends, for a person, when its first window is on the screen.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace vellix::test {

class XvfbDisplay {
 public:
  // Starts Xvfb on a display number it picks itself; name() is empty when it did not start.
  explicit XvfbDisplay(int width = 1280, int height = 800);
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  // ":N", the value for DISPLAY.
  const std::string& name() const { return name_; }

 private:
  pid_t server_ = -1;
  std::string name_;
};

// Watches a display for top-level windows being mapped, from its construction on.
class MapWatcher {
 public:
  explicit MapWatcher(const std::string& display);
  ~MapWatcher();
  MapWatcher(const MapWatcher&) = delete;
  MapWatcher& operator=(const MapWatcher&) = delete;

  bool connected() const { return connection_ != nullptr; }
  // When the first window of `process` (by its _NET_WM_PID) was mapped since the last call, or none
  // within `bound`. The time is taken as the event is read, before anything else is asked.
  std::optional<std::chrono::steady_clock::time_point> waitForMapped(pid_t process, std::chrono::milliseconds bound);
  // Whether a session bus was started for this display by D-Bus's X11 auto-launch: its launcher
  // owns a selection named for the user and the machine while the bus runs.
  bool sessionBusAutoLaunched();

 private:
  xcb_connection_t* connection_ = nullptr;
  unsigned root_ = 0;
  unsigned pidAtom_ = 0;
};

// A plain client of a display, for what a test asks of the windows on it with no window manager
// there: the stacking order, the input focus, properties, and the startup-notification messages
// sent to the root window (heard from its construction on).
class XWindows {
 public:
  explicit XWindows(const std::string& display);
  ~XWindows();
  XWindows(const XWindows&) = delete;
  XWindows& operator=(const XWindows&) = delete;

  bool connected() const { return connection_ != nullptr; }
  // The largest viewable top-level window of `process` (by its _NET_WM_PID), or 0.
  unsigned windowOf(pid_t process);
  // Maps a window of its own over the whole screen, on top, and gives it the input focus.
  unsigned coverScreen();
  // Whether `window` is the topmost viewable top-level window.
  bool onTop(unsigned window);
  // The window that has the input focus.
  unsigned inputFocus();
  // A text property of `window` (empty when it has none).
  std::string textProperty(unsigned window, const std::string& name);
  // The startup-notification messages received in whole so far, in order.
  std::vector<std::string> startupMessages();

 private:
  unsigned atom(const std::string& name);

  xcb_connection_t* connection_ = nullptr;
  unsigned root_ = 0;
  unsigned width_ = 0;
  unsigned height_ = 0;
  std::map<unsigned, std::string> partialMessages_;  // by the window that sends them
  std::vector<std::string> messages_;
};

}  // namespace vellix::test
