/*
 * Sends Qt input events through the plugin to fake browsers and compares the text lines each
 * browser recorded with the expected ones. The table tests send scripts of events to the main
 * window's QWindow, the place where the window system would deliver them. Tests that care whether
 * the application keeps an event call forwardInput directly and check its result. The last part
 * works without a window: it drives a TextInputClient by hand, with the calls an input method
 * makes around a key press.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTextCharFormat>
#include <QWheelEvent>
#include <QWindow>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "chromium/plugin/text_input_client.h"
#include "engine/textures/texture_view.h"
#include "tests/chromium/plugin_fixture.h"
#include "tests/chromium/recording_handler.h"
#include "tests/support/test_support.h"

namespace chromium {
namespace {

using Lines = std::vector<std::string>;

// The view of the fixture sits at left 20, top 40 in the window: window point (120.7, 90.2) is
// view point (100, 50).
const QPointF kInside(120.7, 90.2);

// Sends what the window system would: every event to the window itself, where the plugin sees it.
class WindowInput : public test::BrowserPluginTest {
 protected:
  void SetUp() override {
    // The base fixture goes first: the view, the fake backend, the textures and the window used
    // below come from it.
    BrowserPluginTest::SetUp();
    id = createView();
    browser = fake->browsers.at(0);
    // The view's texture where the view's context places it: presses there land on the page.
    window.resize(800, 600);
    page = new engine::TextureView(textures, id, &window);
    page->setGeometry(20, 40, 640, 480);
    // Forces the native window into being; until then windowHandle() returns null.
    window.winId();
    target = window.windowHandle();
    ASSERT_NE(target, nullptr);
  }

  // sendEvent delivers before it returns, so the events can be local variables and the browser's
  // lines can be read right after the script.
  void send(QEvent& event) { QCoreApplication::sendEvent(target, &event); }

  int64_t id = 0;
  std::shared_ptr<kit::FakeBrowser> browser;
  // Owned by its parent, the window, so tests do not delete it.
  engine::TextureView* page = nullptr;
  // The main window's own window, which the window system delivers to.
  QWindow* target = nullptr;
};

// Events of one case, made when the case runs (events cannot be copied into a table).
using EventScript = std::function<void(const std::function<void(QEvent&)>& send)>;

// One row of the tables. The browser's recorded lines must equal `expected` in number and order,
// so an empty list says that nothing may arrive.
struct InputCase {
  const char* name;
  EventScript events;
  Lines expected;
};

void PrintTo(const InputCase& row, std::ostream* out) { *out << row.name; }

// The fixture already derives from the GoogleTest base class, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in that base a second time.
class WindowInputTable : public WindowInput, public ::testing::WithParamInterface<InputCase> {};

TEST_P(WindowInputTable, ReachesTheBrowserAsMapped) {
  GetParam().events([this](QEvent& event) { send(event); });
  EXPECT_EQ(browser->input, GetParam().expected);
}

// Keeps functions that make the events rather than the events, because a std::function needs
// contents it can copy. Each event lives just for its own send.
EventScript keys(std::vector<std::function<QKeyEvent()>> made) {
  return [made](const std::function<void(QEvent&)>& send) {
    for (const auto& make : made) {
      QKeyEvent event = make();
      send(event);
    }
  };
}

// Qt's keyboard modifiers have no bit for Caps Lock, so the rows about it give the lock state in
// `nativeModifiers`, as 0x2. The scan code is what the browser records as native=, and the native
// virtual key is left at 0.
std::function<QKeyEvent()> key(QEvent::Type type, int qtKey, Qt::KeyboardModifiers modifiers, const QString& text,
                               quint32 scanCode, quint32 nativeModifiers = 0, bool autoRepeat = false) {
  return [=] { return QKeyEvent(type, qtKey, modifiers, scanCode, 0, nativeModifiers, text, autoRepeat); };
}

const auto press = QEvent::KeyPress;
const auto release = QEvent::KeyRelease;

// A typed key is recorded as key down and key char, its release as key up. Flags are bits that
// combine: Meta with Alt gives 0x88. Some rows differ: pressing Shift or Caps Lock sends nothing,
// only the release does; Clear on the key pad has a key down but no key char; and the accented
// letter is committed as text, with just its release sent as a key. With Control held, char is the
// control character \x03 while unmodified stays c. A release marked as auto-repeat is dropped, so
// a held key repeats its down and char without an up between them.
INSTANTIATE_TEST_SUITE_P(
    Keys, WindowInputTable,
    ::testing::Values(
        InputCase{"PlainLetter",
                  keys({key(press, Qt::Key_A, {}, "a", 38), key(release, Qt::Key_A, {}, "a", 38)}),
                  {"key down key=0x41 native=38 char=a unmodified=a flags=0x0",
                   "key char key=0x41 native=38 char=a unmodified=a flags=0x0",
                   "key up key=0x41 native=38 char=a unmodified=a flags=0x0"}},
        InputCase{"ShiftedLetter",
                  keys({key(press, Qt::Key_A, Qt::ShiftModifier, "A", 38)}),
                  {"key down key=0x41 native=38 char=A unmodified=a flags=0x2",
                   "key char key=0x41 native=38 char=A unmodified=a flags=0x2"}},
        InputCase{"ControlLetter",
                  keys({key(press, Qt::Key_C, Qt::ControlModifier, "\x03", 54)}),
                  {"key down key=0x43 native=54 char=\x03 unmodified=c flags=0x4",
                   "key char key=0x43 native=54 char=\x03 unmodified=c flags=0x4"}},
        InputCase{"MetaAndAltHeld",
                  keys({key(press, Qt::Key_Left, Qt::MetaModifier | Qt::AltModifier, "", 113)}),
                  {"key down key=0x1000012 native=113 char=- unmodified=- flags=0x88",
                   "key char key=0x1000012 native=113 char=- unmodified=- flags=0x88"}},
        InputCase{"ShiftAloneSendsOnlyItsRelease",
                  keys({key(press, Qt::Key_Shift, Qt::ShiftModifier, "", 50),
                        key(release, Qt::Key_Shift, Qt::ShiftModifier, "", 50)}),
                  {"key up key=0x1000020 native=50 char=- unmodified=- flags=0x0"}},
        InputCase{"CapsLockOnThenOff",
                  keys({key(press, Qt::Key_CapsLock, {}, "", 66), key(release, Qt::Key_CapsLock, {}, "", 66, 0x2)}),
                  {"key up key=0x1000024 native=66 char=- unmodified=- flags=0x1"}},
        InputCase{"CapsLockOnTypesWithTheFlag",
                  keys({key(press, Qt::Key_A, {}, "A", 38, 0x2)}),
                  {"key down key=0x41 native=38 char=A unmodified=a flags=0x1",
                   "key char key=0x41 native=38 char=A unmodified=a flags=0x1"}},
        InputCase{"KeyPadDigit",
                  keys({key(press, Qt::Key_5, Qt::KeypadModifier, "5", 84)}),
                  {"key down key=0x35 native=84 char=5 unmodified=5 flags=0x200",
                   "key char key=0x35 native=84 char=5 unmodified=5 flags=0x200"}},
        InputCase{"KeyPadClearHasNoCharacter",
                  keys({key(press, Qt::Key_Clear, Qt::KeypadModifier, "", 84)}),
                  {"key down key=0x100000b native=84 char=- unmodified=- flags=0x200"}},
        InputCase{
            "AccentedLetterIsCommittedText",
            keys({key(press, Qt::Key_Eacute, {}, "\u00e9", 19), key(release, Qt::Key_Eacute, {}, "\u00e9", 19)}),
            {"commit \"\u00e9\" none cursor=0", "key up key=0xc9 native=19 char=\u00e9 unmodified=\u00e9 flags=0x0"}},
        InputCase{"AutoRepeatReleasesAreNotTheKeys",
                  keys({key(press, Qt::Key_B, {}, "b", 56), key(release, Qt::Key_B, {}, "b", 56, 0, true),
                        key(press, Qt::Key_B, {}, "b", 56, 0, true)}),
                  {"key down key=0x42 native=56 char=b unmodified=b flags=0x0",
                   "key char key=0x42 native=56 char=b unmodified=b flags=0x0",
                   "key down key=0x42 native=56 char=b unmodified=b flags=0x0",
                   "key char key=0x42 native=56 char=b unmodified=b flags=0x0"}}),
    vellix::test::CaseName());

// `buttons` is the state after the event, as Qt reports it: a press includes its own button there,
// while a release no longer does and names it only in `button`.
EventScript mouse(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons,
                  Qt::KeyboardModifiers modifiers = {}) {
  return [=](const std::function<void(QEvent&)>& send) {
    QMouseEvent event(type, at, at, button, buttons, modifiers);
    send(event);
  };
}

// Takes both deltas because the pixels win when there are some: -30 pixels beside an angle of -90
// gives dy=-30. With no pixels the angle is converted, 120 units to 50, so (-120, 240) becomes
// dx=-50 dy=100.
EventScript wheel(QPoint pixels, QPoint angle) {
  return [=](const std::function<void(QEvent&)>& send) {
    QWheelEvent event(kInside, kInside, pixels, angle, Qt::NoButton, {}, Qt::NoScrollPhase, false);
    send(event);
  };
}

// The result is a script itself, so sequences nest: the triple click is doubleClick() followed by
// one more click.
EventScript inSequence(std::vector<EventScript> scripts) {
  return [scripts](const std::function<void(QEvent&)>& send) {
    for (const auto& script : scripts) script(send);
  };
}

// A press and its release at `at`, made at `milliseconds` on the window system's clock, as the
// toolkit reports them: the second press of a double click is also reported as a double click.
EventScript clickAt(quint64 milliseconds, QPointF at = kInside, Qt::MouseButton button = Qt::LeftButton,
                    bool reportedAsDoubleClick = false) {
  return [=](const std::function<void(QEvent&)>& send) {
    std::vector<QEvent::Type> types = {QEvent::MouseButtonPress};
    // The toolkit's double click comes on top of the ordinary press, between it and the release.
    // The plugin thus sees two events for one press, and the rows expect a single down line for
    // them.
    if (reportedAsDoubleClick) types.push_back(QEvent::MouseButtonDblClick);
    types.push_back(QEvent::MouseButtonRelease);
    for (const auto type : types) {
      QMouseEvent event(type, at, at, at, button, type == QEvent::MouseButtonRelease ? Qt::NoButton : button, {});
      // The click count depends on the time between presses, so it is set by hand: presses at 1000
      // and 1100 count 1 and 2, while presses at 1000 and 5000 both count 1.
      event.setTimestamp(milliseconds);
      send(event);
    }
  };
}

// Two clicks on the same point, 100 ms apart; a third at 1200 continues the count to 3.
EventScript doubleClick() { return inSequence({clickAt(1000), clickAt(1100, kInside, Qt::LeftButton, true)}); }

// Expected points are window points less (20, 40), cut to whole pixels: (659.9, 519.9) becomes
// (639, 479), the last pixel of the 640 by 480 page, while x 660 is already past it. Where the
// press landed decides about the release too: a drag begun on the page still gets its release at
// (-15,-35), and a release without such a press is dropped. Moves are not bound to the page's
// area, but are held back while the left button is down. The left, middle and right buttons give
// flags 0x10, 0x20 and 0x40, and Shift adds 0x2, so a left click with Shift has 0x12.
INSTANTIATE_TEST_SUITE_P(
    Mouse, WindowInputTable,
    ::testing::Values(
        InputCase{"LeftPress",
                  mouse(QEvent::MouseButtonPress, kInside, Qt::LeftButton, Qt::LeftButton),
                  {"click left down (100,50) flags=0x10 count=1"}},
        InputCase{"LeftRelease",
                  inSequence({mouse(QEvent::MouseButtonPress, kInside, Qt::LeftButton, Qt::LeftButton),
                              mouse(QEvent::MouseButtonRelease, kInside, Qt::LeftButton, {})}),
                  {"click left down (100,50) flags=0x10 count=1", "click left up (100,50) flags=0x10 count=1"}},
        InputCase{"DoubleClick",
                  doubleClick(),
                  {"click left down (100,50) flags=0x10 count=1", "click left up (100,50) flags=0x10 count=1",
                   "click left down (100,50) flags=0x10 count=2", "click left up (100,50) flags=0x10 count=2"}},
        InputCase{"TripleClick",
                  inSequence({doubleClick(), clickAt(1200)}),
                  {"click left down (100,50) flags=0x10 count=1", "click left up (100,50) flags=0x10 count=1",
                   "click left down (100,50) flags=0x10 count=2", "click left up (100,50) flags=0x10 count=2",
                   "click left down (100,50) flags=0x10 count=3", "click left up (100,50) flags=0x10 count=3"}},
        InputCase{"ASlowSecondClickStartsAnew",
                  inSequence({clickAt(1000), clickAt(5000)}),
                  {"click left down (100,50) flags=0x10 count=1", "click left up (100,50) flags=0x10 count=1",
                   "click left down (100,50) flags=0x10 count=1", "click left up (100,50) flags=0x10 count=1"}},
        InputCase{"ASecondClickElsewhereStartsAnew",
                  inSequence({clickAt(1000), clickAt(1100, kInside + QPointF(40, 0))}),
                  {"click left down (100,50) flags=0x10 count=1", "click left up (100,50) flags=0x10 count=1",
                   "click left down (140,50) flags=0x10 count=1", "click left up (140,50) flags=0x10 count=1"}},
        InputCase{"AnotherButtonStartsAnew",
                  inSequence({clickAt(1000), clickAt(1100, kInside, Qt::RightButton)}),
                  {"click left down (100,50) flags=0x10 count=1", "click left up (100,50) flags=0x10 count=1",
                   "click right down (100,50) flags=0x40 count=1", "click right up (100,50) flags=0x40 count=1"}},
        InputCase{"RightPress",
                  mouse(QEvent::MouseButtonPress, kInside, Qt::RightButton, Qt::RightButton),
                  {"click right down (100,50) flags=0x40 count=1"}},
        InputCase{"MiddleRelease",
                  inSequence({mouse(QEvent::MouseButtonPress, kInside, Qt::MiddleButton, Qt::MiddleButton),
                              mouse(QEvent::MouseButtonRelease, kInside, Qt::MiddleButton, {})}),
                  {"click middle down (100,50) flags=0x20 count=1", "click middle up (100,50) flags=0x20 count=1"}},
        InputCase{"ShiftClick",
                  mouse(QEvent::MouseButtonPress, kInside, Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier),
                  {"click left down (100,50) flags=0x12 count=1"}},
        InputCase{"Move", mouse(QEvent::MouseMove, kInside, Qt::NoButton, {}), {"move (100,50) flags=0x0"}},
        InputCase{"DragSendsNoMove", mouse(QEvent::MouseMove, kInside, Qt::NoButton, Qt::LeftButton), {}},
        InputCase{"BackButtonIsIgnored", mouse(QEvent::MouseButtonPress, kInside, Qt::BackButton, Qt::BackButton), {}},
        // A click beside the view is the application's: the page would select text at its edge.
        InputCase{
            "PressOutsideTheView", mouse(QEvent::MouseButtonPress, QPointF(5, 5), Qt::LeftButton, Qt::LeftButton), {}},
        InputCase{"ClickOutsideTheView",
                  inSequence({mouse(QEvent::MouseButtonPress, QPointF(5, 5), Qt::LeftButton, Qt::LeftButton),
                              mouse(QEvent::MouseButtonRelease, QPointF(5, 5), Qt::LeftButton, {})}),
                  {}},
        InputCase{"DoubleClickOutsideTheView",
                  inSequence({clickAt(1000, QPointF(700, 90)), clickAt(1100, QPointF(700, 90), Qt::LeftButton, true)}),
                  {}},
        InputCase{"ReleaseWithoutAPressOnThePage", mouse(QEvent::MouseButtonRelease, kInside, Qt::LeftButton, {}), {}},
        InputCase{"DragFromThePageEndsOutsideIt",
                  inSequence({mouse(QEvent::MouseButtonPress, kInside, Qt::LeftButton, Qt::LeftButton),
                              mouse(QEvent::MouseButtonRelease, QPointF(5, 5), Qt::LeftButton, {})}),
                  {"click left down (100,50) flags=0x10 count=1", "click left up (-15,-35) flags=0x10 count=1"}},
        InputCase{"PressOnTheLastPixelsOfThePage",
                  inSequence({mouse(QEvent::MouseButtonPress, QPointF(659.9, 519.9), Qt::LeftButton, Qt::LeftButton),
                              mouse(QEvent::MouseButtonPress, QPointF(20, 40), Qt::RightButton,
                                    Qt::LeftButton | Qt::RightButton)}),
                  {"click left down (639,479) flags=0x10 count=1", "click right down (0,0) flags=0x40 count=1"}},
        InputCase{"PressJustPastThePage",
                  inSequence({mouse(QEvent::MouseButtonPress, QPointF(660, 90), Qt::LeftButton, Qt::LeftButton),
                              mouse(QEvent::MouseButtonPress, QPointF(120, 520), Qt::RightButton, Qt::RightButton),
                              mouse(QEvent::MouseButtonPress, QPointF(19.9, 90), Qt::MiddleButton, Qt::MiddleButton),
                              mouse(QEvent::MouseButtonPress, QPointF(120, 39.9), Qt::LeftButton, Qt::LeftButton)}),
                  {}},
        InputCase{"MoveOutsideTheViewStillReachesIt",
                  mouse(QEvent::MouseMove, QPointF(5, 5), Qt::NoButton, {}),
                  {"move (-15,-35) flags=0x0"}},
        InputCase{"WheelInPixels", wheel(QPoint(0, -30), QPoint(0, -90)), {"wheel (100,50) flags=0x0 dx=0 dy=-30"}},
        InputCase{
            "WheelNotchWithoutPixels", wheel(QPoint(), QPoint(-120, 240)), {"wheel (100,50) flags=0x0 dx=-50 dy=100"}}),
    vellix::test::CaseName());

EventScript inputMethod(QString preedit, QString commit, QList<QInputMethodEvent::Attribute> attributes = {}) {
  return [=](const std::function<void(QEvent&)>& send) {
    QInputMethodEvent event(preedit, attributes);
    // A null commit leaves the event without a commit string. The rows write it as {}, which makes
    // a null QString.
    if (!commit.isNull()) event.setCommitString(commit);
    send(event);
  };
}

// Describes one clause of the composed text. An invalid colour leaves the underline colour unset,
// which the browser receives as black, 0xff000000; a background marks the clause that comes out
// with a thick underline.
QInputMethodEvent::Attribute underlined(int start, int length, QColor color, bool background) {
  QTextCharFormat format;
  format.setUnderlineStyle(QTextCharFormat::SingleUnderline);
  if (color.isValid()) format.setUnderlineColor(color);
  if (background) format.setBackground(Qt::gray);
  return {QInputMethodEvent::TextFormat, start, length, format};
}

// Text composed without any format still gets one thin black underline over its whole length. The
// cursor becomes an empty selection, so position 2 is select=2-2, and without a cursor attribute
// there is none. When one event both commits and composes, the commit must come first, or it would
// end the new composition. An empty event cancels only if something was being composed; otherwise
// it sends nothing.
INSTANTIATE_TEST_SUITE_P(
    InputMethod, WindowInputTable,
    ::testing::Values(
        InputCase{"Preedit",
                  inputMethod("e", {}),
                  {"composition \"e\" underlines=[0-1 0xff000000 thin] replace=none select=none"}},
        InputCase{"PreeditWithCursorAndClauses",
                  inputMethod("\u306b\u307b\u3093", {},
                              {{QInputMethodEvent::Cursor, 2, 1, {}},
                               underlined(0, 2, Qt::red, true),
                               underlined(2, 1, QColor(), false)}),
                  {"composition \"\u306b\u307b\u3093\" underlines=[0-2 0xffff0000 thick, 2-3 0xff000000 thin] "
                   "replace=none select=2-2"}},
        InputCase{"PreeditThenCommit",
                  inSequence({inputMethod("e", {}), inputMethod("", "\u00e9")}),
                  {"composition \"e\" underlines=[0-1 0xff000000 thin] replace=none select=none",
                   "commit \"\u00e9\" none cursor=0"}},
        InputCase{"PreeditThenCancel",
                  inSequence({inputMethod("k", {}), inputMethod("", {})}),
                  {"composition \"k\" underlines=[0-1 0xff000000 thin] replace=none select=none", "cancel"}},
        InputCase{"CommitAndNextPreeditInOneEvent",
                  inputMethod("k", "\u304b"),
                  {"commit \"\u304b\" none cursor=0",
                   "composition \"k\" underlines=[0-1 0xff000000 thin] replace=none select=none"}},
        InputCase{"EmptyEventWithNothingComposed", inputMethod("", {}), {}}),
    vellix::test::CaseName());

TEST_F(WindowInput, PointerEventsReachEveryEnabledViewAndGoOnKeysStopAtTheFirst) {
  const int64_t second = createView();
  const auto other = fake->browsers.at(1);
  QMouseEvent move(QEvent::MouseMove, kInside, kInside, Qt::NoButton, Qt::NoButton, {});
  // False although both browsers got the move: pointer events are also left to the application,
  // whose own widgets may need them.
  EXPECT_FALSE(pluginInstance()->forwardInput(target, move));
  EXPECT_EQ(browser->input.size(), 1u);
  EXPECT_EQ(other->input.size(), 1u);
  QMouseEvent click(QEvent::MouseButtonPress, kInside, kInside, Qt::LeftButton, Qt::LeftButton, {});

  QKeyEvent letter(QEvent::KeyPress, Qt::Key_A, {}, 38, 0, 0, "a");
  EXPECT_TRUE(pluginInstance()->forwardInput(target, letter));
  // One move and the key down and key char of the letter make 3. The second view still has just
  // its move, because the first one took the key.
  EXPECT_EQ(browser->input.size(), 3u);
  EXPECT_EQ(other->input.size(), 1u);

  ASSERT_TRUE(
      callPlugin("view_set_events_enabled", engine::EncodableMap{{test::key("id"), engine::EncodableValue(id)},
                                                                 {test::key("enabled"), engine::EncodableValue(false)}})
          .isSuccess());
  // With the first view disabled, the same key goes to the second one, whose count rises from 1 to
  // 3.
  EXPECT_TRUE(pluginInstance()->forwardInput(target, letter));
  EXPECT_EQ(browser->input.size(), 3u);
  EXPECT_EQ(other->input.size(), 3u);

  ASSERT_TRUE(
      callPlugin("view_set_events_enabled", engine::EncodableMap{{test::key("id"), engine::EncodableValue(second)},
                                                                 {test::key("enabled"), engine::EncodableValue(false)}})
          .isSuccess());
  // No view takes input: the application keeps its keys and input methods.
  EXPECT_FALSE(pluginInstance()->forwardInput(target, letter));
  QInputMethodEvent composing("e", {});
  EXPECT_FALSE(pluginInstance()->forwardInput(target, composing));
  // The click is sent only here, with both views disabled, so neither count may change.
  EXPECT_FALSE(pluginInstance()->forwardInput(target, click));
  EXPECT_EQ(browser->input.size(), 3u);
  EXPECT_EQ(other->input.size(), 3u);
}

// A press belongs to what the window shows under the pointer: the page on top there, or a control
// of the application's over the pages, which then takes it alone.
TEST_F(WindowInput, APressGoesOnlyToThePageUnderIt) {
  const int64_t second = createView();
  const auto other = fake->browsers.at(1);
  auto* secondPage = new engine::TextureView(textures, second, &window);
  // The widgets overlap: the first covers x 20 to 659 and this one x 300 to 659. As the later
  // child of the window it lies on top there.
  secondPage->setGeometry(300, 40, 360, 480);
  // Both events must return false wherever they land, since the application still gets its pointer
  // events when a page takes them.
  auto pressAt = [&](QPointF at) {
    QMouseEvent press(QEvent::MouseButtonPress, at, at, Qt::LeftButton, Qt::LeftButton, {});
    EXPECT_FALSE(pluginInstance()->forwardInput(target, press));
    QMouseEvent release(QEvent::MouseButtonRelease, at, at, Qt::LeftButton, Qt::NoButton, {});
    EXPECT_FALSE(pluginInstance()->forwardInput(target, release));
  };
  pressAt(kInside);
  EXPECT_EQ(browser->input,
            Lines({"click left down (100,50) flags=0x10 count=1", "click left up (100,50) flags=0x10 count=1"}));
  EXPECT_TRUE(other->input.empty());

  browser->input.clear();
  // Lies in the overlap, so only the upper page gets it. The point is (400, 50), from 420 - 20 and
  // 90 - 40: the position comes from the view's own context, not from the left edge of the widget
  // at 300.
  pressAt(QPointF(420, 90));
  EXPECT_TRUE(browser->input.empty());
  EXPECT_EQ(other->input,
            Lines({"click left down (400,50) flags=0x10 count=1", "click left up (400,50) flags=0x10 count=1"}));

  // A menu over both pages.
  other->input.clear();
  auto* menu = new QWidget(&window);
  // Covers x 100 to 399 and y 60 to 159. The first press below falls where the menu hides the
  // first page alone, the second where it hides both.
  menu->setGeometry(100, 60, 300, 100);
  menu->raise();
  pressAt(QPointF(120.7, 90.2));
  pressAt(QPointF(350, 90));
  EXPECT_TRUE(browser->input.empty());
  EXPECT_TRUE(other->input.empty());

  // A hidden page takes nothing either.
  delete menu;
  // Hiding a widget does not disable its view, so the visibility of the widget alone must keep the
  // press away.
  page->hide();
  secondPage->hide();
  pressAt(kInside);
  EXPECT_TRUE(browser->input.empty());
}

TEST_F(WindowInput, OnlyTheMainWindowsOwnEventsAreSeen) {
  // Copies on the way to the main window's widgets, and the events of other windows (a browser's
  // own hidden one), are not the window's input.
  auto* inside = new QWidget(&window);
  QWidget elsewhere;
  // Creates the native window, so that windowHandle() in the list below is not null.
  elsewhere.winId();
  QWindow otherWindow;
  // A child of the main window, another top-level widget, that widget's window and a bare QWindow.
  // The main window's own QWindow is left out, as its events are the ones that count.
  for (QObject* receiver : std::vector<QObject*>{inside, &elsewhere, elsewhere.windowHandle(), &otherWindow}) {
    QMouseEvent click(QEvent::MouseButtonPress, kInside, kInside, Qt::LeftButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(receiver, &click);
    QKeyEvent letter(QEvent::KeyPress, Qt::Key_A, {}, 38, 0, 0, "a");
    QCoreApplication::sendEvent(receiver, &letter);
  }
  QInputMethodEvent elsewhereComposing("e", {});
  // An input method event for a widget of another window must be ignored like its keys and clicks.
  QCoreApplication::sendEvent(&elsewhere, &elsewhereComposing);
  EXPECT_TRUE(browser->input.empty());
  // An input method composing for a widget of the main window composes for the page.
  QInputMethodEvent composing("e", {});
  // Qt hands input method events to the object that has the focus rather than to the window, so a
  // rule that only accepted the window's own events would lose the composition.
  QCoreApplication::sendEvent(inside, &composing);
  EXPECT_EQ(browser->input.size(), 1u);
}

TEST_F(WindowInput, AViewWithoutABrowserStillTakesTheKeys) {
  ASSERT_TRUE(callPlugin("destroy_view", engine::EncodableValue(id)).isSuccess());
  // Calls the plugin directly and runs no message loop work afterwards, so the events below come
  // while the view still waits for its browser.
  const auto pending = callPlugin("chromium_view", viewArguments("https://tutorial.example.test/"));
  ASSERT_TRUE(pending.isSuccess());
  QKeyEvent letter(QEvent::KeyPress, Qt::Key_A, {}, 38, 0, 0, "a");
  // True means the application does not get the key, even though there is no browser yet to
  // receive it. Otherwise the first keys typed would end up in the application's own widgets.
  EXPECT_TRUE(pluginInstance()->forwardInput(target, letter));
  QMouseEvent click(QEvent::MouseButtonPress, kInside, kInside, Qt::LeftButton, Qt::LeftButton, {});
  EXPECT_FALSE(pluginInstance()->forwardInput(target, click));
  // `browser` belonged to the destroyed view, and the events must not reach it either.
  EXPECT_TRUE(browser->input.empty());
}

TEST_F(WindowInput, ThePagesCursorIsSetOnTheViewsWidgetsOnly) {
  // A second widget for the same texture id as the fixture's page. The cursor is matched by that
  // id, so this one must change and the one with a different id must not.
  auto* shown = new engine::TextureView(textures, id, &window);
  auto* unrelated = new engine::TextureView(textures, id + 100, &window);
  fake->changeCursor(*browser, Qt::PointingHandCursor);
  EXPECT_EQ(shown->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(unrelated->cursor().shape(), Qt::ArrowCursor);
  // The window keeps its arrow; a cursor set on it would also show over the application's other
  // widgets.
  EXPECT_EQ(window.cursor().shape(), Qt::ArrowCursor);
  fake->changeCursor(*browser, Qt::IBeamCursor);
  EXPECT_EQ(shown->cursor().shape(), Qt::IBeamCursor);
}

TEST_F(WindowInput, ARightClickOpensNoContextMenu) {
  // The same press opens the menu for a handler that lets it open.
  auto allowing = std::make_shared<test::RecordingHandler>(true);
  auto control =
      std::make_shared<kit::FakeBrowser>(*fake, "https://tutorial.example.test/", kit::BrowserSettings{}, allowing);
  control->sendMouseClickEvent({100, 50, kit::event_flags::rightMouseButton}, kit::MouseButton::right, false, 1);
  // Proves that the fake does open a menu when the handler allows it. Without this check the 0 at
  // the end could come from a fake that never opens one.
  ASSERT_EQ(control->contextMenusOpened, 1);

  // The script is called at once with a send function. Both halves of the click must still reach
  // the page, so the menu is stopped without swallowing the click.
  inSequence({mouse(QEvent::MouseButtonPress, kInside, Qt::RightButton, Qt::RightButton),
              mouse(QEvent::MouseButtonRelease, kInside, Qt::RightButton, {})})([this](QEvent& event) { send(event); });
  EXPECT_EQ(browser->input,
            (Lines{"click right down (100,50) flags=0x40 count=1", "click right up (100,50) flags=0x40 count=1"}));
  EXPECT_EQ(browser->contextMenusOpened, 0);
}

// The input-method client's key presses, as an input method composes during them.
struct KeyPressCase {
  const char* name;
  // Calls between handleKeyDownBefore and handleKeyDownAfter are what the input method does during
  // that key press; calls outside the pair belong to no key press. The pair must stay in this
  // order.
  std::function<void(TextInputClient&)> presses;
  Lines expected;
};

void PrintTo(const KeyPressCase& row, std::ostream* out) { *out << row.name; }

class KeyPressWithInputMethod : public ::testing::TestWithParam<KeyPressCase> {};

TEST_P(KeyPressWithInputMethod, EndsAsTheComposition) {
  kit::FakeBackend fake;
  // The empty weak pointer gives a browser without a handler, as these cases only look at what the
  // client sends.
  auto browser = std::make_shared<kit::FakeBrowser>(fake, "https://tutorial.example.test/", kit::BrowserSettings{},
                                                    std::weak_ptr<kit::BrowserHandler>());
  TextInputClient client(browser);
  GetParam().presses(client);
  EXPECT_EQ(browser->input, GetParam().expected);
  // The client must have left the key press in every case, also after detach(); otherwise later
  // calls would be treated as part of a press that is over.
  EXPECT_FALSE(client.handlingKeyDown());
}

// Uses the same character with and without modifiers, and 0 where the key has none, as for the
// dead key. The native code is the same for all keys because no row expects a key line that would
// show it.
kit::KeyEvent letterKey(int key, char16_t character) {
  kit::KeyEvent event;
  event.key = key;
  event.nativeKeyCode = 30;
  event.character = character;
  event.unmodifiedCharacter = character;
  return event;
}

// One thin black underline over a single character, which fits the rows because their marked text
// is one character long. The browser records it as [0-1 0xff000000 thin].
const std::vector<kit::CompositionUnderline> kPlain{{{0, 1}, 0xFF000000, 0, false}};

// In the rows with a key press the input method uses up the key, so only its effect on the
// composition is expected and no key down or key char.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyPressWithInputMethod,
    ::testing::Values(
        KeyPressCase{"DeadKeyThenLetter",
                     [](TextInputClient& client) {
                       client.handleKeyDownBefore();
                       // The accent stays as marked text with the cursor behind it, hence the
                       // empty selection 1-1.
                       client.setMarkedText("\u00b4", kPlain, {1, 1}, kit::Range::none());
                       client.handleKeyDownAfter(letterKey(Qt::Key_Dead_Acute, 0));
                       client.handleKeyDownBefore();
                       // Arrives while the accent is still marked. The finished letter is
                       // committed first, then the composition left over from the first press is
                       // cancelled.
                       client.insertText("\u00e9", kit::Range::none());
                       client.handleKeyDownAfter(letterKey(Qt::Key_E, u'e'));
                     },
                     {"composition \"\u00b4\" underlines=[0-1 0xff000000 thin] replace=none select=1-1",
                      "commit \"\u00e9\" none cursor=0", "cancel"}},
        KeyPressCase{"MarkedTextEmptiedDuringAKeyPress",
                     [](TextInputClient& client) {
                       // Set outside the pair, so the composition is already open when the key
                       // press begins.
                       client.setMarkedText("k", kPlain, kit::Range::none(), kit::Range::none());
                       client.handleKeyDownBefore();
                       // Empty marked text drops the composition. It must be reported as one
                       // cancel, and the Escape key that caused it is not sent to the page.
                       client.setMarkedText("", {}, kit::Range::none(), kit::Range::none());
                       client.handleKeyDownAfter(letterKey(Qt::Key_Escape, 0x1b));
                     },
                     {"composition \"k\" underlines=[0-1 0xff000000 thin] replace=none select=none", "cancel"}},
        KeyPressCase{"UnmarkedDuringAKeyPress",
                     [](TextInputClient& client) {
                       client.setMarkedText("k", kPlain, kit::Range::none(), kit::Range::none());
                       client.handleKeyDownBefore();
                       // Unlike emptying the marked text, this keeps what was composed, so the
                       // browser is told to finish and not to cancel.
                       client.unmarkText();
                       client.handleKeyDownAfter(letterKey(Qt::Key_Return, u'\r'));
                     },
                     {"composition \"k\" underlines=[0-1 0xff000000 thin] replace=none select=none", "finish"}},
        KeyPressCase{"UnmarkedOutsideAKeyPress", [](TextInputClient& client) { client.unmarkText(); }, {"finish"}},
        KeyPressCase{"AfterTheBrowserClosedNothingIsSent",
                     [](TextInputClient& client) {
                       // Comes first, so that text inserted during a key press and text inserted
                       // outside one are both tried without a browser to send to.
                       client.detach();
                       client.handleKeyDownBefore();
                       client.insertText("a", kit::Range::none());
                       client.handleKeyDownAfter(letterKey(Qt::Key_A, u'a'));
                       client.insertText("b", kit::Range::none());
                     },
                     {}}),
    vellix::test::CaseName());

}  // namespace
}  // namespace chromium
