#include "chromium/plugin/chromium_view.h"

#include "chromium/channel/channel_names.h"
#include "engine/textures/texture_view.h"

namespace chromium {
namespace {

// Requests a page may have waiting for the application; past this a misbehaving page's requests
// are dropped rather than held without bound.
constexpr std::size_t kLongestRequestQueue = 256;

}  // namespace

std::string ChromiumView::channelName(int64_t textureId) { return viewChannelName(textureId); }

ChromiumView::ChromiumView(engine::PluginRegistrar& registrar) : registrar_(registrar) {}

std::shared_ptr<ChromiumView> ChromiumView::create(engine::PluginRegistrar& registrar, kit::Backend& backend,
                                                   BrowserContext context) {
  std::shared_ptr<ChromiumView> view(new ChromiumView(registrar));
  const std::weak_ptr<ChromiumView> weakView = view;
  auto texture = std::make_shared<ChromiumTexture>();
  view->client_ = std::make_shared<EmbeddedClient>(
      std::move(context), texture,
      [weakView] {
        if (auto live = weakView.lock()) live->registrar_.textures().markFrameAvailable(live->textureId_);
      },
      [weakView](kit::PageRequest request, kit::PageReply reply) {
        if (auto live = weakView.lock()) live->emitPageRequest({std::move(request), std::move(reply)});
      });
  // From here the registry alone keeps the texture alive; the client only points at it.
  view->textureId_ = registrar.textures().registerTexture(std::move(texture));
  view->client_->setCursorCallback([weakView](Qt::CursorShape cursor) {
    if (auto live = weakView.lock()) live->showCursor(cursor);
  });
  view->client_->setLoadEndCallback([weakView] {
    auto live = weakView.lock();
    if (live && live->channel_) live->channel_->invokeMethod("load_end", engine::EncodableValue(), {});
  });
  view->channel_ = std::make_unique<engine::MethodChannel>(channelName(view->textureId_), registrar.messenger());
  view->channel_->setMethodCallHandler(
      [weakView](const engine::MethodCall& call, std::unique_ptr<engine::MethodReply> reply) {
        if (auto live = weakView.lock()) live->handleMethodCall(call, std::move(reply));
      });
  view->client_->createBrowser(backend);
  return view;
}

void ChromiumView::showCursor(Qt::CursorShape cursor) {
  QWidget* window = registrar_.window();
  if (!window) return;
  // Only the widgets that show this view's texture take the page's pointer, never the whole
  // application.
  for (auto* shown : window->findChildren<engine::TextureView*>()) {
    if (shown->textureId() == textureId_) shown->setCursor(cursor);
  }
}

bool ChromiumView::showsPageAt(QPoint windowPoint) const {
  QWidget* window = registrar_.window();
  QWidget* hit = window ? window->childAt(windowPoint) : nullptr;
  if (!hit) return false;
  for (auto* shown : window->findChildren<engine::TextureView*>()) {
    if (shown->textureId() != textureId_ || !shown->isVisibleTo(window)) continue;
    // The texture lets presses through to the widget that holds it, which the window hands them to.
    if (shown->rect().contains(shown->mapFrom(window, windowPoint)) && (hit == shown || hit->isAncestorOf(shown))) {
      return true;
    }
  }
  return false;
}

ChromiumView::~ChromiumView() {
  if (channel_) channel_->setMethodCallHandler({});
}

void ChromiumView::handleMethodCall(const engine::MethodCall& call, std::unique_ptr<engine::MethodReply> reply) {
  if (call.method != "next_call") {
    reply->notImplemented();
    return;
  }
  // A call parked before is given up; only one poll is outstanding per view.
  pendingResult_ = std::move(reply);
  if (const auto* answer = call.arguments.getIf<engine::EncodableMap>()) {
    const auto id = answer->find(engine::EncodableValue("id"));
    const auto replyMap = answer->find(engine::EncodableValue("reply"));
    const auto* values = replyMap == answer->end() ? nullptr : replyMap->second.getIf<engine::EncodableMap>();
    const auto requestId = id == answer->end() ? std::nullopt : id->second.asInt64();
    // A reply with no request in flight has nowhere to go and is dropped.
    if (pendingCallback_ && requestId && values) {
      auto callback = std::move(pendingCallback_);
      pendingCallback_ = nullptr;
      callback(static_cast<int32_t>(*requestId), *values);
    }
  }
  answerParkedCall();
}

void ChromiumView::emitPageRequest(WaitingRequest request) {
  if (waitingRequests_.size() >= kLongestRequestQueue) return;
  waitingRequests_.push_back(std::move(request));
  answerParkedCall();
}

void ChromiumView::answerParkedCall() {
  if (!pendingResult_ || waitingRequests_.empty()) return;
  WaitingRequest waiting = std::move(waitingRequests_.front());
  waitingRequests_.pop_front();
  pendingCallback_ = std::move(waiting.reply);
  auto parked = std::move(pendingResult_);
  parked->success(engine::EncodableMap{
      {engine::EncodableValue("id"), engine::EncodableValue(waiting.request.id)},
      {engine::EncodableValue("method"), engine::EncodableValue(std::move(waiting.request.method))},
      {engine::EncodableValue("arguments"), engine::EncodableValue(std::move(waiting.request.arguments))},
  });
}

}  // namespace chromium
