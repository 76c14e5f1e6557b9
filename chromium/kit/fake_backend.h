#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chromium/kit/browser_kit.h"
#include "chromium/kit/page_messages.h"

// A deterministic kit for tests: nothing happens between slices, every callback runs inside
// doMessageLoopWork or from an explicit call of the test, and every call of the plugin is recorded.
namespace chromium::kit {

class FakeBackend;

class FakeBrowser : public Browser, public std::enable_shared_from_this<FakeBrowser> {
 public:
  FakeBrowser(FakeBackend& backend, std::string url, BrowserSettings settings, std::weak_ptr<BrowserHandler> handler);

  void wasResized() override;
  void loadUrl(const std::string& url) override;
  void close() override;
  void sendPageMessage(const std::string& name, const std::string& argumentList) override;
  void sendMouseClickEvent(const MouseEvent& event, MouseButton button, bool mouseUp, int clickCount) override;
  void sendMouseMoveEvent(const MouseEvent& event, bool mouseLeave) override;
  void sendMouseWheelEvent(const MouseEvent& event, int deltaX, int deltaY) override;
  void sendKeyEvent(const KeyEvent& event) override;
  void imeSetComposition(const std::u16string& text, const std::vector<CompositionUnderline>& underlines,
                         Range replacement, Range selection) override;
  void imeCommitText(const std::u16string& text, Range replacement, int relativeCursorPosition) override;
  void imeFinishComposingText(bool keepSelection) override;
  void imeCancelComposition() override;

  std::shared_ptr<BrowserHandler> handler() const { return handler_.lock(); }
  // The main frame's address: the last one loaded.
  const std::string& currentUrl() const { return loadedUrls.empty() ? initialUrl : loadedUrls.back(); }

  std::string initialUrl;
  // What the plugin made the browser with.
  BrowserSettings settings;
  std::vector<std::string> loadedUrls;
  // The view rectangle the handler gave at creation and at each resize.
  std::vector<Rect> viewRects;
  int closeRequests = 0;
  bool closed = false;
  // Every input call, one readable line each, for example
  //   "click left down (10,20) flags=0x10 count=1", "move (3,4) flags=0x0", "wheel (3,4) dx=0 dy=-53",
  //   "key down key=0x41 native=38 char=a unmodified=a flags=0x2", "commit \"é\" none cursor=0",
  //   "composition \"e\" underlines=[0-1 0xff000000 thin] replace=none select=1-1", "finish", "cancel".
  std::vector<std::string> input;
  // Context menus opened: right presses whose menu the handler let open.
  int contextMenusOpened = 0;
  // Every message the page script got, as (name, argument list).
  std::vector<std::pair<std::string, std::string>> pageMessages;
  // The page's requests waiting for their response, by id.
  std::map<int32_t, PageReply> awaitingResponses;

 private:
  FakeBackend& backend_;
  std::weak_ptr<BrowserHandler> handler_;
};

class FakeBackend : public Backend {
 public:
  bool initialize(const Settings& settings, PumpClient& pump) override;
  void doMessageLoopWork() override;
  void shutdown() override;
  void createBrowser(const std::string& url, const BrowserSettings& settings,
                     std::weak_ptr<BrowserHandler> handler) override;

  // What initialize answers.
  bool initializeSucceeds = true;
  // Runs inside each slice, after the queued work (for example to enter the pump again).
  std::function<void()> duringSlice;

  std::optional<Settings> settings;
  int initializeCalls = 0;
  std::atomic<int> slices = 0;
  int shutdownCalls = 0;
  // Slices run after shutdown (there must be none).
  int slicesAfterShutdown = 0;
  // Creations asked for, and the browsers made from them (a creation whose handler is gone by
  // its slice makes none).
  int creationRequests = 0;
  std::vector<std::shared_ptr<FakeBrowser>> browsers;

  // Asks the plugin's pump for work, as the kit's threads do.
  void requestWork(int64_t delayMs);
  // Paints a frame of one colour (0xAARRGGBB, premultiplied) into the browser's view.
  void paint(FakeBrowser& browser, uint32_t argb, int width, int height, std::vector<Rect> dirty,
             PaintElement element = PaintElement::view);
  // The main frame's load ends.
  void finishLoad(FakeBrowser& browser);
  // Opens a select list popup at `rect` (logical pixels), or closes it.
  void showPopup(FakeBrowser& browser, bool show, Rect rect = {});
  // The page asks for another pointer shape.
  void changeCursor(FakeBrowser& browser, Qt::CursorShape cursor);
  // A message from a frame's page script, exactly as given.
  void sendPageMessage(FakeBrowser& browser, const std::string& frameUrl, bool mainFrame, const std::string& name,
                       const std::string& argumentList);
  // A request from the main frame's page script, made as the script makes it; `reply` gets the
  // response the script receives, each entry's value typed as sent (null for a name alone).
  void sendPageRequest(FakeBrowser& browser, int32_t id, const std::string& method,
                       const engine::EncodableMap& arguments, PageReply reply);

 private:
  friend class FakeBrowser;
  void queue(std::function<void()> task) { tasks_.push_back(std::move(task)); }

  PumpClient* pump_ = nullptr;
  bool shutDown_ = false;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace chromium::kit
