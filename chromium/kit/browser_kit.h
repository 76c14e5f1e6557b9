#pragma once

#include <Qt>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The browser kit: the surface the browser plugin drives, and no more. A backend (the fake for
// tests, Qt WebEngine for users) implements it. Every call into a backend, and every callback out
// of it, happens on the UI thread inside a message-pump slice, except
// PumpClient::scheduleMessagePumpWork, which may come from any thread.
namespace chromium::kit {

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// What the kit is started with.
struct Settings {
  // The renderer sandbox; off only when the process runs as root.
  bool sandbox = true;
  // The browser process's program name followed by the switches allowed through, each as
  // "--name" or "--name=value".
  std::vector<std::string> arguments;
};

// The plugin's message pump, asked for work by the kit from any of its threads.
class PumpClient {
 public:
  virtual ~PumpClient() = default;
  // `delayMs` at most 0: work now; otherwise work within that many milliseconds.
  virtual void scheduleMessagePumpWork(int64_t delayMs) = 0;
};

// The flags of an input event.
namespace event_flags {
inline constexpr uint32_t capsLockOn = 0x1;
inline constexpr uint32_t shiftDown = 0x2;
inline constexpr uint32_t controlDown = 0x4;
inline constexpr uint32_t altDown = 0x8;
inline constexpr uint32_t leftMouseButton = 0x10;
inline constexpr uint32_t middleMouseButton = 0x20;
inline constexpr uint32_t rightMouseButton = 0x40;
// The Meta (Super) key, in the place of the command key.
inline constexpr uint32_t commandDown = 0x80;
inline constexpr uint32_t keyPad = 0x200;
}  // namespace event_flags

// A pointer event at a place in the view, in logical pixels from its top-left corner.
struct MouseEvent {
  int x = 0;
  int y = 0;
  uint32_t modifiers = 0;
};

enum class MouseButton { left = 0, middle = 1, right = 2 };

enum class KeyEventType { keyDown = 1, keyUp = 2, character = 3 };

struct KeyEvent {
  KeyEventType type = KeyEventType::keyDown;
  uint32_t modifiers = 0;
  // The toolkit's key (Qt::Key) and the keyboard's scan code.
  int key = 0;
  uint32_t nativeKeyCode = 0;
  // The first UTF-16 unit of the key's text, with and without the modifiers; 0 for none.
  char16_t character = 0;
  char16_t unmodifiedCharacter = 0;
};

// A range of UTF-16 units in the composed text, [from, to).
struct Range {
  uint32_t from = 0;
  uint32_t to = 0;

  // No range: the kit chooses (the selection, or the composition's own place).
  static constexpr Range none() { return {0xFFFFFFFF, 0xFFFFFFFF}; }
  bool operator==(const Range&) const = default;
};

struct CompositionUnderline {
  Range range;
  // 0xAARRGGBB.
  uint32_t color = 0xFF000000;
  uint32_t backgroundColor = 0;
  bool thick = false;
  bool operator==(const CompositionUnderline&) const = default;
};

// One windowless browser as the plugin holds it.
class Browser {
 public:
  virtual ~Browser() = default;
  // The view rectangle or scale changed; the kit asks the handler again.
  virtual void wasResized() = 0;
  virtual void loadUrl(const std::string& url) = 0;
  // Asks the browser to close; the handler's onBeforeClose follows in a later slice.
  virtual void close() = 0;
  // Sends a named message with its argument list (JSON text) to the page script of the main
  // frame. Dropped when the page has no script to take it.
  virtual void sendPageMessage(const std::string& name, const std::string& argumentList) = 0;

  virtual void sendMouseClickEvent(const MouseEvent& event, MouseButton button, bool mouseUp, int clickCount) = 0;
  virtual void sendMouseMoveEvent(const MouseEvent& event, bool mouseLeave) = 0;
  // Scroll distances in pixels.
  virtual void sendMouseWheelEvent(const MouseEvent& event, int deltaX, int deltaY) = 0;
  virtual void sendKeyEvent(const KeyEvent& event) = 0;

  // Input methods: the text being composed, with its underlines and selection; text committed in
  // its place; the composition ended keeping its text; the composition dropped.
  virtual void imeSetComposition(const std::u16string& text, const std::vector<CompositionUnderline>& underlines,
                                 Range replacement, Range selection) = 0;
  virtual void imeCommitText(const std::u16string& text, Range replacement, int relativeCursorPosition) = 0;
  virtual void imeFinishComposingText(bool keepSelection) = 0;
  virtual void imeCancelComposition() = 0;
};

// What a paint is of: the page, or the select list popup open over it.
enum class PaintElement { view, popup };

// The plugin's side of one browser. The kit holds it weakly: a handler that is gone gets nothing.
class BrowserHandler {
 public:
  virtual ~BrowserHandler() = default;
  // The view in logical pixels; never smaller than 1 x 1.
  virtual Rect viewRect() const = 0;
  virtual float deviceScaleFactor() const = 0;
  // A painted frame in device pixels: `bgra` holds height rows of `strideBytes` bytes,
  // premultiplied BGRA, valid only during the call. `dirty` lists the changed rectangles; empty
  // means nothing changed.
  virtual void onPaint(PaintElement element, const uint8_t* bgra, int width, int height, int strideBytes,
                       const std::vector<Rect>& dirty) = 0;
  // A select list popup opens or closes over the page.
  virtual void onPopupShow(bool show) = 0;
  // Where the popup sits in the view, in logical pixels.
  virtual void onPopupSize(const Rect& rect) = 0;
  // The page asks for another pointer shape.
  virtual void onCursorChange(Qt::CursorShape cursor) = 0;
  // Whether the page's context menu may open (a right click).
  virtual bool onBeforeContextMenu() = 0;
  virtual void onAfterCreated(std::shared_ptr<Browser> browser) = 0;
  virtual void onBeforeClose() = 0;
  // The main frame finished loading its document, or showing the error page of a load that
  // failed. A load given up for another one is not reported.
  virtual void onLoadEnd() = 0;
  // A named message from the page script of one frame, with its argument list (JSON text, not
  // checked by the kit) and the address of the frame's document.
  virtual void onPageMessage(const std::string& frameUrl, bool mainFrame, const std::string& name,
                             const std::string& argumentList) = 0;
};

// How one browser is made.
struct BrowserSettings {
  // The most frames a second the browser hands to its handler; a burst of renderings between two
  // deliveries is delivered once, as it stands at the end.
  int windowlessFrameRate = 30;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Starts the kit once; false when it could not start.
  virtual bool initialize(const Settings& settings, PumpClient& pump) = 0;
  // Runs one slice of the kit's work.
  virtual void doMessageLoopWork() = 0;
  virtual void shutdown() = 0;
  // Starts creating a browser for `url`; the handler's onAfterCreated follows in a later slice
  // unless the handler is gone by then.
  virtual void createBrowser(const std::string& url, const BrowserSettings& settings,
                             std::weak_ptr<BrowserHandler> handler) = 0;
};

}  // namespace chromium::kit
