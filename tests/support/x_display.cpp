/*
 * Starts a private Xvfb server and talks to it over xcb to learn what a program put on its screen.
 * XvfbDisplay runs the server as a child process and learns its display name through a pipe;
 * MapWatcher and XWindows each open their own connection to such a name. Both subscribe to events
 * on the root window when built, so they must exist before the program whose windows or messages
 * they are to see. Windows are matched to a process by their _NET_WM_PID property. When the
 * connection fails, connection_ stays null and the queries answer with empty results.
 */
#include "tests/support/x_display.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string_view>
#include <vector>

extern char** environ;

namespace vellix::test {
namespace {

using Clock = std::chrono::steady_clock;

// xcb hands out replies and events as malloc'ed blocks that the caller must free, hence free() and
// not delete.
struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <typename Reply>
using Owned = std::unique_ptr<Reply, FreeReply>;

// The 0 asks the server to create the atom if no client has used the name yet, so it can be looked
// up before the program under test starts. A failed request gives XCB_ATOM_NONE.
unsigned internAtom(xcb_connection_t* connection, const std::string& name) {
  const Owned<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr));
  return reply ? reply->atom : static_cast<unsigned>(XCB_ATOM_NONE);
}

std::string firstLine(const char* file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// A connection to `display` and its default screen, or null (and no screen) when there is none.
xcb_connection_t* connectToScreen(const std::string& display, const xcb_screen_t*& screen) {
  int screenNumber = 0;
  xcb_connection_t* connection = xcb_connect(display.c_str(), &screenNumber);
  // xcb_connect() answers with an object even when it fails, and that object must be disconnected
  // too.
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return nullptr;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  // The display name may choose a screen: for ":5.1" screenNumber is 1 and the iterator moves on
  // once. If it runs out of screens, rem is 0 and the connection is given up.
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) {
    xcb_disconnect(connection);
    return nullptr;
  }
  // The screen lies in the setup data that the connection owns, so it may be used only until the
  // disconnect.
  screen = screens.data;
  return connection;
}

}  // namespace

// The child inherits the write end of a pipe and is told its number with -displayfd; the parent
// reads the display number from the other end. Whenever a step fails or no number comes, name_
// stays empty.
XvfbDisplay::XvfbDisplay(int width, int height) {
  int told[2];
  if (::pipe(told) != 0) return;
  ::fcntl(told[0], F_SETFD, FD_CLOEXEC);
  const std::string fd = std::to_string(told[1]);
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  std::vector<std::string> arguments = {"Xvfb", "-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp"};
  std::vector<char*> argv;
  // argv points into the strings of `arguments`, which must stay unchanged until the spawn is
  // done.
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const int spawned = posix_spawnp(&server_, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(told[1]);
  if (spawned != 0) {
    server_ = -1;
    ::close(told[0]);
    return;
  }
  // Xvfb writes the number once it listens.
  std::string number;
  pollfd waiting{told[0], POLLIN, 0};
  // One deadline covers the whole number, so bytes that trickle in do not extend the wait.
  const Clock::time_point until = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (::poll(&waiting, 1, static_cast<int>(left)) <= 0) break;
    char byte = 0;
    // The parent has closed its own write end, so a server that exits early ends the pipe and the
    // read gives 0 instead of blocking until the deadline.
    if (::read(told[0], &byte, 1) != 1 || byte == '\n') break;
    number.push_back(byte);
  }
  ::close(told[0]);
  // The bytes "9", "9" and a newline become ":99".
  if (!number.empty()) name_ = ":" + number;
}

// A pid of -1 must not reach kill(), which would then signal every process it may. waitpid() reaps
// the child, so no zombie remains and the server is gone when this returns.
XvfbDisplay::~XvfbDisplay() {
  if (server_ <= 0) return;
  ::kill(server_, SIGTERM);
  int status = 0;
  ::waitpid(server_, &status, 0);
}

MapWatcher::MapWatcher(const std::string& display) {
  const xcb_screen_t* screen = nullptr;
  connection_ = connectToScreen(display, screen);
  if (connection_ == nullptr) return;
  root_ = screen->root;
  // Top-level windows are the root's children: their mapping is told to whoever watches the root's
  // substructure.
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
  pidAtom_ = internAtom(connection_, "_NET_WM_PID");
  xcb_flush(connection_);
}

MapWatcher::~MapWatcher() {
  if (connection_ != nullptr) xcb_disconnect(connection_);
}

// Alternates between emptying the event queue and sleeping on the socket until `bound` is over.
// Map events of other processes are read and dropped on the way, so a later call for one of those
// processes will not find them.
std::optional<Clock::time_point> MapWatcher::waitForMapped(pid_t process, std::chrono::milliseconds bound) {
  if (connection_ == nullptr) return std::nullopt;
  const Clock::time_point until = Clock::now() + bound;
  while (true) {
    // The queue has to be emptied before poll(): while waiting for a property reply, xcb may
    // already have read events off the socket, and poll() would not report those.
    while (xcb_generic_event_t* raw = xcb_poll_for_event(connection_)) {
      const Owned<xcb_generic_event_t> event(raw);
      // The top bit marks events sent by another client with SendEvent. Clearing it turns 147 into
      // 19, which is XCB_MAP_NOTIFY.
      if ((event->response_type & ~0x80) != XCB_MAP_NOTIFY) continue;
      const Clock::time_point mapped = Clock::now();
      const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event.get());
      const Owned<xcb_get_property_reply_t> owner(xcb_get_property_reply(
          connection_, xcb_get_property(connection_, 0, map->window, pidAtom_, XCB_ATOM_CARDINAL, 0, 1), nullptr));
      // A window without the property gives a length of 0, and one that is already gone gives no
      // reply; both are passed over.
      if (owner && xcb_get_property_value_length(owner.get()) == 4 &&
          *static_cast<const uint32_t*>(xcb_get_property_value(owner.get())) == static_cast<uint32_t>(process)) {
        return mapped;
      }
    }
    if (xcb_connection_has_error(connection_)) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd waiting{xcb_get_file_descriptor(connection_), POLLIN, 0};
    ::poll(&waiting, 1, static_cast<int>(left));
  }
}

// Builds the selection name from the user's name and the machine id, so user "tester" with id
// "0123" gives "_DBUS_SESSION_BUS_SELECTION_tester_0123". Without either part the answer is false.
bool MapWatcher::sessionBusAutoLaunched() {
  if (connection_ == nullptr) return false;
  const passwd* user = ::getpwuid(::geteuid());
  std::string machine = firstLine("/etc/machine-id");
  if (machine.empty()) machine = firstLine("/var/lib/dbus/machine-id");
  if (user == nullptr || machine.empty()) return false;
  const unsigned selection =
      internAtom(connection_, std::string("_DBUS_SESSION_BUS_SELECTION_") + user->pw_name + "_" + machine);
  const Owned<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, selection), nullptr));
  return owner && owner->owner != XCB_WINDOW_NONE;
}

XWindows::XWindows(const std::string& display) {
  const xcb_screen_t* screen = nullptr;
  connection_ = connectToScreen(display, screen);
  if (connection_ == nullptr) return;
  root_ = screen->root;
  width_ = screen->width_in_pixels;
  height_ = screen->height_in_pixels;
  // Startup-notification messages are sent to the root window for whoever watches its properties.
  const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(connection_);
}

XWindows::~XWindows() {
  if (connection_ != nullptr) xcb_disconnect(connection_);
}

unsigned XWindows::atom(const std::string& name) { return internAtom(connection_, name); }

// Goes through the root's children and keeps the viewable one of `process` with the largest area.
// Windows may vanish between the requests, so a missing reply skips that child instead of ending
// the search.
unsigned XWindows::windowOf(pid_t process) {
  if (connection_ == nullptr) return 0;
  const Owned<xcb_query_tree_reply_t> tree(
      xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr));
  if (!tree) return 0;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  unsigned found = 0;
  uint32_t largest = 0;
  for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
    const Owned<xcb_get_property_reply_t> owner(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, children[i], atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 0, 1),
        nullptr));
    if (!owner || xcb_get_property_value_length(owner.get()) != 4 ||
        *static_cast<const uint32_t*>(xcb_get_property_value(owner.get())) != static_cast<uint32_t>(process)) {
      continue;
    }
    const Owned<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, children[i]), nullptr));
    const Owned<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, children[i]), nullptr));
    if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
    // The cast keeps the product of two 16-bit sizes out of signed int, which it could overflow.
    // 1280 by 800 gives 1024000 and beats a 200 by 100 dialog with 20000; on a tie the window
    // lower in the stack stays.
    const uint32_t area = static_cast<uint32_t>(geometry->width) * geometry->height;
    if (area > largest) {
      largest = area;
      found = children[i];
    }
  }
  return found;
}

// The window belongs to this connection, so it disappears when the XWindows object is destroyed.
unsigned XWindows::coverScreen() {
  if (connection_ == nullptr) return 0;
  const xcb_window_t window = xcb_generate_id(connection_);
  xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_, 0, 0, static_cast<uint16_t>(width_),
                    static_cast<uint16_t>(height_), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_map_window(connection_, window);
  const uint32_t above = XCB_STACK_MODE_ABOVE;
  xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
  // X refuses the focus to a window that is not viewable, so this has to come after the mapping.
  xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
  // A round trip, so all of it is done when this answers.
  const Owned<xcb_get_input_focus_reply_t> done(
      xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  return window;
}

bool XWindows::onTop(unsigned window) {
  if (connection_ == nullptr) return false;
  const Owned<xcb_query_tree_reply_t> tree(
      xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr));
  if (!tree) return false;
  // The children come bottom first.
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  // Searching from the end, the first viewable child decides the answer; unmapped windows above it
  // do not count.
  for (int i = xcb_query_tree_children_length(tree.get()) - 1; i >= 0; --i) {
    const Owned<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, children[i]), nullptr));
    if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) return children[i] == window;
  }
  return false;
}

// The result can also be one of X's special values, 0 for no focus or 1 for the pointer root,
// rather than a real window.
unsigned XWindows::inputFocus() {
  if (connection_ == nullptr) return 0;
  const Owned<xcb_get_input_focus_reply_t> focus(
      xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  return focus ? focus->focus : 0;
}

// The length is counted in 32-bit units, so at most 16384 bytes are read and a longer text is cut.
// A missing property has format 0 and so reads as empty.
std::string XWindows::textProperty(unsigned window, const std::string& name) {
  if (connection_ == nullptr) return {};
  const Owned<xcb_get_property_reply_t> value(xcb_get_property_reply(
      connection_, xcb_get_property(connection_, 0, window, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 4096), nullptr));
  if (!value || value->format != 8) return {};
  return std::string(static_cast<const char*>(xcb_get_property_value(value.get())),
                     static_cast<std::size_t>(xcb_get_property_value_length(value.get())));
}

// Joins the 20-byte pieces in which a startup message travels, separately for each window. The
// answer holds the whole messages gathered since construction, not just the new ones.
std::vector<std::string> XWindows::startupMessages() {
  if (connection_ == nullptr) return {};
  // These lookups wait for replies, so events the server sent before them are in xcb's queue when
  // the loop starts.
  const unsigned begin = atom("_NET_STARTUP_INFO_BEGIN");
  const unsigned more = atom("_NET_STARTUP_INFO");
  while (xcb_generic_event_t* raw = xcb_poll_for_event(connection_)) {
    const Owned<xcb_generic_event_t> event(raw);
    if ((event->response_type & ~0x80) != XCB_CLIENT_MESSAGE) continue;
    const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event.get());
    if (message->format != 8 || (message->type != begin && message->type != more)) continue;
    std::string& text = partialMessages_[message->window];
    // A new beginning discards what an unfinished message from the same window had left.
    if (message->type == begin) text.clear();
    const char* piece = reinterpret_cast<const char*>(message->data.data8);
    const std::string_view bytes(piece, 20);
    // A NUL ends the message. A text of 45 characters takes three events: 20, 20, then 5 and the
    // NUL. One of exactly 20 fills its event, so it is complete only when a second one brings the
    // NUL.
    const std::size_t end = bytes.find('\0');
    text.append(bytes.substr(0, end));
    if (end != std::string_view::npos) {
      messages_.push_back(text);
      partialMessages_.erase(message->window);
    }
  }
  return messages_;
}

}  // namespace vellix::test
