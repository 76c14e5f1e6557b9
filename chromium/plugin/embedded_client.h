#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chromium/kit/browser_kit.h"
#include "chromium/kit/page_messages.h"
#include "chromium/plugin/chromium_texture.h"
#include "chromium/plugin/text_input_client.h"

class QInputMethodEvent;
class QKeyEvent;
class QMouseEvent;
class QWheelEvent;

namespace chromium {

// The creation record of one view, in logical pixels; width and height follow resizes.
struct BrowserContext {
  std::string url;  // UTF-8
  int32_t width = 0;
  int32_t height = 0;
  int32_t top = 0;
  int32_t left = 0;
  float dpr = 1.0f;
  // The hosts whose pages may call the application (page_origin.h).
  std::vector<std::string> allowedHosts;
};

// The kit's client of one view: creates its browser, answers the kit's questions about the view,
// puts painted frames into the view's texture and passes page requests on. Held by its view; the
// kit holds it weakly, so a creation or paint for a view that is gone does nothing.
class EmbeddedClient : public kit::BrowserHandler, public std::enable_shared_from_this<EmbeddedClient> {
 public:
  using PaintCallback = std::function<void()>;
  using CursorCallback = std::function<void(Qt::CursorShape cursor)>;
  using LoadEndCallback = std::function<void()>;
  // One page request, with the callback that answers it to the page.
  using PageRequestCallback = std::function<void(kit::PageRequest request, kit::PageReply reply)>;

  EmbeddedClient(BrowserContext context, std::weak_ptr<ChromiumTexture> texture, PaintCallback onPaint,
                 PageRequestCallback onPageRequest);
  ~EmbeddedClient() override;

  // The most frames a second the view's browser delivers.
  static constexpr int kWindowlessFrameRate = 30;

  // Asks the kit for the view's browser; it arrives in a later pump slice.
  void createBrowser(kit::Backend& backend);

  // The view interface the plugin drives.
  void onSizeChanged(int32_t width, int32_t height);
  void onDispose();
  void changeUrl(const std::string& url);
  // Input from the window, once the browser exists (input_events.h has the mapping).
  // `clickCount` is the count of the latest press, which its release repeats. A press goes to the
  // page only when it lands `onPage` (the page is what the window shows under it); a release only
  // when its press went to the page, wherever the pointer is then.
  void onMouseEvent(const QMouseEvent& event, int clickCount, bool onPage);
  void onWheelEvent(const QWheelEvent& event);
  void onKeyEvent(const QKeyEvent& event);
  void onInputMethodEvent(const QInputMethodEvent& event);
  // Where the page's pointer shapes go (the view's widgets).
  void setCursorCallback(CursorCallback onCursor) { onCursor_ = std::move(onCursor); }
  // Where the ends of the page's loads go (the view's channel), until the view is disposed.
  void setLoadEndCallback(LoadEndCallback onLoadEnd) { onLoadEnd_ = std::move(onLoadEnd); }

  const BrowserContext& context() const { return context_; }
  bool hasBrowser() const { return browser_ != nullptr; }

  // kit::BrowserHandler
  kit::Rect viewRect() const override;
  float deviceScaleFactor() const override;
  void onPaint(kit::PaintElement element, const uint8_t* bgra, int width, int height, int strideBytes,
               const std::vector<kit::Rect>& dirty) override;
  void onPopupShow(bool show) override;
  void onPopupSize(const kit::Rect& rect) override;
  void onCursorChange(Qt::CursorShape cursor) override;
  bool onBeforeContextMenu() override;
  void onAfterCreated(std::shared_ptr<kit::Browser> browser) override;
  void onBeforeClose() override;
  void onLoadEnd() override;
  // Passes on "vimu-request" messages of the main frame of an allowed page; drops everything else.
  void onPageMessage(const std::string& frameUrl, bool mainFrame, const std::string& name,
                     const std::string& argumentList) override;

 private:
  BrowserContext context_;
  std::weak_ptr<ChromiumTexture> texture_;
  PaintCallback onPaint_;
  PageRequestCallback onPageRequest_;
  CursorCallback onCursor_;
  LoadEndCallback onLoadEnd_;
  std::shared_ptr<kit::Browser> browser_;
  // Exists while the browser does.
  std::unique_ptr<TextInputClient> textInput_;
  bool disposed_ = false;
  bool popupShown_ = false;
  kit::Rect popupRect_;
  // The buttons pressed on the page and not yet released: their releases go to the page wherever
  // the pointer is, so a drag that ends outside the view still ends.
  Qt::MouseButtons pressedOnPage_;
};

}  // namespace chromium
