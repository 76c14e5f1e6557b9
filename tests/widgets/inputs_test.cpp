/*
 * Drives the input boxes as a user would: a test makes boxes as children of window_, shows the
 * window, then clicks, types or changes the TextController and reads back border, buttons, counter
 * or text. Boxes are created before showWindow(), since a child added to a visible window stays
 * hidden until it is shown itself. Tests that need focus call focus() only after that, when the
 * window is active. RightEndTest reuses the fixture to check one layout rule over several kinds of
 * box, and the check box test does without the fixture.
 */
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include <functional>

#include "dorvel/widgets/input_boxes.h"
#include "tests/support/test_support.h"
#include "tests/widgets/widget_test_support.h"

namespace {

using namespace dorvel::widgets;

// A shown, active window holding the boxes of one test.
class InputsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vellix::test::ensureFonts();
    window_.resize(800, 600);
    // The window is the Qt parent of this edit and of the boxes and deletes them, so tests create
    // them with new and do not free them.
    other_ = new QLineEdit(&window_);
    other_->move(0, 500);
  }
  void showWindow() {
    window_.show();
    window_.activateWindow();
    // A failed assert in a helper leaves only the helper. The calling test goes on, so its later
    // checks may fail as a consequence.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
  }
  void focus(InputBoxBase* box) {
    // The click goes to the middle, away from the button at the right end. Focus may arrive only
    // after the click returns, so the helper waits for it instead of checking once.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() / 2, box->height() / 2));
    ASSERT_TRUE(vellix::test::waitUntil([&] { return box->hasInputFocus(); }));
  }
  void blur() {
    // Focus passes to another widget of the same window, so the window stays active and only the
    // box loses it. Running events briefly lets the box react.
    other_->setFocus();
    vellix::test::pumpFor(std::chrono::milliseconds(5));
  }

  QWidget window_;
  QLineEdit* other_ = nullptr;
};

TEST_F(InputsTest, BorderPrefersErrorOverFocus) {
  TextController text;
  auto* box = new InputBox(&text, "E-mail", {.width = 300, .height = 48}, &window_);
  showWindow();
  EXPECT_EQ(box->borderState(), BorderState::none);
  EXPECT_EQ(box->borderColor().alpha(), 0);
  focus(box);
  EXPECT_EQ(box->borderState(), BorderState::focus);
  EXPECT_EQ(box->borderColor(), QColor(0xFF, 0xC2, 0x00));
  box->setError(true);
  EXPECT_EQ(box->borderState(), BorderState::error);
  EXPECT_EQ(box->borderColor(), QColor(0xFF, 0x56, 0x60));
  blur();
  EXPECT_EQ(box->borderState(), BorderState::error);

  const QImage image = vellix::test::render(box);
  // The middle of the top edge, away from the corners. The green limit of 0x60 lies just above the
  // error colour's 0x56 and well below the amber's 0xC2, so it tells the two borders apart.
  const QRgb top = image.pixel(150, 0);
  EXPECT_GT(qRed(top), 0x80);
  EXPECT_LT(qGreen(top), 0x60) << "red border, not amber";
}

TEST_F(InputsTest, PasswordAndMultiLineBoxesShowOnlyTheFocusBorder) {
  TextController password;
  TextController description;
  auto* secret = new PasswordInputBox(&password, "Password", {.width = 300, .height = 48}, &window_);
  auto* multi = new MultiLineInputBox(
      &description, {.height = 120, .maxCount = 1000, .maxLines = 4, .width = 300, .hintText = "Describe"}, &window_);
  multi->move(0, 100);
  // The controller is shared with the multi-line box and is still empty. With checkError on, that
  // is enough for the error border, without focus or typing.
  auto* single = new SingleLineInputBox(&description, {.maxCount = 20, .width = 300, .checkError = true}, &window_);
  single->move(0, 300);
  showWindow();
  EXPECT_EQ(secret->borderState(), BorderState::none);
  EXPECT_EQ(single->borderState(), BorderState::error);
  focus(secret);
  EXPECT_EQ(secret->borderState(), BorderState::focus);
  focus(multi);
  EXPECT_EQ(multi->borderState(), BorderState::focus);
  EXPECT_EQ(secret->borderState(), BorderState::none);
}

TEST_F(InputsTest, ClearButtonOnlyWithTextAndFocus) {
  TextController text("already here");
  auto* box = new InputBox(&text, "E-mail", {.width = 300, .height = 48}, &window_);
  showWindow();
  focus(box);
  // hasText() follows changes of the controller and not its first content, so it is false here
  // although the controller holds a string.
  EXPECT_FALSE(box->hasText()) << "a box over a filled controller starts without text";
  EXPECT_FALSE(box->clearButtonShown());

  text.setText("someone@vellix.dev");
  EXPECT_TRUE(box->hasText());
  EXPECT_TRUE(box->clearButtonShown());
  blur();
  EXPECT_FALSE(box->clearButtonShown()) << "no clear button without focus";
  focus(box);
  EXPECT_TRUE(box->clearButtonShown());

  // The click empties the controller itself. With no text left the button hides, even though the
  // focus condition still holds.
  QTest::mouseClick(box->clearButton(), Qt::LeftButton);
  EXPECT_EQ(text.text(), QString());
  EXPECT_FALSE(box->clearButtonShown());
  EXPECT_TRUE(box->hasInputFocus()) << "the box keeps the focus";
}

TEST_F(InputsTest, TypingReachesTheControllerAndTheHintHides) {
  TextController text;
  auto* box = new InputBox(&text, "E-mail", {.width = 300, .height = 48}, &window_);
  showWindow();
  EXPECT_TRUE(box->field()->hintShown());
  focus(box);
  // Keys go to the inner editor and the result is read from the controller, so the whole way from
  // key press to stored text is covered.
  QTest::keyClicks(box->field()->editor(), "abc");
  EXPECT_EQ(text.text(), "abc");
  EXPECT_FALSE(box->field()->hintShown());
  EXPECT_TRUE(box->clearButtonShown());
}

TEST_F(InputsTest, PasswordToggleShowsWithTextEvenWithoutFocusAndFlips) {
  TextController text;
  // Read-only is set to show that it blocks neither the toggle nor the focus. The text has to come
  // through the controller instead of the keyboard.
  auto* box = new PasswordInputBox(&text, "Password", {.width = 300, .readOnly = true, .height = 48}, &window_);
  showWindow();
  EXPECT_FALSE(box->toggleShown());
  text.setText("hunter2");
  EXPECT_TRUE(box->toggleShown()) << "shown with text, without focus";
  EXPECT_TRUE(box->obscured());
  // shownText() is what the field displays: it differs from the stored text while the box is
  // obscured and equals it after the toggle.
  EXPECT_NE(box->field()->shownText(), "hunter2");

  QTest::mouseClick(box->toggle(), Qt::LeftButton);
  EXPECT_FALSE(box->obscured()) << "read-only boxes still flip";
  EXPECT_EQ(box->field()->shownText(), "hunter2");
  QTest::mouseClick(box->toggle(), Qt::LeftButton);
  EXPECT_TRUE(box->obscured());
  focus(box);
  EXPECT_TRUE(box->hasInputFocus()) << "read-only boxes still take focus";
}

TEST_F(InputsTest, CounterTurnsNegativeAndRedPastTheMaximum) {
  TextController text;
  auto* box = new MultiLineInputBox(&text, {.height = 120, .maxCount = 1000, .maxLines = 4, .width = 400}, &window_);
  showWindow();
  // The counter shows the maximum and not what is left until the text passes it: 0 and 1000
  // characters both give 1000, while 1005 characters give 1000 - 1005 = -5.
  EXPECT_EQ(box->counterText(), "1000");
  text.setText(QString(1000, QChar('a')));
  EXPECT_EQ(box->counterText(), "1000");
  EXPECT_EQ(box->counterColor(), QColor::fromRgba(0x99FFFFFF));
  text.setText(QString(1005, QChar('a')));
  EXPECT_EQ(box->counterText(), "-5");
  EXPECT_EQ(box->counterColor(), QColor(0xF6, 0x47, 0x52));
  EXPECT_EQ(text.text().size(), 1005) << "the counter does not stop input";
}

TEST_F(InputsTest, FormattersDecideTheAcceptedText) {
  TextController text;
  // A formatter gets the text before and after an edit and returns the one to keep, so returning
  // old refuses the edit. An empty proposal passes the loop and is accepted.
  const InputFormatter digitsOnly = [](const QString& old, const QString& proposed) {
    for (const QChar c : proposed) {
      if (!c.isDigit()) return old;
    }
    return proposed;
  };
  auto* box = new SingleLineInputBox(&text, {.inputFormatters = {digitsOnly}, .maxCount = 3, .width = 200}, &window_);
  EXPECT_EQ(box->height(), 48);
  showWindow();
  focus(box);
  // Keys arrive one by one: "1" is kept, "1a" is refused and leaves "1", then "12" is kept.
  QTest::keyClicks(box->field()->editor(), "1a2");
  EXPECT_EQ(text.text(), "12");
}

TEST_F(InputsTest, EditingMenuOffersCutPasteAndSelectAllButNoCopy) {
  TextController text("abc");
  TextField field(&text, TextFieldOptions{.hintText = "hint"});
  // The caller owns the menu. Declared after the field, it is also destroyed before it.
  std::unique_ptr<QMenu> menu(field.createContextMenu());
  QStringList names;
  for (QAction* action : menu->actions()) names << action->text();
  EXPECT_EQ(names, (QStringList{"Cut", "Paste", "Select All"}));
}

// The button at a box's right end, the clear button or the password's show/hide toggle, in a box
// made 300 px wide.
struct RightEndCase {
  const char* name;
  // Returning the common base class lets one test body handle boxes that are built from different
  // options.
  std::function<InputBoxBase*(TextController*, QWidget*)> make;
  // Has to fit the box that make builds, because the getters cast down to the concrete class.
  std::function<QWidget*(InputBoxBase*)> button;
};
// GoogleTest finds this overload through the argument's namespace and prints the row's name in
// place of its raw bytes.
void PrintTo(const RightEndCase& each, std::ostream* out) { *out << each.name; }

// Only for rows whose box derives from ClearableBox, as static_cast checks nothing at run time.
// The password row passes a getter of its own.
QWidget* clearButtonOf(InputBoxBase* box) { return static_cast<ClearableBox*>(box)->clearButton(); }

// InputsTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class RightEndTest : public InputsTest, public ::testing::WithParamInterface<RightEndCase> {};

TEST_P(RightEndTest, TheButtonKeepsItsPlaceAtTheRightEndWhenTheBoxWidens) {
  TextController text;
  InputBoxBase* box = GetParam().make(&text, &window_);
  showWindow();
  focus(box);
  // Text and focus are both in place before the button is looked up: the clear button needs the
  // two together, the password toggle only the text.
  text.setText("typed");
  QWidget* button = GetParam().button(box);
  ASSERT_TRUE(button->isVisible());
  // Distance from the button's left edge to the box's right edge. A button at x = 260 in a 300 px
  // box gives 40 and has to stand at 460 once the box is 500 px wide.
  const int fromRight = box->width() - button->x();
  box->setFixedWidth(500);
  ASSERT_EQ(box->width(), 500);
  EXPECT_EQ(box->width() - button->x(), fromRight);
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, RightEndTest,
    ::testing::Values(RightEndCase{"Clearable",
                                   [](TextController* text, QWidget* parent) -> InputBoxBase* {
                                     return new InputBox(text, "E-mail", {.width = 300, .height = 48}, parent);
                                   },
                                   clearButtonOf},
                      RightEndCase{"SingleLine",
                                   [](TextController* text, QWidget* parent) -> InputBoxBase* {
                                     return new SingleLineInputBox(text, {.maxCount = 30, .width = 300}, parent);
                                   },
                                   clearButtonOf},
                      RightEndCase{"MultiLine",
                                   [](TextController* text, QWidget* parent) -> InputBoxBase* {
                                     return new MultiLineInputBox(
                                         text, {.height = 120, .maxCount = 200, .maxLines = 4, .width = 300}, parent);
                                   },
                                   clearButtonOf},
                      RightEndCase{"Password",
                                   [](TextController* text, QWidget* parent) -> InputBoxBase* {
                                     return new PasswordInputBox(text, "Password", {.width = 300, .height = 48},
                                                                 parent);
                                   },
                                   [](InputBoxBase* box) { return static_cast<PasswordInputBox*>(box)->toggle(); }}),
    vellix::test::CaseName());

TEST(CheckBoxTest, FlipsOnPressBeforeRelease) {
  vellix::test::ensureFonts();
  // Plays the part of state kept by a caller. Only the signal flips it, so it agrees with
  // checked() as long as each change is reported once.
  bool owned = false;
  int changes = 0;
  CheckBox box("Remember me");
  QObject::connect(&box, &CheckBox::changed, [&] {
    owned = !owned;
    ++changes;
  });
  // Press and release are sent apart, because a full click could not show which of the two flips
  // the box.
  QTest::mousePress(&box, Qt::LeftButton);
  EXPECT_TRUE(box.checked());
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(owned);
  QTest::mouseRelease(&box, Qt::LeftButton);
  EXPECT_TRUE(box.checked()) << "the release does nothing";
  EXPECT_EQ(changes, 1);
  vellix::test::sendEnter(&box);
  EXPECT_TRUE(box.hovered());
  vellix::test::sendLeave(&box);
  EXPECT_FALSE(box.hovered());
  EXPECT_EQ(box.cursor().shape(), Qt::PointingHandCursor);
}

}  // namespace
