/*
 * Paints just the thumb, at the place the style computes for the slider from the bar's current
 * range and value, so style sheet sizes apply to it.
 */
#include "dorvel/widgets/scroll_bar.h"

#include <QPainter>
#include <QStyleOptionSlider>

#include <algorithm>

namespace dorvel::widgets {

RoundedScrollBar::RoundedScrollBar(QColor thumb, double radius, QWidget* parent)
    : QScrollBar(Qt::Vertical, parent), thumb_(thumb), radius_(radius) {
  setObjectName("roundedScrollBar");
}

QRect RoundedScrollBar::thumbRect() const {
  if (maximum() <= minimum()) return {};
  QStyleOptionSlider option;
  initStyleOption(&option);
  return style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
}

void RoundedScrollBar::paintEvent(QPaintEvent*) {
  const QRectF thumb = thumbRect();
  if (thumb.isEmpty()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(thumb_);
  // Limits the radius to half the shorter side: a thumb 6 wide and 40 long with a radius of 8 gets
  // 3.
  const double radius = std::min({radius_, thumb.width() / 2, thumb.height() / 2});
  painter.drawRoundedRect(thumb, radius, radius);
}

}  // namespace dorvel::widgets
