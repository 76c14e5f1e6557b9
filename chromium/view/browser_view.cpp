#include "chromium/view/browser_view.h"

#include <QCoro/QCoroTask>
#include <QDesktopServices>
#include <QFocusEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <exception>
#include <utility>

#include "chromium/channel/channel_names.h"
#include "engine/async/async.h"
#include "engine/async/uncaught_error.h"
#include "engine/channels/method_channel.h"
#include "engine/textures/texture_view.h"

namespace chromium {
namespace {

engine::EncodableValue key(const char* name) { return engine::EncodableValue(name); }

void sendToPlugin(const engine::BinaryMessenger& messenger, const char* method, engine::EncodableValue arguments) {
  engine::MethodChannel(kPluginChannelName, messenger).invokeMethod(method, arguments, {});
}

// What a page gets when its handler failed: the page's promise settles instead of waiting forever.
engine::EncodableMap failedReply() { return {{key("error"), engine::EncodableValue("handler_failed")}}; }

}  // namespace

void ChromiumController::enableEvents() const { setEventsEnabled(true); }

void ChromiumController::disableEvents() const { setEventsEnabled(false); }

void ChromiumController::setEventsEnabled(bool enabled) const {
  sendToPlugin(*messenger_, "view_set_events_enabled",
               engine::EncodableMap{{key("id"), engine::EncodableValue(textureId_)},
                                    {key("enabled"), engine::EncodableValue(enabled)}});
}

void ChromiumController::changeUrl(const std::string& url) const {
  sendToPlugin(
      *messenger_, "view_change_url",
      engine::EncodableMap{{key("id"), engine::EncodableValue(textureId_)}, {key("url"), engine::EncodableValue(url)}});
}

// The page-request loop's state. The loop's coroutine shares it, so the widget may go away while a
// "next_call" is outstanding.
struct BrowserViewWidget::Bridge {
  Bridge(PageHandlers pageHandlers, engine::MethodChannel viewChannel)
      : handlers(std::move(pageHandlers)), channel(std::move(viewChannel)) {}

  PageHandlers handlers;
  engine::MethodChannel channel;
  bool alive = true;
};

namespace {

// The request's reply, or nothing when the page asked for a method nobody handles (the page then
// gets no answer).
std::optional<engine::EncodableMap> answerRequest(const PageHandlers& handlers, const engine::EncodableMap& request) {
  const auto method = request.find(key("method"));
  const auto* name = method == request.end() ? nullptr : method->second.getIf<std::string>();
  if (!name) return std::nullopt;
  const auto handler = handlers.find(*name);
  if (handler == handlers.end() || !handler->second) return std::nullopt;
  const auto arguments = request.find(key("arguments"));
  const auto* named = arguments == request.end() ? nullptr : arguments->second.getIf<engine::EncodableMap>();
  try {
    return handler->second(named ? *named : engine::EncodableMap{}).value_or(engine::EncodableMap{});
  } catch (...) {
    // A handler's fault is logged as uncaught; the loop goes on serving the page.
    engine::async::reportUncaughtException(std::current_exception());
    return failedReply();
  }
}

template <typename BridgeState>
QCoro::Task<void> runBridge(std::shared_ptr<BridgeState> bridge) {
  engine::EncodableValue pendingReply;
  while (bridge->alive) {
    const engine::MethodResult answer =
        co_await bridge->channel.invokeMethod("next_call", std::exchange(pendingReply, {}));
    // Anything but an answer means the plugin has no such view (it was destroyed): polling again
    // would only spin.
    if (!bridge->alive || !answer.isSuccess()) break;
    const auto* request = answer.value.getIf<engine::EncodableMap>();
    if (!request) continue;
    auto reply = answerRequest(bridge->handlers, *request);
    if (!reply) continue;
    const auto id = request->find(key("id"));
    pendingReply = engine::EncodableMap{{key("id"), id == request->end() ? engine::EncodableValue() : id->second},
                                        {key("reply"), engine::EncodableValue(std::move(*reply))}};
  }
}

}  // namespace

BrowserViewWidget::BrowserViewWidget(const engine::BinaryMessenger& messenger, engine::TextureRegistry& textures,
                                     std::string url, std::vector<std::string> allowedHosts, PageHandlers handlers,
                                     ControllerCallback onCreated, QWidget* parent)
    : QWidget(parent),
      messenger_(messenger),
      textures_(textures),
      url_(std::move(url)),
      allowedHosts_(std::move(allowedHosts)),
      onCreated_(std::move(onCreated)),
      bridge_(std::make_shared<Bridge>(std::move(handlers), engine::MethodChannel(kPluginChannelName, messenger))) {
  setFocusPolicy(Qt::ClickFocus);
  // Input methods compose for the page while the view has the focus (the plugin takes their
  // events on to the page).
  setAttribute(Qt::WA_InputMethodEnabled);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

BrowserViewWidget::~BrowserViewWidget() {
  bridge_->alive = false;
  if (!textureId_) return;
  bridge_->channel.setMethodCallHandler({});
  sendToPlugin(messenger_, "destroy_view", engine::EncodableValue(*textureId_));
}

void BrowserViewWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  scheduleDimensionCheck();
}

void BrowserViewWidget::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  scheduleDimensionCheck();
}

void BrowserViewWidget::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  reportFocus(true);
}

void BrowserViewWidget::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  reportFocus(false);
}

void BrowserViewWidget::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  QWidget::mousePressEvent(event);
}

void BrowserViewWidget::reportFocus(bool focused) {
  if (!textureId_) return;
  sendToPlugin(messenger_, "view_focus_changed",
               engine::EncodableMap{{key("id"), engine::EncodableValue(*textureId_)},
                                    {key("focused"), engine::EncodableValue(focused)}});
}

void BrowserViewWidget::scheduleDimensionCheck() {
  // After the current turn, when the layout has placed the widget: several changes in one turn
  // are checked once.
  if (checkScheduled_) return;
  checkScheduled_ = true;
  QTimer::singleShot(0, this, [this] {
    checkScheduled_ = false;
    onDimensionChanged();
  });
}

void BrowserViewWidget::onDimensionChanged() {
  if (!isVisible()) return;
  const QSize current = size();
  if (!recordedSize_) {
    const QPoint topLeft = mapTo(window(), QPoint(0, 0));
    engine::EncodableMap arguments{{key("url"), engine::EncodableValue(url_)},
                                   {key("width"), engine::EncodableValue(int32_t{current.width()})},
                                   {key("height"), engine::EncodableValue(int32_t{current.height()})},
                                   {key("left"), engine::EncodableValue(int32_t{topLeft.x()})},
                                   {key("top"), engine::EncodableValue(int32_t{topLeft.y()})},
                                   {key("dpr"), engine::EncodableValue(window()->devicePixelRatioF())}};
    if (!allowedHosts_.empty()) {
      engine::EncodableList hosts(allowedHosts_.begin(), allowedHosts_.end());
      arguments.emplace(key("allowed_hosts"), engine::EncodableValue(std::move(hosts)));
    }
    engine::MethodChannel(kPluginChannelName, messenger_)
        .invokeMethod("chromium_view", arguments,
                      [self = QPointer<BrowserViewWidget>(this), &messenger = messenger_](engine::MethodResult result) {
                        // A failed creation leaves the placeholder.
                        const auto id = result.isSuccess() ? result.value.asInt64() : std::nullopt;
                        if (!id) return;
                        if (self) {
                          self->onViewCreated(*id);
                        } else {
                          // The widget went away before the plugin answered: its view has no owner.
                          sendToPlugin(messenger, "destroy_view", engine::EncodableValue(*id));
                        }
                      });
    recordedSize_ = current;
    return;
  }
  // A change before the plugin answered is sent once the view exists.
  if (!textureId_) return;
  if (*recordedSize_ != current) {
    sendToPlugin(messenger_, "view_size_changed",
                 engine::EncodableMap{{key("id"), engine::EncodableValue(*textureId_)},
                                      {key("width"), engine::EncodableValue(int32_t{current.width()})},
                                      {key("height"), engine::EncodableValue(int32_t{current.height()})}});
  }
  recordedSize_ = current;
}

void BrowserViewWidget::onViewCreated(int64_t textureId) {
  textureId_ = textureId;
  if (onCreated_) onCreated_(ChromiumController(messenger_, textureId));
  bridge_->channel = engine::MethodChannel(viewChannelName(textureId), messenger_);
  bridge_->channel.setMethodCallHandler(
      [self = QPointer<BrowserViewWidget>(this)](const engine::MethodCall& call,
                                                 std::unique_ptr<engine::MethodReply> reply) {
        if (call.method != "load_end") {
          reply->notImplemented();
          return;
        }
        reply->success();
        if (self) emit self->loadEnded();
      });
  engine::async::fireAndForget(runBridge(bridge_));
  // The texture ignores presses, so they reach this widget, which takes the focus for the page.
  layout()->addWidget(new engine::TextureView(textures_, textureId, this));
  // The size may have changed while the plugin was making the view.
  if (recordedSize_ && *recordedSize_ != size()) scheduleDimensionCheck();
  if (hasFocus()) reportFocus(true);
}

BrowserViewWidget* Chromium::buildChromiumView(std::string url, std::vector<std::string> allowedHosts,
                                               PageHandlers handlers, ControllerCallback onCreated,
                                               QWidget* parent) const {
  return new BrowserViewWidget(messenger_, textures_, std::move(url), std::move(allowedHosts), std::move(handlers),
                               std::move(onCreated), parent);
}

std::optional<engine::EncodableMap> launchUrlExternal(const engine::EncodableMap& arguments) {
  const auto url = arguments.find(key("url"));
  const auto* text = url == arguments.end() ? nullptr : url->second.getIf<std::string>();
  const QUrl link = text ? QUrl(QString::fromStdString(*text), QUrl::StrictMode) : QUrl();
  const bool webLink = link.isValid() && !link.host().isEmpty() &&
                       (link.scheme() == QLatin1String("https") || link.scheme() == QLatin1String("http"));
  // Anything else could start a program or open a local file on behalf of a web page.
  if (!webLink) return engine::EncodableMap{{key("error"), engine::EncodableValue("refused")}};
  QDesktopServices::openUrl(link);
  return std::nullopt;
}

}  // namespace chromium
