/*
 * Exercises frameless windows: sizing and centring, the resize cursors along the edges, the title
 * bar's drag area and buttons, and a drawn border. The resize band is tested by sending pointer
 * events to the native QWindow and reading back that window's cursor, whereas the plain control
 * tests send events to the widgets. TitleStripWindow puts title controls into the band, to check
 * that they win over resizing both in the cursor shown and in the presses delivered. The native
 * handle exists only after a window is shown, so showing comes before the handle is fetched.
 */
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include "engine/window_frame/window_frame.h"
#include "tests/support/test_support.h"
#include "tests/widgets/widget_test_support.h"

namespace {

namespace wf = engine::window_frame;

TEST(WindowFrame, FramelessWindowWithSizeMinimumAndCentre) {
  QWidget window;
  wf::makeFrameless(&window);
  EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
  wf::setMinimumSize(&window, {600, 500});
  wf::setSize(&window, {600, 500});
  // Centring depends on the window's size, so it comes after setSize.
  wf::centre(&window);
  wf::show(&window);
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.size(), QSize(600, 500));
  EXPECT_EQ(window.minimumSize(), QSize(600, 500));
  const QRect available = window.screen()->availableGeometry();
  // QRect::center() rounds down, so a well-centred window can be one off. With 600 in 1001 pixels,
  // the window starts at 200 and its centre is 499, against 500 for the screen.
  EXPECT_LE(std::abs(window.frameGeometry().center().x() - available.center().x()), 1);
  EXPECT_LE(std::abs(window.frameGeometry().center().y() - available.center().y()), 1);
}

TEST(WindowFrame, EdgesShowTheResizeCursors) {
  QWidget window;
  wf::makeFrameless(&window);
  window.resize(400, 300);
  window.show();
  // Null until the native window has been created, which show() does.
  QWindow* handle = window.windowHandle();
  ASSERT_NE(handle, nullptr);
  // Sends the move to the native window with no button held and returns the cursor it then has.
  // The helper of the same name in vellix::test sends to a widget instead.
  const auto moveTo = [&](QPoint at) {
    QMouseEvent move(QEvent::MouseMove, at, handle->mapToGlobal(at), Qt::NoButton, Qt::NoButton, {});
    QCoreApplication::sendEvent(handle, &move);
    return handle->cursor().shape();
  };
  struct Case {
    QPoint at;
    Qt::CursorShape shape;
  };
  // The window is 400 x 300, so 397 and 298 lie within three pixels of the far edges. Corners must
  // give the diagonal cursors. The last case, in the middle, also shows that the arrow returns
  // after a resize cursor.
  const Case cases[] = {
      {{2, 150}, Qt::SizeHorCursor},   {{397, 150}, Qt::SizeHorCursor}, {{200, 1}, Qt::SizeVerCursor},
      {{200, 298}, Qt::SizeVerCursor}, {{1, 1}, Qt::SizeFDiagCursor},   {{398, 298}, Qt::SizeFDiagCursor},
      {{398, 1}, Qt::SizeBDiagCursor}, {{200, 150}, Qt::ArrowCursor},
  };
  for (const Case& c : cases) EXPECT_EQ(moveTo(c.at), c.shape) << c.at.x() << "," << c.at.y();
}

// A frameless window whose title strip is a drag area with the close button at its right end, both
// reaching into the resize band along the top edge.
class TitleStripWindow {
 public:
  TitleStripWindow() {
    wf::makeFrameless(&window);
    drag = new wf::DragArea(&window);
    // The strip stops where the close button begins, so together they fill the whole top edge.
    drag->setGeometry(0, 0, 400 - wf::WindowButton::kWidth, wf::titleBarHeight());
    close = new wf::WindowButton(wf::WindowButtonKind::close, {}, &window);
    close->move(400 - wf::WindowButton::kWidth, 0);
    window.resize(400, 300);
    window.show();
    handle = window.windowHandle();
    // Kept in a member for the test to assert on, since a fatal GoogleTest assertion cannot be
    // used in a constructor.
    exposed = QTest::qWaitForWindowExposed(handle);
  }

  QWidget window;
  // Both controls are children of window and go with it; the pointers do not own them.
  wf::DragArea* drag;
  wf::WindowButton* close;
  QWindow* handle;
  bool exposed;
};

struct BandCase {
  std::string name;
  // In the window's own coordinates, for a size of 400 x 300.
  QPoint at;
  Qt::CursorShape shape;
};

void PrintTo(const BandCase& c, std::ostream* out) { *out << c.name; }

class ResizeBandTest : public ::testing::TestWithParam<BandCase> {};

TEST_P(ResizeBandTest, TheCursorResizesOnlyOutsideTheTitleControls) {
  const BandCase& c = GetParam();
  // A new window for every case, so no cursor is left over from an earlier one.
  TitleStripWindow strip;
  ASSERT_TRUE(strip.exposed);
  // Two steps, as a real pointer moves: entering a widget sets its own cursor, the next move keeps
  // whatever the frame chose.
  QTest::mouseMove(strip.handle, c.at - QPoint(1, 0));
  QTest::mouseMove(strip.handle, c.at);
  EXPECT_EQ(strip.handle->cursor().shape(), c.shape);
}

// Points at the same distance from an edge differ only by what lies there: (397, 20) is on the
// close button and keeps the arrow, (397, 150) is below it and resizes.
INSTANTIATE_TEST_SUITE_P(Points, ResizeBandTest,
                         ::testing::Values(BandCase{"CloseButtonTopEdge", {380, 2}, Qt::ArrowCursor},
                                           BandCase{"CloseButtonTopRightCorner", {398, 1}, Qt::ArrowCursor},
                                           BandCase{"CloseButtonRightEdge", {397, 20}, Qt::ArrowCursor},
                                           BandCase{"DragStripTopEdge", {150, 3}, Qt::ArrowCursor},
                                           BandCase{"DragStripLeftEdge", {2, 20}, Qt::ArrowCursor},
                                           BandCase{"LeftEdgeBelowTheStrip", {2, 150}, Qt::SizeHorCursor},
                                           BandCase{"RightEdgeBelowTheStrip", {397, 150}, Qt::SizeHorCursor},
                                           BandCase{"BottomRightCorner", {398, 298}, Qt::SizeFDiagCursor},
                                           BandCase{"BottomEdge", {200, 298}, Qt::SizeVerCursor}),
                         [](const ::testing::TestParamInfo<BandCase>& info) { return info.param.name; });

TEST(WindowFrame, PressesInTheBandReachTheCloseButtonAndTheDragStrip) {
  TitleStripWindow strip;
  ASSERT_TRUE(strip.exposed);
  // At y = 2 the point is inside the resize band, so maximising shows that the press reached the
  // drag strip. Window state changes may arrive later, hence the waits.
  QTest::mouseDClick(strip.handle, Qt::LeftButton, {}, QPoint(150, 2));
  EXPECT_TRUE(vellix::test::waitUntil([&] { return strip.window.isMaximized(); }));
  QTest::mouseDClick(strip.handle, Qt::LeftButton, {}, QPoint(150, 2));
  EXPECT_TRUE(vellix::test::waitUntil([&] { return !strip.window.isMaximized(); }));
  QTest::mouseClick(strip.handle, Qt::LeftButton, {}, QPoint(398, 1));
  EXPECT_TRUE(vellix::test::waitUntil([&] { return !strip.window.isVisible(); }));
}

TEST(WindowFrame, DoubleClickOnADragAreaMaximisesAndRestores) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* drag = new wf::DragArea;
  drag->setFixedHeight(wf::titleBarHeight());
  layout->addWidget(drag);
  window.resize(400, 300);
  window.show();
  // Sent to the drag area itself, at its centre, so this covers its own handling apart from the
  // resize band.
  QTest::mouseDClick(drag, Qt::LeftButton);
  EXPECT_TRUE(vellix::test::waitUntil([&] { return window.isMaximized(); }));
  QTest::mouseDClick(drag, Qt::LeftButton);
  EXPECT_TRUE(vellix::test::waitUntil([&] { return !window.isMaximized(); }));
}

TEST(WindowFrame, ButtonsRunTheirStandardActions) {
  QWidget window;
  auto* layout = new QHBoxLayout(&window);
  wf::ButtonColors colors;
  // fromRgba keeps the alpha of 0x99; the QColor constructor taking a QRgb would ignore it.
  colors.mouseOver = QColor::fromRgba(0x99FFFFFF);
  auto* maximise = new wf::WindowButton(wf::WindowButtonKind::maximize, colors);
  auto* close = new wf::WindowButton(wf::WindowButtonKind::close, colors);
  layout->addWidget(maximise);
  layout->addWidget(close);
  window.resize(300, 100);
  window.show();
  EXPECT_EQ(maximise->size(), QSize(wf::WindowButton::kWidth, wf::titleBarHeight()));

  vellix::test::sendEnter(maximise);
  EXPECT_TRUE(maximise->hovered());
  const QImage hovered = vellix::test::render(maximise);
  // Both buttons were given the same colours and only one is hovered, so a difference near the
  // corner comes from the hover background.
  EXPECT_NE(hovered.pixel(2, 2), vellix::test::render(close).pixel(2, 2)) << "the hovered background shows";

  QTest::mouseClick(maximise, Qt::LeftButton);
  EXPECT_TRUE(vellix::test::waitUntil([&] { return window.isMaximized(); }));
  // The same button restores the window once it is maximised.
  QTest::mouseClick(maximise, Qt::LeftButton);
  EXPECT_TRUE(vellix::test::waitUntil([&] { return !window.isMaximized(); }));
  QTest::mouseClick(close, Qt::LeftButton);
  EXPECT_FALSE(window.isVisible());
}

TEST(WindowFrame, BorderDrawsAroundItsChild) {
  auto* child = new QWidget;
  wf::WindowBorder border(QColor(0x4A, 0x4A, 0x4A), 1, child);
  border.resize(100, 80);
  border.show();
  vellix::test::pumpFor(std::chrono::milliseconds(5));
  // One pixel of border on each side leaves 100 - 2 = 98 by 80 - 2 = 78 for the child. Events run
  // first so that the layout is settled.
  EXPECT_EQ(child->geometry(), QRect(1, 1, 98, 78));
  const QImage image = vellix::test::render(&border);
  EXPECT_EQ(image.pixel(0, 40), 0xFF4A4A4Au);
  EXPECT_EQ(image.pixel(99, 40), 0xFF4A4A4Au);
  EXPECT_EQ(image.pixel(50, 79), 0xFF4A4A4Au);
}

}  // namespace
