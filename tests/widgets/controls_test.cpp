/*
 * Checks the small interactive widgets by sending them synthetic clicks and hover events and
 * reading back their signals, state and rendered pixels. Most of it runs on widgets that are never
 * shown, since a sent event or an offscreen render needs no screen. The spinner and tooltip tests
 * do show a window, because what they check depends on visibility, focus and time, and they poll
 * until the state arrives. Counters captured by reference in signal handlers tell how often a
 * control reported.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "dorvel/widgets/buttons.h"
#include "dorvel/widgets/overlay_host.h"
#include "tests/support/test_support.h"
#include "tests/widgets/widget_test_support.h"

namespace {

using namespace dorvel::widgets;
namespace styles = dorvel::styles;

const TextStyle kLabel{16, 700, Qt::black};

TEST(Buttons, EnabledButtonsReportClicksAndDisabledOnesIgnoreThem) {
  struct Case {
    bool cancel;
    bool enabled;
  };
  // Both button kinds run in both states. The cancel button is held through a ConfirmButton
  // pointer, so one connection to the base class signal serves either kind.
  for (const Case c : {Case{false, true}, Case{false, false}, Case{true, true}, Case{true, false}}) {
    int calls = 0;
    std::unique_ptr<ConfirmButton> button;
    if (c.cancel) {
      button = std::make_unique<CancelButton>(
          "Cancel",
          DialogButtonOptions{.width = 110, .height = 40, .radius = 60, .enabled = c.enabled, .labelStyle = kLabel});
    } else {
      button = std::make_unique<ConfirmButton>(
          "Log out",
          DialogButtonOptions{.width = 110, .height = 40, .radius = 99, .enabled = c.enabled, .labelStyle = kLabel});
    }
    QObject::connect(button.get(), &ConfirmButton::clicked, [&] { ++calls; });
    EXPECT_EQ(button->size(), QSize(110, 40));
    QTest::mouseClick(button.get(), Qt::LeftButton);
    EXPECT_EQ(calls, c.enabled ? 1 : 0);
    EXPECT_EQ(button->cursor().shape(), c.enabled ? Qt::PointingHandCursor : Qt::ForbiddenCursor);
    vellix::test::sendEnter(button.get());
    EXPECT_TRUE(button->hovered()) << "a disabled button still tracks the pointer";
    // The count is cumulative, so an enabled button must still stand at 1 and a disabled one at 0
    // after the right click.
    QTest::mouseClick(button.get(), Qt::RightButton);
    EXPECT_EQ(calls, c.enabled ? 1 : 0);
  }
}

TEST(Buttons, FillsFollowHoverAndState) {
  ConfirmButton confirm("Log out", {.width = 110, .height = 40, .radius = 99, .labelStyle = kLabel});
  CancelButton cancel("Cancel", {.width = 110, .height = 40, .radius = 60, .labelStyle = kLabel});
  // Compares the colour channels with a tolerance of 2, which leaves room for rounding when
  // translucent colours are blended. Alpha is not compared.
  const auto near = [](QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) <= 2 && std::abs(qGreen(a) - qGreen(b)) <= 2 &&
           std::abs(qBlue(a) - qBlue(b)) <= 2;
  };
  // A point clear of the label, drawn over black.
  const auto edge = [](QWidget* w) {
    QImage image(w->size(), QImage::Format_ARGB32);
    image.fill(Qt::black);
    // DrawChildren alone leaves out DrawWindowBackground, so the black fill stays underneath and a
    // translucent button blends with it instead of with the palette's window colour.
    w->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image.pixel(30, 5);
  };
  EXPECT_TRUE(near(edge(&confirm), 0xFFFFC200));
  vellix::test::sendEnter(&confirm);
  EXPECT_TRUE(near(edge(&confirm), 0xFFFFA800));
  confirm.setActive(false);
  // The pointer is still over the button here, yet the resting amber is expected: 0xC2 at 40 % is
  // about 0x4D, while the hover shade's 0xA8 would give 0x43, outside the tolerance.
  EXPECT_TRUE(near(edge(&confirm), qRgb(0x66, 0x4D, 0x00))) << "amber at 40 % over black";

  // The grey button is measured through a parent that paints itself black, so the red channel
  // alone gives its brightness. White at 8 % is 255 * 0.08, about 20 (0x14), and opacity 0.4
  // brings that down to 8.
  QWidget backdrop;
  backdrop.setAutoFillBackground(true);
  QPalette palette = backdrop.palette();
  palette.setColor(QPalette::Window, Qt::black);
  backdrop.setPalette(palette);
  backdrop.resize(110, 40);
  auto* grey = new CancelButton(
      "Cancel", {.width = 110, .height = 40, .radius = 60, .enabled = false, .labelStyle = kLabel}, &backdrop);
  const int disabledLevel = qRed(vellix::test::render(&backdrop).pixel(30, 5));
  grey->setActive(true);
  const int enabledLevel = qRed(vellix::test::render(&backdrop).pixel(30, 5));
  EXPECT_NEAR(enabledLevel, 0x14, 2) << "white at 8 %";
  EXPECT_NEAR(disabledLevel, static_cast<int>(0x14 * 0.4), 2) << "drawn at opacity 0.4 while disabled";
}

TEST(Controls, SpinnerTurnsFourAndAHalfRadiansPerSecondAndWrapsAt80Seconds) {
  EXPECT_DOUBLE_EQ(spinnerAngle(0), 0);
  EXPECT_DOUBLE_EQ(spinnerAngle(1000), 4.5);
  // The argument is in milliseconds, at 0.0045 per step. 80000 * 0.0045 = 360, where the value
  // starts again at 0, so 81000 gives the same 4.5 as 1000.
  EXPECT_NEAR(spinnerAngle(79999), 360 - 0.0045, 1e-9);
  EXPECT_DOUBLE_EQ(spinnerAngle(80000), 0);
  EXPECT_DOUBLE_EQ(spinnerAngle(81000), 4.5);
}

TEST(Controls, SpinnersRunOnlyOnScreen) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* pill = new ExecutingButton({.width = 120});
  auto* loading = new Loading;
  layout->addWidget(pill);
  layout->addWidget(loading);
  EXPECT_EQ(pill->size(), QSize(120, 40));
  EXPECT_EQ(loading->size(), QSize(45, 45));
  window.show();
  auto* spinner = pill->findChild<Spinner*>();
  ASSERT_NE(spinner, nullptr);
  // An angle above 0 proves the animation has ticked since the window was shown. After hide() the
  // angle is read with no event loop in between, so the reset has to happen during the hide
  // itself.
  EXPECT_TRUE(vellix::test::waitUntil([&] { return spinner->angle() > 0; }));
  window.hide();
  EXPECT_EQ(spinner->angle(), 0);
}

TEST(Controls, MouseEventListenerTakesRightClicksWithoutCalling) {
  int inner = 0;
  int outer = 0;
  MouseEventListener outerListener(nullptr);
  QObject::connect(&outerListener, &MouseEventListener::clicked, [&] { ++outer; });
  outerListener.resize(100, 100);
  auto* listener = new MouseEventListener(nullptr, &outerListener);
  QObject::connect(listener, &MouseEventListener::clicked, [&] { ++inner; });
  // The inner listener covers the outer one's top left quarter. Qt passes a mouse event that a
  // child ignores on to its parent, so an outer count of 0 shows that the inner one accepts both
  // buttons.
  listener->setGeometry(0, 0, 50, 50);
  QTest::mouseClick(listener, Qt::RightButton);
  EXPECT_EQ(inner, 0);
  EXPECT_EQ(outer, 0) << "the secondary click reaches no enclosing control";
  QTest::mouseClick(listener, Qt::LeftButton);
  EXPECT_EQ(inner, 1);
  EXPECT_EQ(outer, 0);
}

TEST(Controls, TabIconWidgetBackAndCloseReportTheirClicks) {
  int taps = 0;
  int enters = 0;
  int exits = 0;
  const auto countTaps = [&](HoverControl* control) {
    QObject::connect(control, &HoverControl::clicked, [&] { ++taps; });
  };
  Tab tab("My Spaces", {.height = 37, .selected = true});
  countTaps(&tab);
  EXPECT_EQ(tab.height(), 37);
  QTest::mouseClick(&tab, Qt::LeftButton);
  BackWidget back({.width = 32, .height = 32});
  countTaps(&back);
  QTest::mouseClick(&back, Qt::LeftButton);
  CloseIconWidget close;
  countTaps(&close);
  EXPECT_EQ(close.size(), QSize(18, 18));
  QTest::mouseClick(&close, Qt::LeftButton);
  IconWidget icon(styles::VectorIcons::edit(), 24);
  countTaps(&icon);
  QObject::connect(&icon, &HoverControl::hoveredChanged, [&](bool hovered) {
    EXPECT_EQ(icon.hovered(), hovered) << "the flag is set before it is reported";
    ++(hovered ? enters : exits);
  });
  vellix::test::sendEnter(&icon);
  EXPECT_TRUE(icon.hovered());
  vellix::test::sendLeave(&icon);
  EXPECT_FALSE(icon.hovered());
  QTest::mouseClick(&icon, Qt::LeftButton);
  // One left click on each of the four controls makes 4. The single enter and leave come from the
  // icon, and its later click must not add another pair.
  EXPECT_EQ(taps, 4);
  EXPECT_EQ(enters, 1);
  EXPECT_EQ(exits, 1);
}

TEST(Controls, TextButtonHoverShowsTheTooltipAndTakesTheFocus) {
  vellix::test::ensureFonts();
  QWidget window;
  window.resize(400, 200);
  auto* other = new QWidget(&window);
  other->setFocusPolicy(Qt::StrongFocus);
  auto* button = new TextButton(styles::VectorIcons::manage_space(), "Manage empty spaces", 24, &window);
  button->move(300, 50);
  window.show();
  // hasFocus() is true only in the active window, so activation has to succeed first. The other
  // widget then takes the focus, which gives the hover something to take it from.
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  other->setFocus();
  ASSERT_TRUE(other->hasFocus());

  vellix::test::sendEnter(button);
  ASSERT_TRUE(vellix::test::waitUntil([&] { return button->tooltip() != nullptr; }));
  EXPECT_TRUE(button->hasFocus());
  EXPECT_FALSE(other->hasFocus());
  // The button sits at (300, 50), and the anchor moves that to 300 - 180 = 120 and 50 + 3 = 53.
  EXPECT_EQ(button->tooltip()->geometry(), QRect(120, 53, 182, 30)) << "anchored at (-180, 3)";
  EXPECT_EQ(button->tooltip()->accessibleName(), "Manage empty spaces") << "the caller's text";
  EXPECT_EQ(OverlayHost::of(&window)->entries(OverlayLayer::menus).size(), 1u);

  vellix::test::sendLeave(button);
  EXPECT_TRUE(vellix::test::waitUntil([&] { return button->tooltip() == nullptr; }));
  EXPECT_TRUE(OverlayHost::of(&window)->entries(OverlayLayer::menus).empty());
}

TEST(Controls, HeaderDelegateReportsOffsetsWithinItsExtent) {
  std::vector<double> reported;
  QWidget child;
  SliverPersistentHeaderChildDelegate delegate(&child, 36, [&](double offset) { reported.push_back(offset); });
  // The extent of 36 accepts 0 to 36 with both ends included. 37 and -1 are dropped without a
  // report, but the child is returned for them too, and the accepted offsets keep their order.
  for (const double offset : {37.0, -1.0, 0.0, 36.0, 12.5}) EXPECT_EQ(delegate.reportOffset(offset), &child);
  EXPECT_TRUE(reported.empty()) << "reported at the end of the frame";
  vellix::test::pumpFor(std::chrono::milliseconds(10));
  EXPECT_EQ(reported, (std::vector<double>{0, 36, 12.5}));
  EXPECT_EQ(delegate.extent(), 36);
}

}  // namespace
