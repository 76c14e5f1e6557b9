#pragma once

// The small self-painted controls of the space information dialog: a control drawn by a function
// (the step buttons, the delete and "Set as featured" controls of a screenshot) and the red dot
// that marks a required field.
//
//   auto* dot = new PaintedControl({6, 6}, [](QPainter& painter, const PaintedControl& self) { ... }, row);

#include <QSize>

#include <functional>

#include "dorvel/widgets/buttons.h"

class QPainter;

namespace dorvel::main_view {

// A small control that paints itself with `paint`, again whenever the pointer enters or leaves.
class PaintedControl : public widgets::HoverControl {
 public:
  PaintedControl(QSize size, std::function<void(QPainter&, const PaintedControl&)> paint, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::function<void(QPainter&, const PaintedControl&)> paint_;
};

// The 6 x 6 red dot before a required field; it takes no clicks.
QWidget* requiredMark();

}  // namespace dorvel::main_view
