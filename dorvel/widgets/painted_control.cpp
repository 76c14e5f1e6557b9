/*
 * Passes each paint event on to the caller's function, with an antialiased painter and the control
 * itself to read from; the function must not be empty, since calling an empty one throws.
 */
#include "dorvel/widgets/painted_control.h"

#include <QPainter>

namespace dorvel::widgets {

PaintedControl::PaintedControl(QSize size, std::function<void(QPainter&, const PaintedControl&)> paint, QWidget* parent)
    : HoverControl(parent), paint_(std::move(paint)) {
  setFixedSize(size);
  connect(this, &HoverControl::hoveredChanged, this, [this] { update(); });
}

void PaintedControl::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  paint_(painter, *this);
}

}  // namespace dorvel::widgets
