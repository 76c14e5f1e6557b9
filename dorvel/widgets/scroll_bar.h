#pragma once

// A vertical scroll bar drawn as a thumb with rounded ends over nothing. The corner radius is
// scaled down where the thumb is smaller than two radii, as far as its shorter side allows, so a
// thin thumb has half-round ends. Its thickness and the thumb's shortest length come from the
// owner's style sheet (QScrollBar:vertical width, QScrollBar::handle:vertical min-height).

#include <QColor>
#include <QScrollBar>

namespace dorvel::widgets {

class RoundedScrollBar : public QScrollBar {
 public:
  RoundedScrollBar(QColor thumb, double radius, QWidget* parent = nullptr);

  double radius() const { return radius_; }
  // The thumb's place in the bar, empty when there is nothing to scroll.
  QRect thumbRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor thumb_;
  double radius_;
};

}  // namespace dorvel::widgets
