/*
 * Builds closed outlines whose turning direction is normalised, so that they can be combined by
 * simply adding them under the winding fill rule. A path is split into sub-paths, the sign of each
 * one's area tells its direction, and those turning the wrong way are reversed. The shape builders
 * pass their results through this step, so callers may list points in either order.
 */
#include "dorvel/styles/icon_shapes.h"

#include <QPainterPathStroker>
#include <QPolygonF>
#include <QVector2D>
#include <vector>

namespace dorvel::styles::shapes {

namespace {

std::vector<QPainterPath> subpaths(const QPainterPath& path) {
  std::vector<QPainterPath> result;
  for (int i = 0; i < path.elementCount(); ++i) {
    const QPainterPath::Element element = path.elementAt(i);
    switch (element.type) {
      case QPainterPath::MoveToElement:
        result.emplace_back();
        result.back().moveTo(element);
        break;
      case QPainterPath::LineToElement: result.back().lineTo(element); break;
      case QPainterPath::CurveToElement:
        // A cubic takes up three elements, this one and two data elements, so the index skips the
        // two that were just read.
        result.back().cubicTo(element, path.elementAt(i + 1), path.elementAt(i + 2));
        i += 2;
        break;
      case QPainterPath::CurveToDataElement: break;
    }
  }
  return result;
}

// Positive when the sub-path turns clockwise on screen (y grows downwards).
double signedArea(const QPainterPath& subpath) {
  // The shoelace formula over the flattened curve. The unit square (0, 0), (1, 0), (1, 1), (0, 1)
  // sums to 2 and gives 1: right, then down, is clockwise. An empty polygon gives 0.
  const QPolygonF polygon = subpath.toFillPolygon();
  double area = 0;
  for (qsizetype i = 0; i < polygon.size(); ++i) {
    const QPointF a = polygon[i];
    const QPointF b = polygon[(i + 1) % polygon.size()];
    area += a.x() * b.y() - b.x() * a.y();
  }
  return area / 2;
}

QPainterPath turned(const QPainterPath& path, bool clockwise) {
  QPainterPath result;
  result.setFillRule(Qt::WindingFill);
  for (const QPainterPath& part : subpaths(path)) {
    const bool isClockwise = signedArea(part) > 0;
    QPainterPath piece = isClockwise == clockwise ? part : part.toReversed();
    piece.closeSubpath();
    result.addPath(piece);
  }
  return result;
}

}  // namespace

// Inner outlines are turned as well, so a hole already present in `path` gets filled. Cut holes
// after this step.
QPainterPath solid(const QPainterPath& path) { return turned(path, true); }

QPainterPath hole(const QPainterPath& path) { return turned(path, false); }

// Inside a cut the winding is 1 - 1 = 0, hence empty. Cuts should lie within `outer` and not
// overlap one another, since a sum of -1 is painted.
QPainterPath withHoles(const QPainterPath& outer, std::initializer_list<QPainterPath> holes) {
  QPainterPath result = solid(outer);
  for (const QPainterPath& cut : holes) result.addPath(hole(cut));
  return result;
}

QPainterPath joined(std::initializer_list<QPainterPath> parts) {
  QPainterPath result;
  result.setFillRule(Qt::WindingFill);
  for (const QPainterPath& part : parts) result.addPath(solid(part));
  return result;
}

QPainterPath circle(QPointF centre, double radius) {
  QPainterPath path;
  path.addEllipse(centre, radius, radius);
  return solid(path);
}

QPainterPath roundedRect(QRectF rect, double radius) {
  QPainterPath path;
  path.addRoundedRect(rect, radius, radius);
  return solid(path);
}

QPainterPath polygon(std::initializer_list<QPointF> points) {
  QPainterPath path;
  path.addPolygon(QPolygonF(QList<QPointF>(points)));
  path.closeSubpath();
  return solid(path);
}

// The round caps reach half the width beyond both ends.
QPainterPath bar(QPointF from, QPointF to, double width) {
  QPainterPath line(from);
  line.lineTo(to);
  return stroked(line, width);
}

QPainterPath stroked(const QPainterPath& path, double width) {
  QPainterPathStroker stroker;
  stroker.setWidth(width);
  stroker.setCapStyle(Qt::RoundCap);
  stroker.setJoinStyle(Qt::RoundJoin);
  return solid(stroker.createStroke(path).simplified());
}

// For apex (4, 28), tail (26, 6) and half width 2.8, the tip is 2.6 * 2.8 = 7.28 long and the body
// starts 1.68 further on, which leaves the gap between them. The body's rounded end stops a
// quarter of the half width, 0.7, short of `tail`.
QPainterPath pencil(QPointF apex, QPointF tail, double halfWidth) {
  const QVector2D axis = QVector2D(tail - apex).normalized();
  const QPointF along = axis.toPointF();
  const QPointF across(-along.y(), along.x());
  const double tipLength = halfWidth * 2.6;
  const QPointF tipBase = apex + along * tipLength;
  const QPointF neck = tipBase + along * (halfWidth * 0.6);
  QPainterPath body;
  body.moveTo(neck + across * halfWidth);
  body.lineTo(tail - along * halfWidth + across * halfWidth);
  body.cubicTo(tail + across * halfWidth * 0.45, tail - across * halfWidth * 0.45,
               tail - along * halfWidth - across * halfWidth);
  body.lineTo(neck - across * halfWidth);
  body.closeSubpath();
  const QPainterPath tip = polygon({apex, tipBase + across * halfWidth, tipBase - across * halfWidth});
  return joined({body, tip});
}

}  // namespace dorvel::styles::shapes
