#pragma once

#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QWidget>

#include "dorvel/widgets/text_style.h"

namespace vellix::test {

// The fonts are registered once per test program, as the application does at start.
inline void ensureFonts() {
  static const int added = dorvel::widgets::registerApplicationFonts();
  (void)added;
}

inline void sendEnter(QWidget* widget) {
  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QCoreApplication::sendEvent(widget, &enter);
}

inline void sendLeave(QWidget* widget) {
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(widget, &leave);
}

inline QImage render(QWidget* widget) { return widget->grab().toImage().convertToFormat(QImage::Format_ARGB32); }

}  // namespace vellix::test
