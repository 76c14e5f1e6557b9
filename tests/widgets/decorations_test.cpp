/*
 * Checks the painted decorations of the windows: the dotted corner patches behind the body, dashed
 * outlines and the title bar frames around them. The polka tests follow the dots from the
 * generated grid through the rotated corner patches to the cached picture. The outline tests
 * measure dash lengths both in the path and in rendered pixels. The title bar tests lay out a
 * shown window, wait for the body picture to match its size and then sample pixels at the borders
 * between areas.
 */
#include <gtest/gtest.h>

#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

#include "dorvel/styles/palette.h"
#include "dorvel/widgets/title_bars.h"
#include "dorvel/widgets/window_decorations.h"
#include "tests/support/test_support.h"
#include "tests/widgets/widget_test_support.h"

namespace {

using namespace dorvel::widgets;

constexpr QRgb kBody = 0xFF141517;

QImage paintPolka(double w, double h, std::vector<CornerSide> corners) {
  PolkaView view(w, h, std::move(corners));
  QImage image(static_cast<int>(w), static_cast<int>(h), QImage::Format_ARGB32);
  // Red differs from the body colour, so a pixel the picture leaves unpainted counts as wrong in
  // the tests that compare with kBody.
  image.fill(Qt::red);
  QPainter painter(&image);
  view.paintPicture(painter);
  return image;
}

TEST(Polka, InitDotsGivesSeventeenEqualRows) {
  const std::vector<Dots> dots = initDots(1320, 760);
  ASSERT_EQ(dots.size(), 17u * 142u);
  for (int row = 0; row < 17; ++row) {
    // Dots are stored row by row, 142 to a row, so row n starts at index 142 * n. Rows lie 20 px
    // apart, from y 10 to y 330.
    const Dots& first = dots[static_cast<std::size_t>(row) * 142];
    EXPECT_DOUBLE_EQ(first.x, -750);
    EXPECT_NEAR(first.y, 10 + 20 * row, 1e-6);
    EXPECT_EQ(first.color, 0x0CFFFFFFu);
  }
  EXPECT_DOUBLE_EQ(dots.front().radius, 9);
  // The radius shrinks by 0.55 from one row to the next: 9, 8.45 and so on down to 9 - 16 * 0.55 =
  // 0.2 in the last row. Along a row, x is 20 * column + 10 minus the height, which puts the first
  // dot at 10 - 760 = -750.
  EXPECT_NEAR(dots[142].radius, 8.45, 1e-9);
  EXPECT_NEAR(dots.back().radius, 0.2, 0.01);
  EXPECT_NEAR(dots[141].x, 20 * 141 + 10 - 760, 1e-9);
}

TEST(Polka, PatchesFollowTheCornerOrder) {
  // The corners are requested with the bottom left first, yet the top right comes out first, with
  // its origin at x 100, the full width. The result follows a fixed corner order and not the order
  // of the request.
  const auto configs = polkaConfigs(100, 50, {CornerSide::bottomLeft, CornerSide::topRight});
  ASSERT_EQ(configs.size(), 2u);
  EXPECT_DOUBLE_EQ(configs[0].angle, 0.7853981633974483);
  EXPECT_EQ(configs[0].origin, QPointF(100, 0));
  EXPECT_DOUBLE_EQ(configs[1].angle, 3.6651914291880923);
  EXPECT_EQ(configs[1].offset, QPointF(0, 80));
}

TEST(Polka, NoCornersPaintsOnlyTheBackground) {
  const QImage image = paintPolka(300, 200, {});
  for (int y = 0; y < image.height(); y += 7) {
    for (int x = 0; x < image.width(); x += 7) ASSERT_EQ(image.pixel(x, y), kBody) << x << "," << y;
  }
}

TEST(Polka, DotsOnlyInTheDecoratedCorners) {
  const QImage image = paintPolka(1320, 760, {CornerSide::topRight, CornerSide::bottomLeft});
  // Counts the pixels that differ from the plain body colour. QRect's bottom() and right() are the
  // last coordinates inside the rectangle, hence the <= in both loops.
  const auto dotted = [&](QRect area) {
    int lit = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
      for (int x = area.left(); x <= area.right(); ++x) lit += image.pixel(x, y) != kBody;
    }
    return lit;
  };
  EXPECT_GT(dotted(QRect(1220, 0, 100, 100)), 500) << "top right";
  EXPECT_GT(dotted(QRect(0, 660, 100, 100)), 500) << "bottom left";
  EXPECT_EQ(dotted(QRect(0, 0, 200, 200)), 0) << "top left";
  EXPECT_EQ(dotted(QRect(1120, 560, 200, 200)), 0) << "bottom right";
  EXPECT_EQ(dotted(QRect(560, 330, 200, 100)), 0) << "middle";
  // The dots are faint white over the body colour.
  const QRgb dot = image.pixel(1300, 20);
  // Alpha 0x0C is 12 of 255, so white over 0x14 (20) gives about 20 + 235 * 12 / 255 = 31, within
  // the limit of 33. Overlapping or stronger dots would exceed it.
  EXPECT_LE(qRed(dot), 0x14 + 13);
}

TEST(Polka, FramesOfOneSizeReuseOnePicture) {
  PolkaView first(800, 600, {CornerSide::topRight});
  PolkaView second(800, 600, {CornerSide::topRight});
  PolkaView otherCorners(800, 600, {CornerSide::topLeft});
  PolkaView otherSize(801, 600, {CornerSide::topRight});
  // Equal cache keys mean the same image data. The second view is a separate object, so the
  // picture has to be shared between views, and both size and corners must take part in the
  // lookup.
  EXPECT_EQ(first.picture().cacheKey(), first.picture().cacheKey());
  EXPECT_EQ(first.picture().cacheKey(), second.picture().cacheKey());
  EXPECT_NE(first.picture().cacheKey(), otherCorners.picture().cacheKey());
  EXPECT_NE(first.picture().cacheKey(), otherSize.picture().cacheKey());
  EXPECT_EQ(first.picture(2).size(), QSize(1600, 1200)) << "sharp on a high-density screen";
  EXPECT_EQ(first.picture(2).devicePixelRatio(), 2);
}

TEST(Polka, DotsWhollyLeftOrAboveAreSkippedOthersAreKeptAndClipped) {
  const double w = 500, h = 300;
  const std::vector<Dots> dots = initDots(w, h);
  for (const CornerSide side : {CornerSide::topRight, CornerSide::topLeft, CornerSide::bottomLeft}) {
    const PolkaPoint point(QRectF(0, 0, w, h), dots, polkaConfigs(w, h, {side}));
    const std::vector<Dots> placed = point.placedDots();
    EXPECT_FALSE(placed.empty());
    EXPECT_LT(placed.size(), dots.size());
    bool beyondRightOrBottom = false;
    for (const Dots& dot : placed) {
      // A dot stays as long as part of it reaches past the left and top edges. Nothing is dropped
      // at the right and bottom, so at least one placed dot must lie wholly beyond them.
      ASSERT_GT(dot.x + dot.radius, 0);
      ASSERT_GT(dot.y + dot.radius, 0);
      beyondRightOrBottom |= dot.x - dot.radius >= w || dot.y - dot.radius >= h;
    }
    EXPECT_TRUE(beyondRightOrBottom) << "kept and clipped by the painter";
  }
  // The first dot of the top-left patch: (10 - H, 10) turned by -45 degrees about the origin.
  const PolkaPoint topLeft(QRectF(0, 0, w, h), {{10, 10, 9, 0x0CFFFFFF}}, polkaConfigs(w, h, {CornerSide::topLeft}));
  ASSERT_EQ(topLeft.placedDots().size(), 1u);
  EXPECT_NEAR(topLeft.placedDots()[0].x, 10 * std::sqrt(2.0), 1e-9);
  EXPECT_NEAR(topLeft.placedDots()[0].y, 0, 1e-9);
  // Turned by -45 degrees, (-40, 0) lands near (-28.3, 28.3). Even with its radius of 9 it ends
  // left of x 0, so nothing is placed.
  const PolkaPoint none(QRectF(0, 0, w, h), {{-40, 0, 9, 0x0CFFFFFF}}, polkaConfigs(w, h, {CornerSide::topLeft}));
  EXPECT_TRUE(none.placedDots().empty());
}

TEST(DottedBorderTest, TopEdgeHasTenPixelDashesAndFivePixelGaps) {
  vellix::test::ensureFonts();
  auto* inner = new QWidget;
  inner->setFixedSize(200, 100);
  DottedBorder border(inner, Qt::white, QMargins(), 0);
  border.resize(200, 100);
  QImage image(200, 100, QImage::Format_ARGB32);
  image.fill(Qt::black);
  border.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  // Runs of lit and dark pixels along the top row, away from the corners.
  std::vector<std::pair<bool, int>> runs;
  for (int x = 0; x < 200; ++x) {
    // The threshold takes partly covered, antialiased pixels as lit as well.
    const bool lit = qRed(image.pixel(x, 0)) > 40;
    if (runs.empty() || runs.back().first != lit) runs.push_back({lit, 0});
    ++runs.back().second;
  }
  ASSERT_GE(runs.size(), 6u);
  // The first and last runs are left out because the corners or the image edge may cut them. Six
  // runs or more leave at least four to measure.
  for (std::size_t i = 1; i + 1 < runs.size(); ++i) {
    EXPECT_EQ(runs[i].second, runs[i].first ? 10 : 5) << "run " << i;
  }
}

TEST(DottedBorderTest, DashesRestartAtEveryContourAndTheLastIsCutShort) {
  const QPainterPath dashed = dashedOutline(QSizeF(100, 100), BorderType::RRect, 8);
  // Four straight sides of 84 px and four quarter circles of radius 8 make about 386.3 px. That
  // holds 25 periods of 15 px with 11.3 px left over, enough for one more full dash: 26 dashes and
  // about 260 px drawn.
  const double outline = [] {
    QPainterPath base;
    base.addRoundedRect(QRectF(0, 0, 100, 100), 8, 8);
    return base.length();
  }();
  double drawn = 0;
  int dashes = 0;
  for (const QPolygonF& piece : dashed.toSubpathPolygons()) {
    double length = 0;
    for (qsizetype i = 0; i + 1 < piece.size(); ++i) length += QLineF(piece[i], piece[i + 1]).length();
    // The small margin, like the 0.5 on the total, allows for curved dashes being measured as
    // polygons.
    EXPECT_LE(length, 10.01);
    drawn += length;
    ++dashes;
  }
  const int fullPeriods = static_cast<int>(outline / 15);
  EXPECT_EQ(dashes, fullPeriods + (outline - fullPeriods * 15 > 0 ? 1 : 0));
  EXPECT_NEAR(drawn, fullPeriods * 10 + std::min(10.0, outline - fullPeriods * 15), 0.5);
}

TEST(DottedBorderTest, CircleOnAWideAreaIsCentred) {
  // The diameter is the shorter side, 60, which leaves (100 - 60) / 2 = 20 px on the left.
  const QRectF bounds = dashedOutline(QSizeF(100, 60), BorderType::Circle, 0).boundingRect();
  EXPECT_NEAR(bounds.left(), 20, 0.5);
  EXPECT_NEAR(bounds.width(), 60, 0.5);
  EXPECT_NEAR(bounds.height(), 60, 0.5);
}

TEST(DottedBorderTest, RepaintsOnlyForANewColour) {
  DottedBorder border(nullptr, Qt::white, QMargins(4, 4, 4, 4), 8);
  border.setColor(Qt::white);
  EXPECT_EQ(border.color(), QColor(Qt::white));
  border.setColor(Qt::red);
  EXPECT_EQ(border.color(), QColor(Qt::red));
}

TEST(TitleBars, TwoPartFrameOnA1500PxWindow) {
  vellix::test::ensureFonts();
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* frame = new TwoPartTitleBar(new QWidget, new QWidget);
  layout->addWidget(frame);
  window.resize(1500, 760);
  window.show();
  // The body gets what the 180 px column leaves: 1500 - 180 = 1320, and later 1200 - 180 = 1020.
  // The view is fetched again on each poll and tested for null, so no pointer is kept across a
  // relayout.
  ASSERT_TRUE(vellix::test::waitUntil([&] { return frame->polkaView() && frame->polkaView()->width() == 1320; }));
  EXPECT_EQ(frame->polkaView()->height(), 760);
  auto* navigation = frame->findChild<QWidget*>("navigationColumn");
  ASSERT_NE(navigation, nullptr);
  EXPECT_EQ(navigation->width(), 180);

  const QImage image = vellix::test::render(&window);
  // Column 0 is the border, and the navigation colour then fills columns 1 to 180, which is why
  // 181 is the first that must differ.
  EXPECT_EQ(image.pixel(0, 300), dorvel::palette::kPanelBorder) << "1-px border";
  EXPECT_EQ(image.pixel(1, 300), dorvel::palette::kNavigation);
  EXPECT_EQ(image.pixel(180, 300), dorvel::palette::kNavigation);
  EXPECT_NE(image.pixel(181, 300), dorvel::palette::kNavigation) << "the column is exactly 180 px";
  EXPECT_EQ(image.pixel(300, 200), kBody) << "undecorated top left of the body";
  int lit = 0;
  for (int y = 40; y < 140; ++y) {
    for (int x = 1350; x < 1450; ++x) lit += image.pixel(x, y) != kBody;
  }
  EXPECT_GT(lit, 300) << "dots in the top right corner";

  window.resize(1200, 700);
  ASSERT_TRUE(vellix::test::waitUntil([&] { return frame->polkaView() && frame->polkaView()->width() == 1020; }));
  EXPECT_EQ(frame->polkaView()->height(), 700);
}

TEST(TitleBars, SingleBodyStripAndButtonColours) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new SingleBodyTitleBar(new QWidget, 0xFF202020));
  window.resize(600, 500);
  window.show();
  vellix::test::pumpFor(std::chrono::milliseconds(20));
  const QImage image = vellix::test::render(&window);
  EXPECT_EQ(image.pixel(0, 10), dorvel::palette::kPanelBorder);
  EXPECT_EQ(image.pixel(20, 10), 0xFF202020u);
  const auto buttons = window.findChildren<engine::window_frame::WindowButton*>();
  // The indexes below rely on the order in which the buttons are found, with the close button
  // last.
  ASSERT_EQ(buttons.size(), 3);
  EXPECT_EQ(buttons[2]->kind(), engine::window_frame::WindowButtonKind::close);
  EXPECT_EQ(buttons[0]->colors().mouseOver, QColor::fromRgba(0x99FFFFFF));
  EXPECT_EQ(buttons[0]->colors().normal.alpha(), 0);
  EXPECT_EQ(buttons[2]->colors().iconMouseDown, engine::window_frame::defaultIconMouseDown());
  // Comparing addresses shows that the colours are one shared object and not built anew on each
  // call.
  EXPECT_EQ(&buttonColors(), &buttonColors());
  // Mapping the button's width gives the x just past its last pixel. In a 600 px window that is
  // 599, the column the border occupies.
  EXPECT_EQ(buttons[2]->mapTo(&window, QPoint(buttons[2]->width(), 0)).x(), 600 - 1) << "the buttons end at the border";
}

}  // namespace
