#include "chromium/plugin/embedded_client.h"

#include "chromium/plugin/input_events.h"
#include "chromium/plugin/page_origin.h"

#include <algorithm>
#include <cmath>

namespace chromium {

EmbeddedClient::EmbeddedClient(BrowserContext context, std::weak_ptr<ChromiumTexture> texture, PaintCallback onPaint,
                               PageRequestCallback onPageRequest)
    : context_(std::move(context)),
      texture_(std::move(texture)),
      onPaint_(std::move(onPaint)),
      onPageRequest_(std::move(onPageRequest)) {}

EmbeddedClient::~EmbeddedClient() {
  // A browser still open when its view goes away would keep rendering for nobody.
  if (browser_ && !disposed_) browser_->close();
}

void EmbeddedClient::createBrowser(kit::Backend& backend) {
  backend.createBrowser(context_.url, kit::BrowserSettings{.windowlessFrameRate = kWindowlessFrameRate},
                        weak_from_this());
}

void EmbeddedClient::onSizeChanged(int32_t width, int32_t height) {
  context_.width = width;
  context_.height = height;
  if (browser_) browser_->wasResized();
}

void EmbeddedClient::onDispose() {
  texture_.reset();
  disposed_ = true;
  if (browser_) browser_->close();
}

void EmbeddedClient::changeUrl(const std::string& url) {
  if (browser_) browser_->loadUrl(url);
}

kit::Rect EmbeddedClient::viewRect() const {
  return {0, 0, std::max<int32_t>(context_.width, 1), std::max<int32_t>(context_.height, 1)};
}

float EmbeddedClient::deviceScaleFactor() const { return context_.dpr; }

void EmbeddedClient::onPaint(kit::PaintElement element, const uint8_t* bgra, int width, int height, int strideBytes,
                             const std::vector<kit::Rect>& dirty) {
  if (dirty.empty()) return;
  auto texture = texture_.lock();
  if (!texture) return;
  if (element == kit::PaintElement::view) {
    texture->presentToBackBuffer(bgra, width, height, strideBytes);
  } else {
    if (!popupShown_) return;
    // The popup's place is in logical pixels; its frame, like the page's, in device pixels.
    const QPoint at(static_cast<int>(std::lround(popupRect_.x * context_.dpr)),
                    static_cast<int>(std::lround(popupRect_.y * context_.dpr)));
    texture->presentPopup(bgra, width, height, strideBytes, at);
  }
  if (onPaint_) onPaint_();
}

void EmbeddedClient::onPopupShow(bool show) {
  popupShown_ = show;
  if (show) return;
  popupRect_ = {};
  if (auto texture = texture_.lock()) {
    texture->hidePopup();
    if (onPaint_) onPaint_();
  }
}

void EmbeddedClient::onPopupSize(const kit::Rect& rect) { popupRect_ = rect; }

void EmbeddedClient::onCursorChange(Qt::CursorShape cursor) {
  if (onCursor_) onCursor_(cursor);
}

// The page's menu would offer navigation and saving that the application does not want.
bool EmbeddedClient::onBeforeContextMenu() { return false; }

void EmbeddedClient::onAfterCreated(std::shared_ptr<kit::Browser> browser) {
  if (disposed_) {
    // The view went away while the kit was still making its browser.
    browser->close();
    return;
  }
  browser_ = std::move(browser);
  textInput_ = std::make_unique<TextInputClient>(browser_);
}

void EmbeddedClient::onBeforeClose() {
  browser_.reset();
  if (textInput_) textInput_->detach();
  textInput_.reset();
}

void EmbeddedClient::onLoadEnd() {
  if (!disposed_ && onLoadEnd_) onLoadEnd_();
}

void EmbeddedClient::onMouseEvent(const QMouseEvent& event, int clickCount, bool onPage) {
  if (!browser_) return;
  const auto forward = input::mouseForward(event, context_, clickCount);
  if (!forward) return;
  switch (forward->call) {
    case input::MouseCall::move: browser_->sendMouseMoveEvent(forward->event, false); return;
    case input::MouseCall::press:
      // A press beside the page, or on a control over it, is the application's: the page would take
      // it for a click at its nearest edge and select text there, or act under the control.
      if (!onPage) return;
      pressedOnPage_ |= event.button();
      browser_->sendMouseClickEvent(forward->event, forward->button, false, forward->clickCount);
      return;
    case input::MouseCall::release:
      if (!pressedOnPage_.testFlag(event.button())) return;
      pressedOnPage_ &= ~event.button();
      browser_->sendMouseClickEvent(forward->event, forward->button, true, forward->clickCount);
      return;
  }
}

void EmbeddedClient::onWheelEvent(const QWheelEvent& event) {
  if (!browser_) return;
  const auto forward = input::wheelForward(event, context_);
  browser_->sendMouseWheelEvent(forward.event, forward.deltaX, forward.deltaY);
}

void EmbeddedClient::onKeyEvent(const QKeyEvent& event) {
  if (!browser_) return;
  if (event.type() == QEvent::KeyRelease) {
    // A held key repeats as presses; the toolkit's releases between them are not the key's.
    if (event.isAutoRepeat()) return;
    browser_->sendKeyEvent(input::keyEvent(event, kit::KeyEventType::keyUp));
    return;
  }
  // Pressing a modifier alone sends nothing; its release is a key up.
  if (event.type() != QEvent::KeyPress || input::isModifierKey(event.key()) || !textInput_) return;
  textInput_->handleKeyDown(event, input::keyEvent(event, kit::KeyEventType::keyDown));
}

void EmbeddedClient::onInputMethodEvent(const QInputMethodEvent& event) {
  if (textInput_) textInput_->handleInputMethodEvent(event);
}

void EmbeddedClient::onPageMessage(const std::string& frameUrl, bool mainFrame, const std::string& name,
                                   const std::string& argumentList) {
  // Frames inside the page (advertising, embedded videos) and pages the view was led to are not
  // the application's pages: they never reach its handlers.
  if (name != kit::kPageRequestMessage || !mainFrame || !onPageRequest_) return;
  if (!isAllowedPageOrigin(frameUrl, context_.allowedHosts)) return;
  auto request = kit::decodePageRequest(argumentList);
  if (!request) return;
  // The reply goes to the browser the request came from while this client still shows it; a page
  // that closed in the meantime gets nothing.
  std::weak_ptr<kit::Browser> target = browser_;
  onPageRequest_(std::move(*request),
                 [client = weak_from_this(), target](int32_t id, const engine::EncodableMap& reply) {
                   const auto live = client.lock();
                   const auto browser = target.lock();
                   if (!live || !browser || live->browser_ != browser) return;
                   browser->sendPageMessage(kit::kPageResponseMessage, kit::encodePageResponse(id, reply));
                 });
}

}  // namespace chromium
