#include "engine/async/ui_loop.h"

#include "engine/async/uncaught_error.h"

#include <QCoreApplication>
#include <QThread>

namespace engine {

void postToUiLoop(std::function<void()> fn) {
  auto* app = QCoreApplication::instance();
  if (app == nullptr) return;
  // An exception from fn must not cross the event loop.
  QMetaObject::invokeMethod(
      app, [fn = std::move(fn)] { async::guarded(fn); }, Qt::QueuedConnection);
}

bool onUiLoop() {
  auto* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

}  // namespace engine
