/*
 * Draws a filled, rounded panel with a thin border and keeps it from repainting on focus changes,
 * so a subclass only adds its content.
 */
#include "dorvel/widgets/dialog_panel.h"

#include <QPainter>

#include "dorvel/styles/palette.h"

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
  painter.setPen(QPen(QColor::fromRgba(palette::kPanelBorder), 1));
  painter.setBrush(QColor::fromRgba(palette::kPanel));
  // A 1-px pen is centred on its path, so the half-pixel inset keeps the whole border inside the
  // widget.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius_, cornerRadius_);
}

void DialogPanel::focusInEvent(QFocusEvent*) {}

void DialogPanel::focusOutEvent(QFocusEvent*) {}

}  // namespace dorvel::widgets
