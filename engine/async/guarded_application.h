#pragma once

// The application object that keeps exceptions from crossing the Qt event loop.

#include "engine/async/uncaught_error.h"

#include <QEvent>
#include <QObject>

namespace engine::async {

// An application class (QCoreApplication, QGuiApplication or QApplication) whose event delivery
// is guarded: an exception thrown by an event handler, a slot or a queued call is reported to the
// uncaught-error handler and the loop goes on.
//   engine::async::GuardedApplication<QApplication> app(argc, argv);
template <typename Application>
class GuardedApplication : public Application {
 public:
  using Application::Application;

  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return Application::notify(receiver, event);
    } catch (...) {
      reportUncaughtException(std::current_exception());
      return false;
    }
  }
};

}  // namespace engine::async
