/*
 * Checks the icon catalogues from their data down to their pixels. Placement tests compare the
 * transform from iconPlacement with worked numbers, catalogue tests walk the all() lists and look
 * at paths, layers and fill rules, and rendering tests paint into a transparent QImage and read
 * single pixels. Control tests call rebuild() and read the layout and repaint flags it returns;
 * they are sequences, so each call is judged against the state the call before it left. Icons are
 * shared objects reached by reference, which is why they are compared by address.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <set>

#include "dorvel/styles/icon_widgets.h"
#include "dorvel/styles/icons.h"

namespace {

using namespace dorvel::styles;

// Where the view box lands in the control's square.
QRectF placedArtwork(QSizeF viewBox, double size) {
  // Maps the whole view box through the placement transform. For an 18 x 32 box in an 18 px square
  // the scale is the smaller of 18/18 and 18/32, so 0.5625, and the artwork becomes 10.125 x 18.
  return iconPlacement(viewBox, size).mapRect(QRectF(QPointF(), viewBox));
}

TEST(IconPlacement, TableOfSizes) {
  struct Case {
    const VectorIcons* icon;
    double size;
    QRectF expected;
  };
  // Each expected rectangle is centred on the axis with room to spare. The first row leaves 18 -
  // 10.125 = 7.875 px of width, half of it on either side, so its left edge is at 3.9375.
  const Case cases[] = {
      {&VectorIcons::back(), 18, QRectF(3.9375, 0, 10.125, 18)},
      {&VectorIcons::triangle_down(), 16, QRectF(0, 4.8, 16, 6.4)},
      {&VectorIcons::triangle(), 16, QRectF(4, 0, 8, 16)},
      {&VectorIcons::ellipse(), 4, QRectF(0, 0, 4, 4)},
  };
  for (const Case& c : cases) {
    const QRectF placed = placedArtwork(c.icon->viewBox(), c.size);
    EXPECT_NEAR(placed.left(), c.expected.left(), 1e-9);
    EXPECT_NEAR(placed.top(), c.expected.top(), 1e-9);
    EXPECT_NEAR(placed.width(), c.expected.width(), 1e-9);
    EXPECT_NEAR(placed.height(), c.expected.height(), 1e-9);
  }
  EXPECT_NEAR(iconPlacement(VectorIcons::back().viewBox(), 18).m11(), 0.5625, 1e-12);
  // The scale applies to strokes: 1.5 units at k = 0.625 are 0.9375 px.
  EXPECT_NEAR(iconPlacement(VectorIcons::unchecked().viewBox(), 20).m11() * 1.5, 0.9375, 1e-12);
  // The height limits this 32 x 33 view box, so the scale is 32/33: the width becomes about 31.03
  // and the left margin about 0.485.
  const QRectF play = placedArtwork(ColoredIcons::play_active().viewBox(), 32);
  EXPECT_NEAR(play.width(), 32.0 * 32 / 33, 1e-9);
  EXPECT_NEAR(play.left(), (32 - 32.0 * 32 / 33) / 2, 1e-9);
  EXPECT_NEAR(play.left(), 0.48, 0.01);
  // The third argument moves the square's origin and is added after scaling: 10 + 3.9375 = 13.9375
  // across and 20 + 0 down.
  const QRectF offset = iconPlacement(VectorIcons::back().viewBox(), 18, {10, 20}).mapRect(QRectF(0, 0, 18, 32));
  EXPECT_NEAR(offset.left(), 13.9375, 1e-9);
  EXPECT_NEAR(offset.top(), 20, 1e-9);
}

TEST(IconSets, MembersAreSharedAndComplete) {
  EXPECT_EQ(ColoredIcons::all().size(), 35u);
  EXPECT_EQ(VectorIcons::all().size(), 17u);
  // Equal addresses mean that repeated calls return one object, which the pointer tables and
  // comparisons further down rely on.
  EXPECT_EQ(&ColoredIcons::checked(), &ColoredIcons::checked());
  // The casts let pointers to two different classes be compared by address alone.
  EXPECT_NE(static_cast<const void*>(&ColoredIcons::remove()), static_cast<const void*>(&VectorIcons::remove()));
  // A set drops duplicates, so reaching the full count shows that the names are distinct.
  std::set<std::string_view> names;
  for (const auto& [name, icon] : ColoredIcons::all()) names.insert(name);
  EXPECT_EQ(names.size(), 35u);
}

TEST(IconSets, ColouredIconsKeepTheirInvariants) {
  for (const auto& [name, icon] : ColoredIcons::all()) {
    SCOPED_TRACE(std::string(name));
    EXPECT_GE(icon->paths().size(), 1u);
    EXPECT_LE(icon->paths().size(), 6u);
    EXPECT_GE(icon->colorInfos().size(), 1u);
    EXPECT_TRUE(icon->roundedRects().empty());
    // Distinct path indices used by the layers. As the loop asserts that each index is in range, a
    // set as large as the path list means that no path is left undrawn; several layers may still
    // share one path.
    std::set<int> drawn;
    for (const ColorInfo& layer : icon->colorInfos()) {
      ASSERT_GE(layer.pathIndex, 0);
      ASSERT_LT(static_cast<std::size_t>(layer.pathIndex), icon->paths().size());
      drawn.insert(layer.pathIndex);
      // A layer either fills or strokes: a fill of 0 goes with both a stroke width and a miter
      // limit, any other fill with neither.
      EXPECT_EQ(layer.fill == 0, layer.strokeWidth.has_value());
      EXPECT_EQ(layer.fill == 0, layer.strokeMiterLimit.has_value());
    }
    EXPECT_EQ(drawn.size(), icon->paths().size()) << "every path is drawn by a layer";
    for (const QPainterPath& path : icon->paths()) {
      const QRectF bounds = path.boundingRect();
      EXPECT_FALSE(path.isEmpty());
      // The box is widened by 0.01 units on each side, so that small rounding in the curve data
      // does not count as leaving it.
      EXPECT_TRUE(QRectF(QPointF(-0.01, -0.01), icon->viewBox() + QSizeF(0.02, 0.02)).contains(bounds))
          << "artwork stays in its view box";
    }
  }
  for (const auto& [name, icon] : VectorIcons::all()) {
    SCOPED_TRACE(std::string(name));
    EXPECT_GE(icon->paths().size(), 1u);
    EXPECT_LE(icon->paths().size(), 2u);
    for (const QPainterPath& path : icon->paths()) {
      EXPECT_TRUE(QRectF(QPointF(-0.01, -0.01), icon->viewBox() + QSizeF(0.02, 0.02)).contains(path.boundingRect()));
    }
  }
}

TEST(IconSets, CatalogueShapesAndLayers) {
  struct Case {
    const ColoredIcons* icon;
    QSizeF viewBox;
    std::size_t paths;
    std::size_t layers;
  };
  // Paths and layers are counted apart because one path can be drawn more than once: fail() has
  // one path and two layers, tutorial_selected() four paths and six layers.
  const Case cases[] = {
      {&ColoredIcons::checked(), {30, 32}, 2, 2},
      {&ColoredIcons::circle_half(), {18, 19}, 1, 1},
      {&ColoredIcons::create(), {32, 32}, 6, 6},
      {&ColoredIcons::creator_tag(), {30, 32}, 3, 3},
      {&ColoredIcons::delete_game(), {34, 32}, 2, 2},
      {&ColoredIcons::fail(), {32, 32}, 1, 2},
      {&ColoredIcons::hide(), {72, 32}, 1, 1},
      {&ColoredIcons::logo_menu(), {33, 32}, 4, 4},
      {&ColoredIcons::play_active(), {32, 33}, 6, 6},
      {&ColoredIcons::play_default(), {32, 32}, 6, 6},
      {&ColoredIcons::publish_game(), {41, 32}, 1, 2},
      {&ColoredIcons::published(), {30, 32}, 2, 3},
      {&ColoredIcons::show(), {43, 32}, 2, 2},
      {&ColoredIcons::success(), {45, 32}, 1, 1},
      {&ColoredIcons::tutorial_selected(), {32, 32}, 4, 6},
      {&ColoredIcons::new_project(), {31, 32}, 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.icon->viewBox(), c.viewBox);
    EXPECT_EQ(c.icon->paths().size(), c.paths);
    EXPECT_EQ(c.icon->colorInfos().size(), c.layers);
  }
  EXPECT_EQ(VectorIcons::back().viewBox(), QSizeF(18, 32));
  EXPECT_EQ(VectorIcons::close().paths().size(), 2u);
  EXPECT_EQ(VectorIcons::discord().viewBox(), QSizeF(43, 32));
  // strokeWidth is an optional, and an empty one compares unequal to a number, so this also checks
  // that a value is present.
  EXPECT_EQ(ColoredIcons::fail().colorInfos()[0].strokeWidth, 0.7619);
  EXPECT_EQ(ColoredIcons::success().colorInfos()[0].color, 0xFF00E3AB);
}

TEST(IconSets, OnlyTheNamedControllerPathsFillEvenOdd) {
  for (const ColoredIcons* icon : {&ColoredIcons::play_active(), &ColoredIcons::play_default()}) {
    for (std::size_t i = 0; i < icon->paths().size(); ++i) {
      // The rule is tied to positions in the path list, so reordering the paths of these two icons
      // means changing this condition too.
      const bool evenOdd = i == 0 || i == 2 || i == 4 || i == 5;
      EXPECT_EQ(icon->paths()[i].fillRule(), evenOdd ? Qt::OddEvenFill : Qt::WindingFill) << i;
    }
  }
  for (const auto& [name, icon] : ColoredIcons::all()) {
    if (icon == &ColoredIcons::play_active() || icon == &ColoredIcons::play_default()) continue;
    for (const QPainterPath& path : icon->paths()) EXPECT_EQ(path.fillRule(), Qt::WindingFill) << name;
  }
}

QImage renderColoured(const ColoredIcons& icon, double size) {
  // The size is cut to whole pixels here but passed on uncut to the painting call, so callers use
  // whole sizes. Starting from transparent lets alpha tell painted pixels from untouched ones.
  QImage image(static_cast<int>(size), static_cast<int>(size), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  paintColoredIcon(painter, icon, {}, size, 1.5);
  return image;
}

TEST(IconRendering, ClearHasAHoleInItsCentre) {
  const QImage image = renderColoured(ColoredIcons::clear(), 64);
  EXPECT_EQ(qAlpha(image.pixel(32, 32)), 0) << "the cross is cut out of the disc";
  EXPECT_EQ(image.pixel(32, 4), 0xFFFFFFFF) << "the disc around it is white";
}

TEST(IconRendering, PlayDefaultKeepsItsPadByEvenOddFilling) {
  const ColoredIcons& icon = ColoredIcons::play_default();
  const QImage image = renderColoured(icon, 64);
  // The view box is 32 x 32, so at 64 px the scale is 2 and this point lands on pixel (20, 37).
  // The body's point further down lands on (32, 26).
  const QPointF pad = iconPlacement(icon.viewBox(), 64).map(QPointF(10, 18.5));
  const QRgb padPixel = image.pixel(pad.toPoint());
  EXPECT_LT(qRed(padPixel), 40) << "the pad shows black";
  const QPointF body = iconPlacement(icon.viewBox(), 64).map(QPointF(16, 13));
  EXPECT_EQ(image.pixel(body.toPoint()), 0xFFFFFFFF) << "the body is white";

  // Under the non-zero rule the same path would fill the pad over with white.
  QPainterPath nonZero = icon.paths()[4];
  nonZero.setFillRule(Qt::WindingFill);
  EXPECT_TRUE(nonZero.contains(QPointF(10, 18.5)));
  EXPECT_FALSE(icon.paths()[4].contains(QPointF(10, 18.5)));
  EXPECT_TRUE(icon.paths()[4].contains(QPointF(22, 18.5))) << "the ring's centre is white again";
}

TEST(IconRendering, SuccessAndFailMarksUseTheirColours) {
  const QImage fail = renderColoured(ColoredIcons::fail(), 32);
  EXPECT_EQ(fail.pixel(16, 16), 0xFFF64752);
  const QImage logo = renderColoured(ColoredIcons::logo_grey(), 32);
  EXPECT_GT(qAlpha(logo.pixel(16, 16)), 0);
  EXPECT_LT(qAlpha(logo.pixel(16, 16)), 255) << "the grey logo is translucent";
}

TEST(IconRendering, UncheckedStrokeLeavesTheInsideClear) {
  QImage image(20, 20, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  paintVectorIcon(painter, VectorIcons::unchecked(), {}, 20, {0xFFFFFFFF, PaintingStyle::stroke, 1.5});
  // The painter is ended before the pixels are read, so that the drawing is finished by then.
  painter.end();
  // A stroke must not touch the centre. The check after this one adds two neighbouring columns,
  // because antialiasing can spread a thin line over both.
  EXPECT_EQ(qAlpha(image.pixel(10, 10)), 0);
  // The outline runs 1.65 + 0.47 px from the left edge: a pixel of column 2 on the middle row is lit.
  EXPECT_GT(qAlpha(image.pixel(1, 10)) + qAlpha(image.pixel(2, 10)), 100);
}

TEST(IconControls, VectorRebuildAsksOnlyForWhatChanged) {
  VectorIcon control(VectorIcons::back(), 18, 0x99FFFFFF);
  EXPECT_EQ(control.size(), QSize(18, 18));
  IconRebuild same = control.rebuild(VectorIcons::back(), 18, 0x99FFFFFF);
  EXPECT_FALSE(same.layout);
  EXPECT_FALSE(same.repaint);
  IconRebuild colour = control.rebuild(VectorIcons::back(), 18, 0xFFFFFFFF);
  EXPECT_FALSE(colour.layout);
  EXPECT_TRUE(colour.repaint);
  IconRebuild style = control.rebuild(VectorIcons::back(), 18, 0xFFFFFFFF, PaintingStyle::stroke);
  EXPECT_FALSE(style.layout);
  EXPECT_TRUE(style.repaint);
  IconRebuild size = control.rebuild(VectorIcons::back(), 24, 0xFFFFFFFF, PaintingStyle::stroke);
  EXPECT_TRUE(size.layout);
  EXPECT_TRUE(size.repaint);
  EXPECT_EQ(control.size(), QSize(24, 24));
  // A new icon asks for no layout even if its view box has another shape, because the control
  // stays a square of the given size.
  IconRebuild icon = control.rebuild(VectorIcons::close(), 24, 0xFFFFFFFF, PaintingStyle::stroke);
  EXPECT_FALSE(icon.layout);
  EXPECT_TRUE(icon.repaint);
}

TEST(IconControls, ColouredRebuildAndFixedSize) {
  QWidget parent;
  parent.resize(10, 10);
  // Declared after its parent, so it is destroyed first and leaves the parent's list of children.
  // The other way round, the parent would try to delete an object on the stack.
  ColoredIcon control(ColoredIcons::logo_colored(), 70, 1.5, &parent);
  EXPECT_EQ(control.size(), QSize(70, 70)) << "the size does not depend on the parent";
  IconRebuild same = control.rebuild(ColoredIcons::logo_colored(), 70, 1.5);
  EXPECT_FALSE(same.layout || same.repaint);
  IconRebuild stroke = control.rebuild(ColoredIcons::logo_colored(), 70, 2);
  EXPECT_FALSE(stroke.layout);
  EXPECT_TRUE(stroke.repaint);
  IconRebuild icon = control.rebuild(ColoredIcons::logo_grey(), 70, 2);
  EXPECT_TRUE(icon.repaint);
  EXPECT_EQ(&control.icon(), &ColoredIcons::logo_grey());
}

}  // namespace
