/*
 * Paints a filled circle with the share icon in its middle, choosing the circle's colour from the
 * hover state at each paint, so no separate copy of that state is kept.
 */
#include "dorvel/widgets/share_icon.h"

#include <QPainter>

#include "dorvel/styles/palette.h"

namespace dorvel::widgets {

namespace {
constexpr double kIconSize = 16;
}

ShareIcon::ShareIcon(QWidget* parent) : HoverControl(parent) {
  setFixedSize(kSize, kSize);
  setAccessibleName("Share");
}

QColor ShareIcon::fill() const { return QColor::fromRgba(hovered() ? palette::kWhite18 : palette::kWhite8); }

void ShareIcon::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill());
  painter.drawEllipse(QRectF(0, 0, kSize, kSize));
  // Leaves (40 - 16) / 2 = 12 px on each side.
  const double offset = (kSize - kIconSize) / 2;
  styles::paintColoredIcon(painter, styles::ColoredIcons::share(), {offset, offset}, kIconSize, 1.5);
}

}  // namespace dorvel::widgets
