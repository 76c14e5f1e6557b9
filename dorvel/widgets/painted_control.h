#pragma once

// A small control drawn by a function, which it calls again whenever the pointer enters or leaves:
// for the little icons and bars that react to a click and to the pointer but need no class of
// their own.
//
//   auto* dot = new PaintedControl({6, 6}, [](QPainter& painter, const PaintedControl& self) { ... }, row);

#include <QSize>

#include <functional>

#include "dorvel/widgets/buttons.h"

class QPainter;

namespace dorvel::widgets {

class PaintedControl : public HoverControl {
 public:
  PaintedControl(QSize size, std::function<void(QPainter&, const PaintedControl&)> paint, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::function<void(QPainter&, const PaintedControl&)> paint_;
};

}  // namespace dorvel::widgets
