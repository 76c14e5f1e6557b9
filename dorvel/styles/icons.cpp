/*
 * Draws the built-in icons with a QPainter at a chosen place and size. Both paint functions save
 * the painter, add iconPlacement's transform to the one already set, draw in view-box coordinates
 * and restore the painter, so the caller's pen, brush and transform survive. Stroke widths are
 * therefore scaled along with the shapes.
 */
#include "dorvel/styles/icons.h"

#include <QPainter>
#include <algorithm>

namespace dorvel::styles {

QTransform iconPlacement(QSizeF viewBox, double size, QPointF offset) {
  const double w = viewBox.width();
  const double h = viewBox.height();
  const double m = std::max(w, h);
  const double k = size / m;
  // Each Qt call applies before the earlier ones, so a point is scaled, centred and then offset.
  // An 18 x 32 view box at size 64 gives k = 2 and a shift of 14 to the right, none down.
  QTransform transform;
  transform.translate(offset.x(), offset.y());
  transform.translate((m - w) / 2 * k, (m - h) / 2 * k);
  transform.scale(k, k);
  return transform;
}

void paintColoredIcon(QPainter& painter, const ColoredIcons& icon, QPointF offset, double size, double strokeWidth) {
  painter.save();
  painter.setTransform(iconPlacement(icon.viewBox(), size, offset), true);
  for (const ColorInfo& layer : icon.colorInfos()) {
    // at() throws when a layer names a path the icon lacks; a negative index wraps to a huge one
    // and throws too.
    const QPainterPath& path = icon.paths().at(static_cast<std::size_t>(layer.pathIndex));
    if (layer.fill != 0) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(QColor::fromRgba(layer.color));
    } else {
      // The control's width wins over the layer's own, as on every paint of the set.
      QPen pen(QColor::fromRgba(layer.color), strokeWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
      pen.setMiterLimit(layer.strokeMiterLimit.value_or(4));
      painter.setPen(pen);
      painter.setBrush(Qt::NoBrush);
    }
    painter.drawPath(path);
  }
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgba(0xFF000000));
  for (const IconRoundedRect& rounded : icon.roundedRects()) {
    painter.drawRoundedRect(rounded.rect, rounded.radius, rounded.radius);
  }
  painter.restore();
}

void paintVectorIcon(QPainter& painter, const VectorIcons& icon, QPointF offset, double size, const IconPaint& paint) {
  painter.save();
  painter.setTransform(iconPlacement(icon.viewBox(), size, offset), true);
  const QColor color = QColor::fromRgba(paint.color);
  if (paint.style == PaintingStyle::fill) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
  } else {
    QPen pen(color, paint.strokeWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(4);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
  }
  for (const QPainterPath& path : icon.paths()) painter.drawPath(path);
  for (const IconRoundedRect& rounded : icon.roundedRects()) {
    painter.drawRoundedRect(rounded.rect, rounded.radius, rounded.radius);
  }
  painter.restore();
}

}  // namespace dorvel::styles
