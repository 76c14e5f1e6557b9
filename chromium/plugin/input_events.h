#pragma once

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <cstdint>
#include <optional>
#include <vector>

#include "chromium/kit/browser_kit.h"
#include "chromium/plugin/embedded_client.h"

// How the toolkit's input becomes the browser's: the one place where keys, modifiers, buttons,
// wheel distances and input-method events are mapped. The tables below are the mapping.
namespace chromium::input {

// Modifier keys held, as the event reports them, to the browser's flags.
struct ModifierRow {
  Qt::KeyboardModifier held;
  uint32_t flag;
};
inline constexpr ModifierRow kModifierTable[] = {
    {Qt::ShiftModifier, kit::event_flags::shiftDown},
    {Qt::ControlModifier, kit::event_flags::controlDown},
    {Qt::AltModifier, kit::event_flags::altDown},
    {Qt::MetaModifier, kit::event_flags::commandDown},
};

// The X11 lock bit of a key event's native modifiers: caps lock is on (the toolkit has no
// modifier for it).
inline constexpr uint32_t kNativeCapsLockBit = 0x2;

// Mouse events: what each becomes. Moves with a button held (drags) are not passed on, and a
// press of another button is ignored. The toolkit reports the second press of a double click
// twice, as a press and then as a double click: the press carries the click's count, so the
// double click itself is not passed on.
enum class MouseCall { press, release, move };
struct MouseRow {
  QEvent::Type type;
  Qt::MouseButton button;
  MouseCall call;
  kit::MouseButton browserButton;
  uint32_t flag;
};
inline constexpr MouseRow kMouseTable[] = {
    {QEvent::MouseButtonPress, Qt::LeftButton, MouseCall::press, kit::MouseButton::left,
     kit::event_flags::leftMouseButton},
    {QEvent::MouseButtonRelease, Qt::LeftButton, MouseCall::release, kit::MouseButton::left,
     kit::event_flags::leftMouseButton},
    {QEvent::MouseButtonPress, Qt::RightButton, MouseCall::press, kit::MouseButton::right,
     kit::event_flags::rightMouseButton},
    {QEvent::MouseButtonRelease, Qt::RightButton, MouseCall::release, kit::MouseButton::right,
     kit::event_flags::rightMouseButton},
    {QEvent::MouseButtonPress, Qt::MiddleButton, MouseCall::press, kit::MouseButton::middle,
     kit::event_flags::middleMouseButton},
    {QEvent::MouseButtonRelease, Qt::MiddleButton, MouseCall::release, kit::MouseButton::middle,
     kit::event_flags::middleMouseButton},
    {QEvent::MouseMove, Qt::NoButton, MouseCall::move, kit::MouseButton::left, 0},
};

// A wheel that reports no pixel distance (a notched mouse wheel) scrolls this many pixels per
// notch of 120 eighths of a degree.
inline constexpr int kPixelsPerWheelNotch = 50;

// Keys that only change the modifiers: pressing one sends nothing, releasing it sends a key up.
inline constexpr Qt::Key kModifierKeys[] = {Qt::Key_Shift, Qt::Key_Control, Qt::Key_Alt,     Qt::Key_AltGr,
                                            Qt::Key_Meta,  Qt::Key_Super_L, Qt::Key_Super_R, Qt::Key_CapsLock};

// The key pad's clear key sends a key down and no character.
inline constexpr Qt::Key kKeyPadClear = Qt::Key_Clear;

// One mouse event as the browser takes it: the call, and for a press or release its button and
// click count. Nothing for an event that is not passed on.
struct MouseForward {
  MouseCall call;
  kit::MouseButton button;
  int clickCount;
  kit::MouseEvent event;
};
// `clickCount` is the count of the latest press (its place in a run of clicks), which its release
// repeats.
std::optional<MouseForward> mouseForward(const QMouseEvent& event, const BrowserContext& context, int clickCount);

// Counts presses into runs of clicks as the desktop does: a press of the same button within the
// double-click time and distance of the one before continues its run (2 for a double click, 3 for
// a triple click); any other press starts a new run.
class ClickCounter {
 public:
  // The count of `press`.
  int press(const QMouseEvent& press);
  // The count of the latest press.
  int count() const { return count_; }

 private:
  int count_ = 1;
  Qt::MouseButton button_ = Qt::NoButton;
  quint64 timestamp_ = 0;
  QPointF at_;
};

struct WheelForward {
  kit::MouseEvent event;
  int deltaX;
  int deltaY;
};
WheelForward wheelForward(const QWheelEvent& event, const BrowserContext& context);

// The flags of a key event.
uint32_t keyFlags(const QKeyEvent& event);
bool isModifierKey(int key);
// The key event for the browser, of `type`.
kit::KeyEvent keyEvent(const QKeyEvent& event, kit::KeyEventType type);

// Underlines of the text an input method composes; one thin black line under all of it when the
// input method gives none. A clause with a background (the one being converted) is thick.
std::vector<kit::CompositionUnderline> compositionUnderlines(const QInputMethodEvent& event);
// Where the input method puts the cursor in the composed text: an empty range at it, or none.
kit::Range compositionSelection(const QInputMethodEvent& event);

}  // namespace chromium::input
