/*
 * Filters the events of the whole application and sorts one window's paint events by region,
 * always answering false so that painting goes on undisturbed.
 */
#include "tests/support/paint_recorder.h"

#include <QApplication>
#include <QPaintEvent>

namespace vellix::test {

PaintRecorder::PaintRecorder(QWidget* window, std::function<QRect()> allowed)
    : window_(window), allowed_(std::move(allowed)) {
  qApp->installEventFilter(this);
}

PaintRecorder::~PaintRecorder() { qApp->removeEventFilter(this); }

std::string PaintRecorder::outsideWidgets() const {
  std::string names;
  for (const std::string& name : outsideWidgets_) names += (names.empty() ? "" : ",") + name;
  return names;
}

bool PaintRecorder::eventFilter(QObject* watched, QEvent* event) {
  if (!recording_ || !window_ || event->type() != QEvent::Paint || !watched->isWidgetType()) return false;
  auto* widget = static_cast<QWidget*>(watched);
  if (widget->window() != window_) return false;
  // The region arrives in the widget's own coordinates and is moved into the window's before
  // comparing; a single pixel beyond the allowed rectangle makes the whole event count as outside.
  const QRegion painted = static_cast<QPaintEvent*>(event)->region().translated(widget->mapTo(window_, QPoint(0, 0)));
  if ((painted - allowed_()).isEmpty()) {
    ++inside_;
  } else {
    ++outside_;
    outsideWidgets_.insert(widget->metaObject()->className() + std::string("#") + widget->objectName().toStdString());
  }
  return false;
}

}  // namespace vellix::test
