/*
 * Draws two kinds of decoration: page backgrounds with dots set into their corners, and outlines
 * cut into dashes. For a background, a flat grid of dots is computed from the view size, turned
 * into each chosen corner and painted into a pixmap, which later paints only copy. The pixmaps sit
 * in one list shared by the views, so each is keyed by the values that shape it. The dashed
 * outline is computed again on each paint, by walking a flattened path and emitting short line
 * pieces.
 */
#include "dorvel/widgets/window_decorations.h"
#include "dorvel/styles/palette.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <deque>
#include <numbers>

namespace dorvel::widgets {

// The grid starts `height` left of the view and spans width + 2 * height, which leaves spare dots
// at both ends for when the rows are turned. For 800 x 600 a row has 2000 / 20 = 100 dots, from x
// = -590 to 1390.
std::vector<Dots> initDots(double width, double height) {
  std::vector<Dots> dots;
  const double limit = (width + 2 * height) / 20;
  // The radius doubles as the row counter: (9 - r) / 0.55 gives the row number, so radii 9, 8.45
  // and on to about 0.2 land at y = 10, 30 and on to 330.
  for (double r = 9; r > 0; r -= 0.55) {
    const double y = ((9 - r) / 0.55) * 20 + 10;
    for (int i = 0; i < limit; ++i) dots.push_back({20.0 * i + 10 - height, y, r, palette::kPolkaDot});
  }
  return dots;
}

// With y growing downwards, a positive angle turns clockwise on screen. Each turn points the
// grid's downward direction into the view, so the largest dots end up nearest the corner: at the
// top right, a point 10 px below the corner moves to about 7 px left of it and 7 px below.
std::vector<CornerPolkaConfig> polkaConfigs(double width, double height, const std::vector<CornerSide>& corners) {
  const auto has = [&](CornerSide side) { return std::find(corners.begin(), corners.end(), side) != corners.end(); };
  std::vector<CornerPolkaConfig> configs;
  if (has(CornerSide::topRight)) configs.push_back({std::numbers::pi / 4, {width, 0}, {0, 0}});
  if (has(CornerSide::topLeft)) configs.push_back({-std::numbers::pi / 4, {0, 0}, {0, 0}});
  // 210 degrees points the rows up and to the right; the offset then moves them from the top left
  // corner to 30 px below the bottom edge.
  if (has(CornerSide::bottomLeft)) configs.push_back({7 * std::numbers::pi / 6, {0, 0}, {0, height + 30}});
  return configs;
}

std::vector<Dots> PolkaPoint::placedDots() const {
  std::vector<Dots> placed;
  for (const CornerPolkaConfig& config : configs_) {
    const double c = std::cos(config.angle);
    const double s = std::sin(config.angle);
    for (const Dots& dot : dots_) {
      double x = dot.x;
      double y = dot.y;
      if (config.angle != 0) {
        // Both differences are taken before x is overwritten, because the new y needs the old x as
        // well.
        const double dx = x - config.origin.x();
        const double dy = y - config.origin.y();
        x = dx * c - dy * s + config.origin.x();
        y = dx * s + dy * c + config.origin.y();
      }
      x += config.offset.x() + rect_.left();
      y += config.offset.y() + rect_.top();
      if (x - rect_.left() + dot.radius <= 0 || y - rect_.top() + dot.radius <= 0) continue;
      placed.push_back({x, y, dot.radius, dot.color});
    }
  }
  return placed;
}

void PolkaPoint::paint(QPainter& painter) const {
  painter.save();
  painter.fillRect(rect_, QColor::fromRgba(palette::kPage));
  painter.setClipRect(rect_);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  for (const Dots& dot : placedDots()) {
    painter.setBrush(QColor::fromRgba(dot.color));
    painter.drawEllipse(QPointF(dot.x, dot.y), dot.radius, dot.radius);
  }
  painter.restore();
}

PolkaView::PolkaView(double width, double height, std::vector<CornerSide> corners, QWidget* parent)
    : QWidget(parent), corners_(std::move(corners)) {
  // Qt no longer clears the widget before paintEvent, so covering its area is left to the picture.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setViewSize(width, height);
}

// picture() combines the size with the dots, so both must change together. The widget itself takes
// whole pixels, rounded up: a width of 300.2 gives 301.
void PolkaView::setViewSize(double width, double height) {
  width_ = width;
  height_ = height;
  polkaDots_ = initDots(width, height);
  setFixedSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height)));
  update();
}

QPixmap PolkaView::picture(qreal devicePixelRatio) const {
  // A resize builds views of new sizes one after another; the latest few pictures are enough.
  struct Kept {
    QString key;
    QPixmap picture;
  };
  // Emptied while the application object still exists, before pixmaps can no longer be freed.
  static std::deque<Kept>& kept = []() -> std::deque<Kept>& {
    static std::deque<Kept> pictures;
    // Registered once, because a function-local static is initialised only on the first call. The
    // lambda captures nothing, as the post routine has to be a plain function pointer.
    qAddPostRoutine([] { pictures.clear(); });
    return pictures;
  }();
  constexpr std::size_t kKeptPictures = 3;

  // An 800 x 600 view at ratio 2 with top right and top left corners gets the key "800x600@2:01".
  // The dots need no part in it, since they follow from the size; anything new that changes the
  // picture does.
  QString key = QStringLiteral("%1x%2@%3:").arg(width_).arg(height_).arg(devicePixelRatio);
  for (const CornerSide side : corners_) key += QString::number(static_cast<int>(side));
  for (const Kept& entry : kept) {
    // A hit does not move the entry forward, so the picture painted longest ago is dropped first,
    // however often it was used.
    if (entry.key == key) return entry.picture;
  }
  QPixmap picture(QSize(static_cast<int>(std::ceil(width_ * devicePixelRatio)),
                        static_cast<int>(std::ceil(height_ * devicePixelRatio))));
  // From here the painter works in view coordinates and Qt scales them to the pixmap's device
  // pixels.
  picture.setDevicePixelRatio(devicePixelRatio);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  PolkaPoint(QRectF(0, 0, width_, height_), polkaDots_, polkaConfigs(width_, height_, corners_)).paint(painter);
  painter.end();
  kept.push_front({key, picture});
  if (kept.size() > kKeptPictures) kept.pop_back();
  return picture;
}

void PolkaView::paintPicture(QPainter& painter, QPointF at) const {
  // Asking for the target's own ratio gives a picture whose pixels match the device, instead of
  // one that has to be scaled.
  const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  painter.drawPixmap(at, picture(ratio));
}

void PolkaView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintPicture(painter);
}

// Runs clockwise from the top left. Qt measures arc angles counterclockwise from three o'clock,
// hence the negative sweeps. Radii are capped at half of each side so that arcs cannot overlap: a
// top radius of 30 on a 100 x 40 rectangle becomes 20.
QPainterPath roundedRectPath(QRectF rect, double top, double bottom) {
  const double t = std::min({top, rect.width() / 2, rect.height() / 2});
  const double b = std::min({bottom, rect.width() / 2, rect.height() / 2});
  QPainterPath path;
  path.moveTo(rect.left() + t, rect.top());
  path.lineTo(rect.right() - t, rect.top());
  if (t > 0) path.arcTo(QRectF(rect.right() - 2 * t, rect.top(), 2 * t, 2 * t), 90, -90);
  path.lineTo(rect.right(), rect.bottom() - b);
  if (b > 0) path.arcTo(QRectF(rect.right() - 2 * b, rect.bottom() - 2 * b, 2 * b, 2 * b), 0, -90);
  path.lineTo(rect.left() + b, rect.bottom());
  if (b > 0) path.arcTo(QRectF(rect.left(), rect.bottom() - 2 * b, 2 * b, 2 * b), 270, -90);
  path.lineTo(rect.left(), rect.top() + t);
  if (t > 0) path.arcTo(QRectF(rect.left(), rect.top(), 2 * t, 2 * t), 180, -90);
  path.closeSubpath();
  return path;
}

// Walks each contour by distance, with dash state carried from one segment to the next. With
// dashes of 10, gaps of 5 and segments of 12 and 20, the dashes are 0-10, 15-25 and 30-40, the
// last one running on into a third segment. Only RRect uses `radius`.
QPainterPath dashedOutline(QSizeF size, BorderType type, double radius, double dash, double gap) {
  const double w = size.width();
  const double h = size.height();
  QPainterPath base;
  switch (type) {
    case BorderType::Circle: {
      const double side = std::min(w, h);
      base.addRoundedRect(QRectF((w - side) / 2, (h - side) / 2, side, side), side / 2, side / 2);
      break;
    }
    case BorderType::RRect: base.addRoundedRect(QRectF(0, 0, w, h), radius, radius); break;
    case BorderType::Rect: base.addRect(QRectF(0, 0, w, h)); break;
    case BorderType::Oval: base.addEllipse(QRectF(0, 0, w, h)); break;
  }
  QPainterPath dashed;
  for (const QPolygonF& contour : base.toSubpathPolygons()) {
    double distance = 0;   // along the contour, where the current segment starts
    double dashStart = 0;  // where the next dash begins
    bool inDash = false;
    for (qsizetype i = 0; i + 1 < contour.size(); ++i) {
      const QPointF a = contour[i];
      const QPointF b = contour[i + 1];
      const double length = std::hypot(b.x() - a.x(), b.y() - a.y());
      // at() divides by the length, so repeated points have to be skipped.
      if (length == 0) continue;
      const auto at = [&](double d) { return a + (b - a) * ((d - distance) / length); };
      double d = distance;
      while (d < distance + length) {
        if (!inDash) {
          // The gap reaches past this segment; the next one picks up from the same dashStart.
          if (dashStart >= distance + length) break;
          d = std::max(d, dashStart);
          dashed.moveTo(at(d));
          inDash = true;
        }
        const double dashEnd = dashStart + dash;
        if (dashEnd <= distance + length) {
          dashed.lineTo(at(dashEnd));
          inDash = false;
          dashStart += dash + gap;
          d = dashEnd;
        } else {
          // The dash goes on past this point. inDash stays set, so the next segment extends the
          // same line without a moveTo and the dash bends round the corner.
          dashed.lineTo(b);
          d = distance + length;
        }
      }
      distance += length;
    }
  }
  return dashed;
}

DottedBorder::DottedBorder(QWidget* child, QColor color, QMargins padding, double radius, QWidget* parent)
    : QWidget(parent), color_(color), radius_(radius) {
  auto* layout = new QVBoxLayout(this);
  // The padding keeps the child clear of the outline, which follows the widget's full size.
  layout->setContentsMargins(padding);
  layout->setSpacing(0);
  if (child) layout->addWidget(child);
}

void DottedBorder::setColor(QColor color) {
  if (color == color_) return;
  color_ = color;
  update();
}

void DottedBorder::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The pen is solid because the path already contains the gaps; flat caps keep each dash from
  // growing past its computed ends.
  QPen pen(color_, 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(dashedOutline(size(), BorderType::RRect, radius_));
}

}  // namespace dorvel::widgets
