#pragma once

#include <QApplication>
#include <QDialog>
#include <QEnterEvent>
#include <QImage>
#include <QMouseEvent>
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

// The pointer moves to `at` over `widget`, no button held.
inline void moveTo(QWidget* widget, QPoint at) {
  QMouseEvent move(QEvent::MouseMove, QPointF(at), widget->mapToGlobal(QPointF(at)), Qt::NoButton, {}, {});
  QCoreApplication::sendEvent(widget, &move);
}

// The toolkit's modal dialog shown now (a window of its own, running its own loop), or null.
inline QDialog* shownModalDialog() {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QDialog*>(top);
    if (dialog && dialog->isVisible() && dialog->isModal()) return dialog;
  }
  return nullptr;
}

}  // namespace vellix::test
