/*
 * Turns method calls from the application into operations on a table of browser views, and feeds
 * those views the main window's input. Calls arrive at handleMethodCall, which checks the
 * arguments before it touches a view; the small readers at the top give null or nullopt for an
 * absent or mistyped value, so that the callers can refuse it. Input takes a second path: a filter
 * on the application object hands events to forwardInput, which walks the same table. Texture ids
 * tie the two together, since the id createView answers with is the one later calls must name.
 */
#include "chromium/plugin/chromium_plugin.h"

#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "chromium/plugin/kit_lifecycle.h"
#include "chromium/plugin/page_origin.h"

namespace chromium {
namespace {

// The pointer leads into the map, so it and the string stringMember draws from it hold only while
// the call's arguments live.
const engine::EncodableValue* member(const engine::EncodableMap& map, const char* key) {
  const auto found = map.find(engine::EncodableValue(key));
  return found == map.end() ? nullptr : &found->second;
}

std::optional<int32_t> int32Member(const engine::EncodableMap& map, const char* key) {
  const auto* value = member(map, key);
  const auto number = value ? value->asInt64() : std::nullopt;
  // The range is checked while the number still has 64 bits: 2147483648 gives nullopt here, where
  // a bare cast could turn it into a negative size.
  if (!number || *number < std::numeric_limits<int32_t>::min() || *number > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(*number);
}

std::optional<int64_t> idMember(const engine::EncodableMap& map) {
  const auto* value = member(map, "id");
  return value ? value->asInt64() : std::nullopt;
}

std::optional<bool> boolMember(const engine::EncodableMap& map, const char* key) {
  const auto* value = member(map, key);
  const auto* flag = value ? value->getIf<bool>() : nullptr;
  return flag ? std::optional<bool>(*flag) : std::nullopt;
}

const std::string* stringMember(const engine::EncodableMap& map, const char* key) {
  const auto* value = member(map, key);
  return value ? value->getIf<std::string>() : nullptr;
}

std::optional<float> scaleMember(const engine::EncodableMap& map, const char* key) {
  const auto* value = member(map, key);
  if (!value) return std::nullopt;
  double scale = 0;
  // A scale such as 2 may arrive as a whole number, so both kinds are taken and compared as a
  // double.
  if (const auto* real = value->getIf<double>()) {
    scale = *real;
  } else if (const auto whole = value->asInt64()) {
    scale = static_cast<double>(*whole);
  } else {
    return std::nullopt;
  }
  // A scale outside what any screen has would make the kit allocate absurd frames.
  if (!std::isfinite(scale) || scale < 0.25 || scale > 8.0) return std::nullopt;
  // isfinite above is what stops NaN, for which both range comparisons are false; 0.25 and 8.0
  // themselves get through.
  return static_cast<float>(scale);
}

// The allowed hosts a view may name: a few sites, each a plain host name.
constexpr std::size_t kMostAllowedHosts = 16;
constexpr std::size_t kLongestHostName = 253;

// The "allowed_hosts" of a new view: absent gives the first page's host; anything but a short list
// of host names is refused.
std::optional<std::vector<std::string>> allowedHostsMember(const engine::EncodableMap& map, const std::string& url) {
  const auto* value = member(map, "allowed_hosts");
  if (!value) return defaultAllowedHosts(url);
  const auto* list = value->getIf<engine::EncodableList>();
  if (!list || list->size() > kMostAllowedHosts) return std::nullopt;
  std::vector<std::string> hosts;
  // One bad entry refuses the whole list, so a view is never opened with part of what the caller
  // asked for. An empty list passes and gives no hosts.
  for (const auto& entry : *list) {
    const auto* host = entry.getIf<std::string>();
    if (!host || host->empty() || host->size() > kLongestHostName) return std::nullopt;
    hosts.push_back(*host);
  }
  return hosts;
}

// Views are at most this many logical pixels across: larger sizes are a careless or hostile
// caller, and the kit would try to paint frames of that size.
constexpr int32_t kLargestViewSide = 16384;

// Each side is checked alone and zero is allowed, so 0 x 16384 passes while 16385 x 1 does not.
bool isViewSize(int32_t width, int32_t height) {
  return width >= 0 && height >= 0 && width <= kLargestViewSide && height <= kLargestViewSide;
}

// Sees the application's input before its widgets do.
class EventMonitor : public QObject {
 public:
  // A filter on the application object sees the events of all receivers in the main thread, hence
  // the receiver checks in forwardInput. Without an application nothing is installed.
  explicit EventMonitor(ChromiumPlugin& plugin) : plugin_(plugin) {
    if (auto* application = QCoreApplication::instance()) application->installEventFilter(this);
  }

  // True makes Qt drop the event before its receiver gets it.
  bool eventFilter(QObject* receiver, QEvent* event) override { return plugin_.forwardInput(receiver, *event); }

 private:
  ChromiumPlugin& plugin_;
};

void badArguments(engine::MethodReply& reply, const std::string& method) {
  reply.error("bad_arguments", "the arguments of " + method + " are missing or of the wrong type");
}

}  // namespace

void ChromiumPlugin::registerWithRegistrar(engine::PluginRegistrar& registrar) {
  registrar.addPlugin(std::make_unique<ChromiumPlugin>(registrar));
}

ChromiumPlugin::ChromiumPlugin(engine::PluginRegistrar& registrar)
    : registrar_(registrar),
      channel_(kChannelName, registrar.messenger()),
      eventMonitor_(std::make_unique<EventMonitor>(*this)) {
  // The handler holds a bare this, so the destructor must take it off the channel before the
  // members go.
  channel_.setMethodCallHandler([this](const engine::MethodCall& call, std::unique_ptr<engine::MethodReply> reply) {
    handleMethodCall(call, std::move(reply));
  });
  setPluginInstance(this);
}

// Calls are cut off first so that none can add a view while the table is emptied. The instance
// pointer is reset only if it still names this object, since another plugin may have taken its
// place.
ChromiumPlugin::~ChromiumPlugin() {
  channel_.setMethodCallHandler({});
  if (pluginInstance() == this) setPluginInstance(nullptr);
  dispose();
}

std::shared_ptr<ChromiumView> ChromiumPlugin::view(int64_t textureId) const {
  const auto found = views_.find(textureId);
  return found == views_.end() ? nullptr : found->second;
}

// The main window's own events, before it hands them to its widgets: not their copies on the
// way to widgets, nor the events of other windows (the browsers' own hidden ones among them).
bool ChromiumPlugin::isMainWindow(const QObject* receiver) const {
  const QWidget* main = registrar_.window();
  // windowHandle() is null until the widget has a QWindow; no receiver equals it then, and input
  // passes by untouched.
  return main && receiver->isWindowType() && receiver == main->windowHandle();
}

bool ChromiumPlugin::isInMainWindow(const QObject* receiver) const {
  const QWidget* main = registrar_.window();
  // A dialog's widgets fail this test even when the main window is its parent, because window()
  // stops at the dialog.
  return main && receiver->isWidgetType() && static_cast<const QWidget*>(receiver)->window() == main;
}

bool ChromiumPlugin::forwardInput(QObject* receiver, QEvent& event) {
  switch (event.type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove: {
      if (!isMainWindow(receiver)) return false;
      const auto& mouse = static_cast<const QMouseEvent&>(event);
      // Only MouseButtonPress counts as a press: a MouseButtonDblClick goes out with the last
      // argument false and adds no click. Counting comes before the loop so that every view gets
      // the same count.
      const bool press = event.type() == QEvent::MouseButtonPress;
      if (press) clicks_.press(mouse);
      // The pixel the pointer is in, as the page's own coordinates are taken.
      const QPoint pixel(static_cast<int>(std::floor(mouse.position().x())),
                         static_cast<int>(std::floor(mouse.position().y())));
      // floor puts x = -0.5 in pixel -1, outside the window; the cast alone would have given 0,
      // which a view at the edge could match.
      for (const auto& [id, view] : views_) {
        if (!view->isEventsEnabled()) continue;
        view->client().onMouseEvent(mouse, clicks_.count(), press && view->showsPageAt(pixel));
      }
      return false;
    }
    case QEvent::Wheel:
      if (!isMainWindow(receiver)) return false;
      for (const auto& [id, view] : views_) {
        if (view->isEventsEnabled()) view->client().onWheelEvent(static_cast<const QWheelEvent&>(event));
      }
      return false;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
      if (!isMainWindow(receiver)) return false;
      // The map is ordered by texture id, so the key goes to the enabled view with the lowest id:
      // with 3 disabled and 5 enabled, 5 gets it. With none enabled it goes on to the widgets.
      for (const auto& [id, view] : views_) {
        if (!view->isEventsEnabled()) continue;
        view->client().onKeyEvent(static_cast<const QKeyEvent&>(event));
        return true;
      }
      return false;
    case QEvent::InputMethod:
      // Sent to the focused widget directly, never through the window.
      if (!isInMainWindow(receiver)) return false;
      for (const auto& [id, view] : views_) {
        if (!view->isEventsEnabled()) continue;
        view->client().onInputMethodEvent(static_cast<const QInputMethodEvent&>(event));
        // Stopped here, the event reaches no widget that could accept it, so it is marked as taken
        // for its sender.
        event.accept();
        return true;
      }
      return false;
    default: return false;
  }
}

void ChromiumPlugin::dispose() {
  // The ids are copied first because destroyView erases from views_, which would invalidate the
  // iterator of a loop running over it.
  std::vector<int64_t> ids;
  for (const auto& [id, view] : views_) ids.push_back(id);
  for (const int64_t id : ids) destroyView(id);
}

// The client is told first, while its texture is still registered and the view still in the table;
// the erase comes last because it ends the use of found. An unknown id does nothing, so a second
// destroy_view succeeds too.
void ChromiumPlugin::destroyView(int64_t textureId) {
  const auto found = views_.find(textureId);
  if (found == views_.end()) return;
  found->second->client().onDispose();
  registrar_.textures().unregisterTexture(textureId);
  views_.erase(found);
}

void ChromiumPlugin::handleMethodCall(const engine::MethodCall& call, std::unique_ptr<engine::MethodReply> reply) {
  const std::string& method = call.method;
  if (method == "chromium_view") {
    createView(call, *reply);
    return;
  }
  if (method == "destroy_view") {
    // The id itself, not a map.
    const auto id = call.arguments.asInt64();
    if (!id) return badArguments(*reply, method);
    destroyView(*id);
    reply->success();
    return;
  }
  // Unknown names are turned away before their arguments are looked at. The last else below relies
  // on this list: a name added here without its own branch would be handled as
  // view_set_events_enabled.
  if (method != "view_size_changed" && method != "view_focus_changed" && method != "view_change_url" &&
      method != "view_set_events_enabled") {
    reply->notImplemented();
    return;
  }
  const auto* arguments = call.arguments.getIf<engine::EncodableMap>();
  const auto id = arguments ? idMember(*arguments) : std::nullopt;
  if (!id) return badArguments(*reply, method);
  // The shared pointer keeps the view alive through the call even if it leaves the table
  // meanwhile. A null target is no error: the arguments are still checked and the reply is
  // success, so a resize that arrives after destroy_view does not fail.
  const auto target = view(*id);
  if (method == "view_size_changed") {
    const auto width = int32Member(*arguments, "width");
    const auto height = int32Member(*arguments, "height");
    if (!width || !height || !isViewSize(*width, *height)) return badArguments(*reply, method);
    if (target) target->client().onSizeChanged(*width, *height);
  } else if (method == "view_focus_changed") {
    const auto focused = boolMember(*arguments, "focused");
    if (!focused) return badArguments(*reply, method);
    if (target) target->setFocused(*focused);
  } else if (method == "view_change_url") {
    const auto* url = stringMember(*arguments, "url");
    if (!url) return badArguments(*reply, method);
    if (target) target->client().changeUrl(*url);
  } else {
    const auto enabled = boolMember(*arguments, "enabled");
    if (!enabled) return badArguments(*reply, method);
    if (target) target->setEventsEnabled(*enabled);
  }
  reply->success();
}

void ChromiumPlugin::createView(const engine::MethodCall& call, engine::MethodReply& reply) {
  // The kit comes before the arguments, so without it even a malformed call gets kit_unavailable.
  kit::Backend* backend = ensureKitRunning();
  if (!backend) {
    reply.error("kit_unavailable", "the browser kit is not running");
    return;
  }
  const auto* arguments = call.arguments.getIf<engine::EncodableMap>();
  if (!arguments) return badArguments(reply, call.method);
  const auto* url = stringMember(*arguments, "url");
  const auto width = int32Member(*arguments, "width");
  const auto height = int32Member(*arguments, "height");
  // left and top may be negative, as isViewSize looks at the sizes only.
  const auto left = int32Member(*arguments, "left");
  const auto top = int32Member(*arguments, "top");
  const auto dpr = scaleMember(*arguments, "dpr");
  if (!url || !width || !height || !left || !top || !dpr || !isViewSize(*width, *height)) {
    return badArguments(reply, call.method);
  }
  auto allowedHosts = allowedHostsMember(*arguments, *url);
  if (!allowedHosts) return badArguments(reply, call.method);
  auto created = ChromiumView::create(
      registrar_, *backend, BrowserContext{*url, *width, *height, *top, *left, *dpr, std::move(*allowedHosts)});
  // By now create has registered the texture, so the id is final. It is read before the pointer
  // moves into the table, which leaves created empty.
  const int64_t id = created->textureId();
  views_.emplace(id, std::move(created));
  reply.success(id);
}

}  // namespace chromium
