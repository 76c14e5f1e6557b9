#include "dorvel/widgets/dialog_panel.h"

#include <QPainter>

namespace dorvel::widgets {

DialogPanel::DialogPanel(int width, int height, QWidget* parent, double cornerRadius)
    : QWidget(parent), cornerRadius_(cornerRadius) {
  setObjectName("dialogPanel");
  setFixedSize(width, height);
  setFocusPolicy(Qt::StrongFocus);
}

void DialogPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor::fromRgba(0xFF4A4A4A), 1));
  painter.setBrush(QColor::fromRgba(0xFF191B1D));
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius_, cornerRadius_);
}

void DialogPanel::focusInEvent(QFocusEvent*) {}

void DialogPanel::focusOutEvent(QFocusEvent*) {}

}  // namespace dorvel::widgets
