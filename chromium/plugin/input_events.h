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
// press of another button is ignored.
enum class MouseCall { press, release, move };
struct MouseRow {
  QEvent::Type type;
  Qt::MouseButton button;
  MouseCall call;
  kit::MouseButton browserButton;
  uint32_t flag;
  int clickCount;  // 0: the count of the press it ends
};
inline constexpr MouseRow kMouseTable[] = {
    {QEvent::MouseButtonPress, Qt::LeftButton, MouseCall::press, kit::MouseButton::left,
     kit::event_flags::leftMouseButton, 1},
    {QEvent::MouseButtonDblClick, Qt::LeftButton, MouseCall::press, kit::MouseButton::left,
     kit::event_flags::leftMouseButton, 2},
    {QEvent::MouseButtonRelease, Qt::LeftButton, MouseCall::release, kit::MouseButton::left,
     kit::event_flags::leftMouseButton, 0},
    {QEvent::MouseButtonPress, Qt::RightButton, MouseCall::press, kit::MouseButton::right,
     kit::event_flags::rightMouseButton, 1},
    {QEvent::MouseButtonDblClick, Qt::RightButton, MouseCall::press, kit::MouseButton::right,
     kit::event_flags::rightMouseButton, 2},
    {QEvent::MouseButtonRelease, Qt::RightButton, MouseCall::release, kit::MouseButton::right,
     kit::event_flags::rightMouseButton, 0},
    {QEvent::MouseButtonPress, Qt::MiddleButton, MouseCall::press, kit::MouseButton::middle,
     kit::event_flags::middleMouseButton, 1},
    {QEvent::MouseButtonDblClick, Qt::MiddleButton, MouseCall::press, kit::MouseButton::middle,
     kit::event_flags::middleMouseButton, 2},
    {QEvent::MouseButtonRelease, Qt::MiddleButton, MouseCall::release, kit::MouseButton::middle,
     kit::event_flags::middleMouseButton, 0},
    {QEvent::MouseMove, Qt::NoButton, MouseCall::move, kit::MouseButton::left, 0, 0},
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
// `lastClickCount` is the count of the latest press, which its release repeats.
std::optional<MouseForward> mouseForward(const QMouseEvent& event, const BrowserContext& context, int lastClickCount);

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
