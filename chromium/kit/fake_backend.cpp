/*
 * Stands in for a real browser engine in tests. What the plugin asks of a browser is written to
 * public fields, input as one text line per call, while creation and closing wait in the backend's
 * task queue until a slice runs them. Page events go the other way: a test calls the backend,
 * which passes them straight to the browser's handler unless that handler is gone or the browser
 * has closed. Page requests make a round trip, with the reply callback parked by id in the browser
 * until the plugin's response message arrives.
 */
#include "chromium/kit/fake_backend.h"

#include <nlohmann/json.hpp>

#include <QString>

#include <cstdio>
#include <stdexcept>

namespace chromium::kit {
namespace {

using Json = nlohmann::json;

// The page script's side of the two messages.
std::string encodeRequestAsThePageScript(int32_t id, const std::string& method, const engine::EncodableMap& arguments) {
  // The id and method lead the list, then one object per argument: id 7, method "open" and n = 3
  // give [7,"open",{"name":"n","type":"int","value":3}]. Arguments with a key that is not a
  // string, or a value of another type, are left out.
  Json list = Json::array({id, method});
  for (const auto& [key, value] : arguments) {
    const auto* name = key.getIf<std::string>();
    if (!name) continue;
    if (const auto* flag = value.getIf<bool>()) {
      list.push_back({{"type", "bool"}, {"name", *name}, {"value", *flag}});
    } else if (const auto* number = value.getIf<int32_t>()) {
      list.push_back({{"type", "int"}, {"name", *name}, {"value", *number}});
    } else if (const auto* text = value.getIf<std::string>()) {
      list.push_back({{"type", "string"}, {"name", *name}, {"value", *text}});
    }
  }
  return list.dump();
}

// An entry without a type or a value becomes the default EncodableValue instead of an error. A
// value that does not fit its stated type makes get throw, so a malformed response fails the test.
engine::EncodableValue responseValue(const Json& entry) {
  const auto type = entry.find("type");
  const auto value = entry.find("value");
  if (type == entry.end() || value == entry.end()) return {};
  if (*type == "bool") return engine::EncodableValue(value->get<bool>());
  if (*type == "int") return engine::EncodableValue(value->get<int32_t>());
  if (*type == "string") return engine::EncodableValue(value->get<std::string>());
  throw std::logic_error("a response entry of an unknown type");
}

std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

std::string utf8(const std::u16string& text) { return QString::fromStdU16String(text).toStdString(); }

// A zero unit means the key has no text and prints as "-", so the field in the recorded line is
// never blank.
std::string unit(char16_t character) { return character == 0 ? std::string("-") : utf8(std::u16string(1, character)); }

std::string place(const MouseEvent& event) {
  return "(" + std::to_string(event.x) + "," + std::to_string(event.y) + ") flags=" + hex(event.modifiers);
}

// The no-range marker is tested first; otherwise it would print as 4294967295-4294967295.
std::string range(Range value) {
  return value == Range::none() ? std::string("none") : std::to_string(value.from) + "-" + std::to_string(value.to);
}

const char* buttonName(MouseButton button) {
  switch (button) {
    case MouseButton::left: return "left";
    case MouseButton::middle: return "middle";
    case MouseButton::right: return "right";
  }
  // Reached only by a value outside the enumeration, such as a bad cast.
  return "?";
}

const char* keyTypeName(KeyEventType type) {
  switch (type) {
    case KeyEventType::keyDown: return "down";
    case KeyEventType::keyUp: return "up";
    case KeyEventType::character: return "char";
  }
  return "?";
}

}  // namespace

FakeBrowser::FakeBrowser(FakeBackend& backend, std::string url, BrowserSettings settings,
                         std::weak_ptr<BrowserHandler> handler)
    : initialUrl(std::move(url)), settings(settings), backend_(backend), handler_(std::move(handler)) {}

// Asks the handler within the call, not in a later slice, so a test can check the new rectangle at
// once.
void FakeBrowser::wasResized() {
  if (auto handler = handler_.lock()) viewRects.push_back(handler->viewRect());
}

// Nothing is fetched and no load end follows by itself; the test calls finishLoad. currentUrl
// changes at once, so the next page request already carries this address.
void FakeBrowser::loadUrl(const std::string& url) { loadedUrls.push_back(url); }

void FakeBrowser::close() {
  ++closeRequests;
  // Repeated closes are counted but queue nothing more, so onBeforeClose comes at most once.
  if (closeRequests > 1) return;
  // The captured self keeps the browser alive until the task has run, even if every other owner
  // lets go of it. The flag is set before the callback, so page events sent from inside
  // onBeforeClose are already dropped.
  backend_.queue([this, self = shared_from_this()] {
    closed = true;
    if (auto handler = handler_.lock()) handler->onBeforeClose();
  });
}

void FakeBrowser::sendMouseClickEvent(const MouseEvent& event, MouseButton button, bool mouseUp, int clickCount) {
  input.push_back(std::string("click ") + buttonName(button) + (mouseUp ? " up " : " down ") + place(event) +
                  " count=" + std::to_string(clickCount));
  // As on Linux, the page's context menu comes with the right button's press.
  if (button != MouseButton::right || mouseUp || closed) return;
  // The handler is asked only for a right press on an open browser, and the count rises only when
  // it agrees. The click itself was recorded above in every case.
  if (auto handler = handler_.lock(); handler && handler->onBeforeContextMenu()) ++contextMenusOpened;
}

void FakeBrowser::sendMouseMoveEvent(const MouseEvent& event, bool mouseLeave) {
  input.push_back(std::string(mouseLeave ? "leave " : "move ") + place(event));
}

void FakeBrowser::sendMouseWheelEvent(const MouseEvent& event, int deltaX, int deltaY) {
  input.push_back("wheel " + place(event) + " dx=" + std::to_string(deltaX) + " dy=" + std::to_string(deltaY));
}

void FakeBrowser::sendKeyEvent(const KeyEvent& event) {
  input.push_back(std::string("key ") + keyTypeName(event.type) + " key=" + hex(static_cast<uint32_t>(event.key)) +
                  " native=" + std::to_string(event.nativeKeyCode) + " char=" + unit(event.character) +
                  " unmodified=" + unit(event.unmodifiedCharacter) + " flags=" + hex(event.modifiers));
}

void FakeBrowser::imeSetComposition(const std::u16string& text, const std::vector<CompositionUnderline>& underlines,
                                    Range replacement, Range selection) {
  // Underlines are joined with ", " and an empty list prints as []. Their background colour is not
  // part of the line, so a test cannot see it here.
  std::string line = "composition \"" + utf8(text) + "\" underlines=[";
  for (std::size_t i = 0; i < underlines.size(); ++i) {
    if (i > 0) line += ", ";
    line += range(underlines[i].range) + " " + hex(underlines[i].color) + (underlines[i].thick ? " thick" : " thin");
  }
  input.push_back(line + "] replace=" + range(replacement) + " select=" + range(selection));
}

void FakeBrowser::imeCommitText(const std::u16string& text, Range replacement, int relativeCursorPosition) {
  input.push_back("commit \"" + utf8(text) + "\" " + range(replacement) +
                  " cursor=" + std::to_string(relativeCursorPosition));
}

void FakeBrowser::imeFinishComposingText(bool keepSelection) {
  input.push_back(keepSelection ? "finish keeping selection" : "finish");
}

void FakeBrowser::imeCancelComposition() { input.push_back("cancel"); }

void FakeBrowser::sendPageMessage(const std::string& name, const std::string& argumentList) {
  pageMessages.emplace_back(name, argumentList);
  // Other messages are only recorded. A response must be a JSON list that starts with the
  // request's id; parse, at or get throws otherwise.
  if (name != kPageResponseMessage) return;
  const Json list = Json::parse(argumentList);
  const auto waiting = awaitingResponses.find(list.at(0).get<int32_t>());
  // A response to an id nobody waits for, including a second one for the same request, ends here.
  if (waiting == awaitingResponses.end()) return;
  engine::EncodableMap reply;
  // Entry 0 is the id, so arguments start at 1. When a name occurs twice the last one wins.
  for (std::size_t i = 1; i < list.size(); ++i) {
    reply.insert_or_assign(engine::EncodableValue(list[i].at("name").get<std::string>()), responseValue(list[i]));
  }
  // The callback is taken out of the map before it runs, so it can send a new request under the
  // same id without that one being erased.
  auto callback = std::move(waiting->second);
  awaitingResponses.erase(waiting);
  callback(list.at(0).get<int32_t>(), reply);
}

bool FakeBackend::initialize(const Settings& given, PumpClient& pump) {
  ++initializeCalls;
  settings = given;
  // Kept even when initialize answers false. The pump is not owned and must outlive any later
  // requestWork.
  pump_ = &pump;
  return initializeSucceeds;
}

void FakeBackend::doMessageLoopWork() {
  ++slices;
  if (shutDown_) ++slicesAfterShutdown;
  std::deque<std::function<void()>> tasks;
  // Swapping the queue out first means that a task queued by a running task waits for the next
  // slice, and that growing the queue cannot disturb this loop.
  tasks.swap(tasks_);
  for (auto& task : tasks) task();
  if (duringSlice) duringSlice();
}

void FakeBackend::shutdown() {
  ++shutdownCalls;
  shutDown_ = true;
  // Work still queued is dropped: pending creations make no browser and pending closes never reach
  // onBeforeClose.
  tasks_.clear();
}

void FakeBackend::createBrowser(const std::string& url, const BrowserSettings& settings,
                                std::weak_ptr<BrowserHandler> handler) {
  if (shutDown_) throw std::logic_error("createBrowser after shutdown");
  ++creationRequests;
  queue([this, url, settings, handler] {
    // The handler is looked up when the slice runs, and the lock holds it until the task ends. The
    // browser is listed before onAfterCreated, so it can already be found during that callback.
    auto live = handler.lock();
    if (!live) return;
    auto browser = std::make_shared<FakeBrowser>(*this, url, settings, handler);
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
  // Lowest byte first gives BGRA order: 0x80402010 becomes 10 20 40 80.
  const uint8_t pixel[4] = {static_cast<uint8_t>(argb), static_cast<uint8_t>(argb >> 8),
                            static_cast<uint8_t>(argb >> 16), static_cast<uint8_t>(argb >> 24)};
  // Widened before multiplying, so a large frame does not overflow int. The buffer dies when this
  // method returns, so the handler must copy what it keeps.
  std::vector<uint8_t> frame(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  for (std::size_t i = 0; i < frame.size(); i += 4) std::copy(pixel, pixel + 4, frame.begin() + static_cast<long>(i));
  handler->onPaint(element, frame.data(), width, height, width * 4, dirty);
}

void FakeBackend::finishLoad(FakeBrowser& browser) {
  auto handler = browser.handler();
  if (handler && !browser.closed) handler->onLoadEnd();
}

void FakeBackend::showPopup(FakeBrowser& browser, bool show, Rect rect) {
  auto handler = browser.handler();
  if (!handler || browser.closed) return;
  // The place is sent before the popup shows, so the handler knows it on opening; closing sends no
  // rectangle.
  if (show) handler->onPopupSize(rect);
  handler->onPopupShow(show);
}

void FakeBackend::changeCursor(FakeBrowser& browser, Qt::CursorShape cursor) {
  auto handler = browser.handler();
  if (handler && !browser.closed) handler->onCursorChange(cursor);
}

void FakeBackend::sendPageMessage(FakeBrowser& browser, const std::string& frameUrl, bool mainFrame,
                                  const std::string& name, const std::string& argumentList) {
  auto handler = browser.handler();
  if (!handler || browser.closed) return;
  handler->onPageMessage(frameUrl, mainFrame, name, argumentList);
}

void FakeBackend::sendPageRequest(FakeBrowser& browser, int32_t id, const std::string& method,
                                  const engine::EncodableMap& arguments, PageReply reply) {
  // Stored before the message goes out, because the handler may respond within the call. Without a
  // reply callback the response is just recorded.
  if (reply) browser.awaitingResponses[id] = std::move(reply);
  sendPageMessage(browser, browser.currentUrl(), true, kPageRequestMessage,
                  encodeRequestAsThePageScript(id, method, arguments));
}

}  // namespace chromium::kit
