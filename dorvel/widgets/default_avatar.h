#pragma once

// The figure drawn for a user without a picture: a head over shoulders, clipped by the caller.

#include <QPainter>
#include <QRectF>

#include "dorvel/styles/palette.h"

namespace dorvel::widgets {

inline void paintDefaultAvatarFigure(QPainter& painter, const QRectF& area) {
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgba(palette::kDefaultAvatar));
  const double d = area.width();
  painter.drawEllipse(QPointF(area.center().x(), area.top() + d * 0.38), d * 0.18, d * 0.18);
  painter.drawEllipse(QPointF(area.center().x(), area.top() + d * 0.98), d * 0.36, d * 0.34);
}

}  // namespace dorvel::widgets
