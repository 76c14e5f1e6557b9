/*
 * Shows a single icon in a fixed square and redraws it when its configuration changes. A rebuild
 * compares the new values with the stored ones, stores them, publishes the size as the "iconSize"
 * property and then requests only the work that the differences call for. The widgets keep a
 * pointer to the icon, so it must outlive them.
 */
#include "dorvel/styles/icon_widgets.h"

#include <QPainter>
#include <cmath>

namespace dorvel::styles {

namespace {

// Rounds up so that a fractional size is not clipped: 20.5 gives 21 by 21.
QSize squareFor(double size) {
  const int side = static_cast<int>(std::ceil(size));
  return {side, side};
}

// Reads the size back from the property, so "iconSize" must be set before this call, or the widget
// would keep its old square.
void apply(QWidget* widget, IconRebuild rebuild) {
  if (rebuild.layout) {
    widget->setFixedSize(squareFor(widget->property("iconSize").toDouble()));
    widget->updateGeometry();
  }
  if (rebuild.repaint) widget->update();
}

}  // namespace

ColoredIcon::ColoredIcon(const ColoredIcons& icon, double size, double strokeWidth, QWidget* parent)
    : QWidget(parent), icon_(&icon), size_(size), strokeWidth_(strokeWidth) {
  setProperty("iconSize", size);
  setFixedSize(squareFor(size));
  setAttribute(Qt::WA_TranslucentBackground);
}

IconRebuild ColoredIcon::rebuild(const ColoredIcons& icon, double size, double strokeWidth) {
  IconRebuild result;
  // The comparisons must come before the assignments below. Icons are compared by address, not by
  // content.
  if (size != size_) result.layout = result.repaint = true;
  if (strokeWidth != strokeWidth_) result.repaint = true;
  if (&icon != icon_) result.repaint = true;
  icon_ = &icon;
  size_ = size;
  strokeWidth_ = strokeWidth;
  setProperty("iconSize", size);
  apply(this, result);
  return result;
}

QSize ColoredIcon::sizeHint() const { return squareFor(size_); }

void ColoredIcon::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  paintColoredIcon(painter, *icon_, {}, size_, strokeWidth_);
}

VectorIcon::VectorIcon(const VectorIcons& icon, double size, QRgb color, PaintingStyle style, double strokeWidth,
                       QWidget* parent)
    : QWidget(parent), icon_(&icon), size_(size), paint_{color, style, strokeWidth} {
  setProperty("iconSize", size);
  setFixedSize(squareFor(size));
  setAttribute(Qt::WA_TranslucentBackground);
}

IconRebuild VectorIcon::rebuild(const VectorIcons& icon, double size, QRgb color, PaintingStyle style,
                                double strokeWidth) {
  IconRebuild result;
  if (size != size_) result.layout = result.repaint = true;
  // Colour, style and stroke width are compared as one value; a difference needs a repaint but no
  // layout.
  const IconPaint paint{color, style, strokeWidth};
  if (!(paint == paint_)) result.repaint = true;
  if (&icon != icon_) result.repaint = true;
  icon_ = &icon;
  size_ = size;
  paint_ = paint;
  setProperty("iconSize", size);
  apply(this, result);
  return result;
}

QSize VectorIcon::sizeHint() const { return squareFor(size_); }

void VectorIcon::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  paintVectorIcon(painter, *icon_, {}, size_, paint_);
}

}  // namespace dorvel::styles
