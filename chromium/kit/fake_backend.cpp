#include "chromium/kit/fake_backend.h"

#include <stdexcept>

namespace chromium::kit {

FakeBrowser::FakeBrowser(FakeBackend& backend, std::string url, std::weak_ptr<BrowserHandler> handler)
    : initialUrl(std::move(url)), backend_(backend), handler_(std::move(handler)) {}

void FakeBrowser::wasResized() {
  if (auto handler = handler_.lock()) viewRects.push_back(handler->viewRect());
}

void FakeBrowser::loadUrl(const std::string& url) { loadedUrls.push_back(url); }

void FakeBrowser::close() {
  ++closeRequests;
  if (closeRequests > 1) return;
  backend_.queue([this, self = shared_from_this()] {
    closed = true;
    if (auto handler = handler_.lock()) handler->onBeforeClose();
  });
}

bool FakeBackend::initialize(const Settings& given, PumpClient& pump) {
  ++initializeCalls;
  settings = given;
  pump_ = &pump;
  return initializeSucceeds;
}

void FakeBackend::doMessageLoopWork() {
  ++slices;
  if (shutDown_) ++slicesAfterShutdown;
  std::deque<std::function<void()>> tasks;
  tasks.swap(tasks_);
  for (auto& task : tasks) task();
  if (duringSlice) duringSlice();
}

void FakeBackend::shutdown() {
  ++shutdownCalls;
  shutDown_ = true;
  tasks_.clear();
}

void FakeBackend::createBrowser(const std::string& url, std::weak_ptr<BrowserHandler> handler) {
  if (shutDown_) throw std::logic_error("createBrowser after shutdown");
  ++creationRequests;
  queue([this, url, handler] {
    auto live = handler.lock();
    if (!live) return;
    auto browser = std::make_shared<FakeBrowser>(*this, url, handler);
    browser->viewRects.push_back(live->viewRect());
    browsers.push_back(browser);
    live->onAfterCreated(browser);
  });
}

void FakeBackend::requestWork(int64_t delayMs) {
  if (pump_) pump_->scheduleMessagePumpWork(delayMs);
}

void FakeBackend::paint(FakeBrowser& browser, uint32_t argb, int width, int height, std::vector<Rect> dirty,
                        PaintElement element) {
  auto handler = browser.handler();
  if (!handler || browser.closed) return;
  const uint8_t pixel[4] = {static_cast<uint8_t>(argb), static_cast<uint8_t>(argb >> 8),
                            static_cast<uint8_t>(argb >> 16), static_cast<uint8_t>(argb >> 24)};
  std::vector<uint8_t> frame(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  for (std::size_t i = 0; i < frame.size(); i += 4) std::copy(pixel, pixel + 4, frame.begin() + static_cast<long>(i));
  handler->onPaint(element, frame.data(), width, height, width * 4, dirty);
}

void FakeBackend::showPopup(FakeBrowser& browser, bool show, Rect rect) {
  auto handler = browser.handler();
  if (!handler || browser.closed) return;
  if (show) handler->onPopupSize(rect);
  handler->onPopupShow(show);
}

void FakeBackend::sendPageRequest(FakeBrowser& browser, int32_t id, const std::string& method,
                                  const engine::EncodableMap& arguments, PageReply reply) {
  auto handler = browser.handler();
  if (!handler || browser.closed) return;
  handler->onPageRequest(id, method, arguments, std::move(reply));
}

}  // namespace chromium::kit
