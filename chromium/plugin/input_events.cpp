/*
 * Converts the toolkit's mouse, wheel, key and input-method events into the values the browser
 * calls take, leaving the sending to the caller. Mouse and wheel events share one conversion of
 * position, and key events take their held modifiers from the same table lookup as those two. The
 * conversions keep no state. Only the click counter remembers anything between events, and its
 * count reaches the mouse conversion as an argument, so a press has to be counted before it is
 * converted.
 */
#include "chromium/plugin/input_events.h"

#include <QGuiApplication>
#include <QStyleHints>
#include <QTextCharFormat>

#include <algorithm>
#include <cmath>

namespace chromium::input {
namespace {

// Modifiers without a row in the table are dropped here; keyFlags adds the key pad and caps lock
// itself.
uint32_t heldModifiers(Qt::KeyboardModifiers modifiers) {
  uint32_t flags = 0;
  for (const auto& row : kModifierTable) {
    if (modifiers.testFlag(row.held)) flags |= row.flag;
  }
  return flags;
}

// A place in the window, in logical pixels, to one in the view.
kit::MouseEvent mouseEventAt(QPointF windowPosition, uint32_t flags, const BrowserContext& context) {
  // Rounding down before the offset keeps points beside the view outside it: with left 100, x 99.6
  // gives 99 - 100 = -1, where rounding to nearest would give 0, the view's first column.
  return {static_cast<int>(std::floor(windowPosition.x())) - context.left,
          static_cast<int>(std::floor(windowPosition.y())) - context.top, flags};
}

uint32_t argb(const QColor& color) { return static_cast<uint32_t>(color.rgba()); }

}  // namespace

std::optional<MouseForward> mouseForward(const QMouseEvent& event, const BrowserContext& context, int clickCount) {
  const Qt::MouseButton button = event.type() == QEvent::MouseMove ? Qt::NoButton : event.button();
  // A move with a button held is a drag.
  if (event.type() == QEvent::MouseMove && event.buttons() != Qt::NoButton) return std::nullopt;
  const auto row = std::ranges::find_if(kMouseTable, [&](const MouseRow& candidate) {
    return candidate.type == event.type() && candidate.button == button;
  });
  if (row == std::end(kMouseTable)) return std::nullopt;
  // The row adds the event's own button, on a release too; other buttons still held are not
  // reported.
  const uint32_t flags = heldModifiers(event.modifiers()) | row->flag;
  return MouseForward{row->call, row->browserButton, clickCount, mouseEventAt(event.position(), flags, context)};
}

int ClickCounter::press(const QMouseEvent& press) {
  const QStyleHints* hints = QGuiApplication::styleHints();
  const QPointF at = press.globalPosition();
  const qreal distance = hints->mouseDoubleClickDistance();
  // Timestamps are unsigned, so the order is checked before subtracting, or an earlier time would
  // wrap to a huge gap. Each press is measured against the one before, not the run's first: with a
  // 400 ms interval, presses at 1000, 1300 and 1600 count 1, 2, 3, and one at 2000 starts again at
  // 1.
  const bool continues = press.button() == button_ && press.timestamp() >= timestamp_ &&
                         press.timestamp() - timestamp_ < static_cast<quint64>(hints->mouseDoubleClickInterval()) &&
                         std::abs(at.x() - at_.x()) <= distance && std::abs(at.y() - at_.y()) <= distance;
  count_ = continues ? count_ + 1 : 1;
  button_ = press.button();
  timestamp_ = press.timestamp();
  at_ = at;
  return count_;
}

WheelForward wheelForward(const QWheelEvent& event, const BrowserContext& context) {
  QPoint delta = event.pixelDelta();
  // Multiplying first keeps small turns: an angle of 15 gives 750 / 120, rounded to 6 pixels,
  // while 15 / 120 would already round to 0.
  if (delta.isNull()) delta = event.angleDelta() * kPixelsPerWheelNotch / 120;
  return {mouseEventAt(event.position(), heldModifiers(event.modifiers()), context), delta.x(), delta.y()};
}

uint32_t keyFlags(const QKeyEvent& event) {
  uint32_t flags = heldModifiers(event.modifiers());
  if (event.modifiers().testFlag(Qt::KeypadModifier)) flags |= kit::event_flags::keyPad;
  if (event.nativeModifiers() & kNativeCapsLockBit) flags |= kit::event_flags::capsLockOn;
  // A modifier key's own release no longer holds it.
  if (event.type() == QEvent::KeyRelease) {
    if (event.key() == Qt::Key_Shift) flags &= ~kit::event_flags::shiftDown;
    if (event.key() == Qt::Key_Control) flags &= ~kit::event_flags::controlDown;
    if (event.key() == Qt::Key_Alt) flags &= ~kit::event_flags::altDown;
    if (event.key() == Qt::Key_Meta || event.key() == Qt::Key_Super_L || event.key() == Qt::Key_Super_R) {
      flags &= ~kit::event_flags::commandDown;
    }
  }
  return flags;
}

bool isModifierKey(int key) {
  return std::ranges::find(kModifierKeys, static_cast<Qt::Key>(key)) != std::end(kModifierKeys);
}

kit::KeyEvent keyEvent(const QKeyEvent& event, kit::KeyEventType type) {
  kit::KeyEvent converted;
  converted.type = type;
  converted.modifiers = keyFlags(event);
  converted.key = event.key();
  converted.nativeKeyCode = event.nativeScanCode();
  // A modifier key leaves with its flags and codes only; both character fields keep their
  // defaults.
  if (isModifierKey(event.key())) return converted;
  const QString text = event.text();
  converted.character = text.isEmpty() ? 0 : text.at(0).unicode();
  // The key's character without the modifiers: a letter's own small letter, else what it typed.
  const int key = event.key();
  // Key codes of letters ignore Shift and Control, so Ctrl+A, whose text is the control character
  // 1, still gives 'a' here.
  if (key >= Qt::Key_A && key <= Qt::Key_Z) {
    converted.unmodifiedCharacter = static_cast<char16_t>(key - Qt::Key_A + 'a');
  } else {
    converted.unmodifiedCharacter = converted.character;
  }
  return converted;
}

std::vector<kit::CompositionUnderline> compositionUnderlines(const QInputMethodEvent& event) {
  std::vector<kit::CompositionUnderline> underlines;
  const auto length = static_cast<uint32_t>(event.preeditString().size());
  for (const auto& attribute : event.attributes()) {
    // A negative start would become a huge offset in the unsigned casts below.
    if (attribute.type != QInputMethodEvent::TextFormat || attribute.length <= 0 || attribute.start < 0) continue;
    const QTextCharFormat format = qvariant_cast<QTextFormat>(attribute.value).toCharFormat();
    if (format.underlineStyle() == QTextCharFormat::NoUnderline && !format.hasProperty(QTextFormat::BackgroundBrush)) {
      continue;
    }
    // Both ends are held within the composed text: with 5 units, start 3 and length 4 give 3 to 5.
    const auto from = std::min(static_cast<uint32_t>(attribute.start), length);
    const auto to = std::min(static_cast<uint32_t>(attribute.start + attribute.length), length);
    const QColor color = format.underlineColor();
    underlines.push_back(
        {{from, to}, color.isValid() ? argb(color) : 0xFF000000, 0, format.hasProperty(QTextFormat::BackgroundBrush)});
  }
  // Also reached when every format was skipped above; an empty composition gets no underline.
  if (underlines.empty() && length > 0) underlines.push_back({{0, length}, 0xFF000000, 0, false});
  return underlines;
}

// The first cursor attribute with a valid start decides; a place past the end moves to the end of
// the text.
kit::Range compositionSelection(const QInputMethodEvent& event) {
  const auto length = static_cast<uint32_t>(event.preeditString().size());
  for (const auto& attribute : event.attributes()) {
    if (attribute.type != QInputMethodEvent::Cursor || attribute.start < 0) continue;
    const auto at = std::min(static_cast<uint32_t>(attribute.start), length);
    return {at, at};
  }
  return kit::Range::none();
}

}  // namespace chromium::input
