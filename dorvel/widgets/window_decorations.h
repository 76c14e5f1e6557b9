#pragma once

// Drawn decorations: the polka-dot body background of the main window's pages and the dashed
// outline of the "add" tiles.

#include <QColor>
#include <QPainterPath>
#include <QRgb>
#include <QWidget>
#include <vector>

class QPainter;

namespace dorvel::widgets {

enum class CornerSide { topRight, topLeft, bottomLeft };

struct Dots {
  double x;
  double y;
  double radius;
  QRgb color;
};

struct CornerPolkaConfig {
  double angle;    // radians
  QPointF origin;  // the dots turn about this point
  QPointF offset;  // added after the turn
};

// 17 rows of equal dots, 20 px apart, shrinking row by row, for a W x H view.
std::vector<Dots> initDots(double width, double height);

// The patches for `corners`, always in the order top right, top left, bottom left.
std::vector<CornerPolkaConfig> polkaConfigs(double width, double height, const std::vector<CornerSide>& corners);

// Paints the background and the dot patches into a rectangle.
class PolkaPoint {
 public:
  PolkaPoint(QRectF rect, std::vector<Dots> dots, std::vector<CornerPolkaConfig> configs)
      : rect_(rect), dots_(std::move(dots)), configs_(std::move(configs)) {}
  void paint(QPainter& painter) const;
  // The dots that are drawn, at their turned and shifted centres, in drawing order: a dot whose
  // circle lies wholly left of or above the rectangle is skipped; others are drawn and clipped.
  std::vector<Dots> placedDots() const;

 private:
  QRectF rect_;
  std::vector<Dots> dots_;
  std::vector<CornerPolkaConfig> configs_;
};

// The dark, dotted background of a page body. The painted picture is kept per size and corners
// (the latest few), so repainting a frame of the same size only copies it.
class PolkaView : public QWidget {
  Q_OBJECT
 public:
  PolkaView(double width, double height, std::vector<CornerSide> corners, QWidget* parent = nullptr);

  // Takes a new size (a rebuild of the frame); the dots are computed anew.
  void setViewSize(double width, double height);
  const std::vector<Dots>& polkaDots() const { return polkaDots_; }
  const std::vector<CornerSide>& corners() const { return corners_; }

  // The painted picture for this size and device pixel ratio, shared by views of the same size.
  QPixmap picture(qreal devicePixelRatio = 1) const;
  // Draws the view's picture at `at`.
  void paintPicture(QPainter& painter, QPointF at = {}) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double width_;
  double height_;
  std::vector<CornerSide> corners_;
  std::vector<Dots> polkaDots_;
};

enum class BorderType { Circle, RRect, Rect, Oval };

// `rect` with its two top corners rounded by `top` and its two bottom corners by `bottom` (0: square).
QPainterPath roundedRectPath(QRectF rect, double top, double bottom);

// The dashed outline for an area of `size`: dashes of `dash` along each contour with `gap` between
// them, restarting at every contour.
QPainterPath dashedOutline(QSizeF size, BorderType type, double radius, double dash = 10, double gap = 5);

// A child with a dashed outline around it (1 px, flat ends, dashes of 10 with gaps of 5).
class DottedBorder : public QWidget {
  Q_OBJECT
 public:
  DottedBorder(QWidget* child, QColor color, QMargins padding, double radius, QWidget* parent = nullptr);

  QColor color() const { return color_; }
  // Repaints only when the colour changes.
  void setColor(QColor color);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor color_;
  double radius_;
};

}  // namespace dorvel::widgets
