/*
 * Turns a space's status text into a badge and keeps the default picture for spaces without one.
 * The text becomes an enum value, which selects a label, an icon and a fixed width. The painting
 * function looks these up on each call, and the widget takes its size from the same lookup, so its
 * badge fills it exactly. Pictures are separate: they are built on first request and kept for the
 * life of the program.
 */
#include "dorvel/view/main_view/my_project_view/project_status.h"

#include <QPainterPath>
#include <map>
#include <utility>

#include "dorvel/cached_image/cached_image_set.h"
#include "dorvel/styles/palette.h"
#include "dorvel/widgets/asset_image.h"
#include "dorvel/widgets/text_style.h"

namespace dorvel::main_view {

namespace {

// The status badge's sizes, in pixels: the icon, then the label, in a box rounded at two corners.
constexpr struct {
  int badgeHeight = 21;
  double badgeRadius = 4;
  int iconLeft = 5;
  int iconSize = 14;
  int labelLeft = 24;
  // Badge widths are set by hand, not measured from the text, so a changed label or font needs a
  // new width. The label gets what is left after labelLeft: 66 - 24 = 42 px for "Draft".
  int draftWidth = 66;
  int publishedWidth = 100;
  int removedWidth = 93;
  int rejectedWidth = 91;
  // The default picture's top corners, as a card's picture.
  int pictureRadius = 7;
} kMetrics;

}  // namespace

const QPixmap* defaultSpacePicture(QSize size) {
  static const QImage source = widgets::assetImage("assets/images/default_image.png");
  static std::map<std::pair<int, int>, QPixmap> covered;
  if (source.isNull() || size.isEmpty()) return nullptr;
  // A new size gets an empty entry, filled just below; a known size skips the scaling. Map nodes
  // don't move on insertion and nothing is erased, so pointers returned earlier stay valid.
  auto [found, made] = covered.try_emplace({size.width(), size.height()});
  if (made) found->second = QPixmap::fromImage(coverImage(source, size, kMetrics.pictureRadius));
  return &found->second;
}

ProjectStatus projectStatusOf(const std::string& status) {
  if (status == "DRAFT") return ProjectStatus::Draft;
  if (status == "PUBLISHED") return ProjectStatus::Published;
  if (status == "DEPRECATED") return ProjectStatus::Deprecated;
  return ProjectStatus::Rejected;
}

ProjectBadge projectBadgeOf(ProjectStatus status) {
  switch (status) {
    case ProjectStatus::Draft: return {"Draft", &styles::ColoredIcons::draft(), kMetrics.draftWidth};
    case ProjectStatus::Published: return {"Published", &styles::ColoredIcons::published(), kMetrics.publishedWidth};
    case ProjectStatus::Deprecated: return {"Removed", &styles::ColoredIcons::remove(), kMetrics.removedWidth};
    // Leaves the switch for the return below, which also covers a value outside the enum.
    case ProjectStatus::Rejected: break;
  }
  return {"Rejected", &styles::ColoredIcons::rejected(), kMetrics.rejectedWidth};
}

void paintProjectBadge(QPainter& painter, QPointF topRight, ProjectStatus status) {
  const ProjectBadge badge = projectBadgeOf(status);
  // The box grows leftwards from the given corner: with x = 200, a draft badge spans 134 to 200.
  const QRectF box(topRight.x() - badge.width, topRight.y(), badge.width, kMetrics.badgeHeight);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgba(palette::kVeil));
  // Rounded only at the top-right and bottom-left corners.
  QPainterPath path;
  const double r = kMetrics.badgeRadius;
  path.moveTo(box.left(), box.top());
  path.lineTo(box.right() - r, box.top());
  // The box's own corner is the control point, so the curve meets both edges smoothly.
  path.quadTo(box.right(), box.top(), box.right(), box.top() + r);
  path.lineTo(box.right(), box.bottom());
  path.lineTo(box.left() + r, box.bottom());
  path.quadTo(box.left(), box.bottom(), box.left(), box.bottom() - r);
  path.closeSubpath();
  painter.drawPath(path);
  // The icon is centred vertically: (21 - 14) / 2.0 leaves 3.5 px above it.
  styles::paintColoredIcon(
      painter, *badge.icon,
      {box.left() + kMetrics.iconLeft, box.top() + (kMetrics.badgeHeight - kMetrics.iconSize) / 2.0}, kMetrics.iconSize,
      1.5);
  painter.setFont(widgets::TextStyle{14, 500}.font());
  painter.setPen(Qt::white);
  painter.drawText(
      QRectF(box.left() + kMetrics.labelLeft, box.top(), badge.width - kMetrics.labelLeft, kMetrics.badgeHeight),
      Qt::AlignLeft | Qt::AlignVCenter, badge.label);
  painter.restore();
}

ProjectStateView::ProjectStateView(ProjectStatus status, QWidget* parent) : QWidget(parent), status_(status) {
  setFixedSize(projectBadgeOf(status).width, kMetrics.badgeHeight);
  setAccessibleName(projectBadgeOf(status).label);
}

void ProjectStateView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintProjectBadge(painter, QPointF(width(), 0), status_);
}

}  // namespace dorvel::main_view
