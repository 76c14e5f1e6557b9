#pragma once

// Private helpers that build icon artwork from move, line, cubic and close commands.
// Non-zero filling unions sub-paths that turn the same way; a hole turns the other way.

#include <QPainterPath>
#include <initializer_list>

namespace dorvel::styles::shapes {

// Every sub-path of `path` turned clockwise on screen (solid under non-zero filling).
QPainterPath solid(const QPainterPath& path);
// Every sub-path of `path` turned counter-clockwise (a hole in a clockwise solid).
QPainterPath hole(const QPainterPath& path);
// `outer` as a solid with each of `holes` cut out of it.
QPainterPath withHoles(const QPainterPath& outer, std::initializer_list<QPainterPath> holes);
// The solids of `parts` in one path.
QPainterPath joined(std::initializer_list<QPainterPath> parts);

QPainterPath circle(QPointF centre, double radius);
QPainterPath roundedRect(QRectF rect, double radius);
QPainterPath polygon(std::initializer_list<QPointF> points);
// A bar from `from` to `to` of the given width with round ends.
QPainterPath bar(QPointF from, QPointF to, double width);
// The outline of `path` stroked with `width` and round ends.
QPainterPath stroked(const QPainterPath& path, double width);
// A pencil pointing to the lower left: a rounded body from `tail` to `neck` and a separate tip at `apex`.
QPainterPath pencil(QPointF apex, QPointF tail, double halfWidth);

}  // namespace dorvel::styles::shapes
