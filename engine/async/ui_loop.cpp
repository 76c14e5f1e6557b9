#include "engine/async/ui_loop.h"

#include <QCoreApplication>
#include <QThread>

namespace engine {

void postToUiLoop(std::function<void()> fn) {
  auto* app = QCoreApplication::instance();
  if (app == nullptr) return;
  QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

bool onUiLoop() {
  auto* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

}  // namespace engine
