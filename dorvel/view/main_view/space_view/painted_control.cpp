/*
 * Hands a control's painting to a function given at construction, and builds the red
 * required-field dot from such a control. A hover change schedules a repaint, and each paint event
 * calls the function with an antialiased painter and the control itself.
 */
#include "dorvel/view/main_view/space_view/painted_control.h"

#include <QPainter>

namespace dorvel::main_view {

PaintedControl::PaintedControl(QSize size, std::function<void(QPainter&, const PaintedControl&)> paint,
                               QWidget* parent)
    : widgets::HoverControl(parent), paint_(std::move(paint)) {
  setFixedSize(size);
  connect(this, &HoverControl::hoveredChanged, this, [this] { update(); });
}

void PaintedControl::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  paint_(painter, *this);
}

QWidget* requiredMark() {
  auto* dot = new PaintedControl(
      {6, 6},
      [](QPainter& painter, const PaintedControl& self) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(0xFFFF4D4F));
        painter.drawEllipse(QRectF(self.rect()));
      },
      nullptr);
  // Mouse events go to the widget beneath the dot.
  dot->setAttribute(Qt::WA_TransparentForMouseEvents);
  return dot;
}

}  // namespace dorvel::main_view
