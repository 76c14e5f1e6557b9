/*
 * Brings a window to the front and, on X11 with a start-up id, finishes the desktop's startup
 * notification for it. bringForward first works out whether both an X11 connection and an id are
 * at hand; a null connection then switches off the X11 steps and leaves the plain Qt ones. Looking
 * up atoms and the root window waits for the X server's answers, while property changes and events
 * are only queued.
 */
#include "host/bring_forward.h"

#include <QGuiApplication>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include <xcb/xcb.h>

namespace host {

namespace {

// xcb hands out replies as malloc memory that the caller must release with free, not delete.
struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <typename Reply>
using Owned = std::unique_ptr<Reply, FreeReply>;

xcb_atom_t atomNamed(xcb_connection_t* connection, std::string_view name) {
  const Owned<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.data()), nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// A startup-notification value: spaces, quotes and backslashes are escaped with a backslash.
std::string escaped(std::string_view value) {
  std::string out;
  for (const char c : value) {
    if (c == ' ' || c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Startup-notification messages go to the root window in chunks of 20 bytes, the first typed
// _NET_STARTUP_INFO_BEGIN, the rest _NET_STARTUP_INFO, ending with the text's NUL byte.
void sendStartupMessage(xcb_connection_t* connection, xcb_window_t window, const std::string& message) {
  const Owned<xcb_query_tree_reply_t> tree(
      xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
  if (!tree) return;
  const xcb_atom_t begin = atomNamed(connection, "_NET_STARTUP_INFO_BEGIN");
  const xcb_atom_t more = atomNamed(connection, "_NET_STARTUP_INFO");
  const std::size_t size = message.size() + 1;  // with the NUL byte
  // Counting the NUL, 19 characters fill one event and 20 need a second that carries only the NUL;
  // the zeroed event pads a short last chunk.
  for (std::size_t offset = 0; offset < size; offset += 20) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 8;
    event.window = window;
    event.type = offset == 0 ? begin : more;
    std::memcpy(event.data.data8, message.c_str() + offset, std::min<std::size_t>(20, size - offset));
    xcb_send_event(connection, 0, tree->root, XCB_EVENT_MASK_PROPERTY_CHANGE, reinterpret_cast<const char*>(&event));
  }
}

}  // namespace

void bringForward(QWidget& window, const std::string& startupId) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11 != nullptr && !startupId.empty() ? x11->connection() : nullptr;
  const xcb_window_t nativeWindow = connection != nullptr ? static_cast<xcb_window_t>(window.winId()) : 0;
  if (window.isVisible()) {
    if (window.isMinimized()) window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    if (connection != nullptr) {
      // Queued before the raise and activation below, so the id is on the window by the time those
      // are asked for.
      xcb_change_property(connection, XCB_PROP_MODE_REPLACE, nativeWindow, atomNamed(connection, "_NET_STARTUP_ID"),
                          atomNamed(connection, "UTF8_STRING"), 8, static_cast<uint32_t>(startupId.size()),
                          startupId.data());
    }
    window.raise();
    window.activateWindow();
  }
  if (connection != nullptr) {
    // Sent for a hidden window too, so the launch is reported as over even when nothing was
    // raised.
    sendStartupMessage(connection, nativeWindow, "remove: ID=" + escaped(startupId));
    xcb_flush(connection);
  }
}

}  // namespace host
