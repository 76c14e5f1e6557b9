#include <gtest/gtest.h>

#include <QTest>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>
#include <QVBoxLayout>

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
  wf::centre(&window);
  wf::show(&window);
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.size(), QSize(600, 500));
  EXPECT_EQ(window.minimumSize(), QSize(600, 500));
  const QRect available = window.screen()->availableGeometry();
  EXPECT_LE(std::abs(window.frameGeometry().center().x() - available.center().x()), 1);
  EXPECT_LE(std::abs(window.frameGeometry().center().y() - available.center().y()), 1);
}

TEST(WindowFrame, EdgesShowTheResizeCursors) {
  QWidget window;
  wf::makeFrameless(&window);
  window.resize(400, 300);
  window.show();
  QWindow* handle = window.windowHandle();
  ASSERT_NE(handle, nullptr);
  const auto moveTo = [&](QPoint at) {
    QMouseEvent move(QEvent::MouseMove, at, handle->mapToGlobal(at), Qt::NoButton, Qt::NoButton, {});
    QCoreApplication::sendEvent(handle, &move);
    return handle->cursor().shape();
  };
  struct Case {
    QPoint at;
    Qt::CursorShape shape;
  };
  const Case cases[] = {
      {{2, 150}, Qt::SizeHorCursor},   {{397, 150}, Qt::SizeHorCursor}, {{200, 1}, Qt::SizeVerCursor},
      {{200, 298}, Qt::SizeVerCursor}, {{1, 1}, Qt::SizeFDiagCursor},   {{398, 298}, Qt::SizeFDiagCursor},
      {{398, 1}, Qt::SizeBDiagCursor}, {{200, 150}, Qt::ArrowCursor},
  };
  for (const Case& c : cases) EXPECT_EQ(moveTo(c.at), c.shape) << c.at.x() << "," << c.at.y();
}

TEST(WindowFrame, DoubleClickOnADragAreaMaximisesAndRestores) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* drag = new wf::DragArea;
  drag->setFixedHeight(wf::titleBarHeight());
  layout->addWidget(drag);
  window.resize(400, 300);
  window.show();
  QTest::mouseDClick(drag, Qt::LeftButton);
  EXPECT_TRUE(vellix::test::waitUntil([&] { return window.isMaximized(); }));
  QTest::mouseDClick(drag, Qt::LeftButton);
  EXPECT_TRUE(vellix::test::waitUntil([&] { return !window.isMaximized(); }));
}

TEST(WindowFrame, ButtonsRunTheirStandardActions) {
  QWidget window;
  auto* layout = new QHBoxLayout(&window);
  wf::ButtonColors colors;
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
  EXPECT_NE(hovered.pixel(2, 2), vellix::test::render(close).pixel(2, 2)) << "the hovered background shows";

  QTest::mouseClick(maximise, Qt::LeftButton);
  EXPECT_TRUE(vellix::test::waitUntil([&] { return window.isMaximized(); }));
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
  EXPECT_EQ(child->geometry(), QRect(1, 1, 98, 78));
  const QImage image = vellix::test::render(&border);
  EXPECT_EQ(image.pixel(0, 40), 0xFF4A4A4Au);
  EXPECT_EQ(image.pixel(99, 40), 0xFF4A4A4Au);
  EXPECT_EQ(image.pixel(50, 79), 0xFF4A4A4Au);
}

}  // namespace
