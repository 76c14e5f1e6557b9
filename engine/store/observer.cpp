/*
 * Ties a tracked update function to the lifetime of a QObject and moves its re-runs to the event
 * loop. Each run reads observables inside Reaction::track; a later change only makes the
 * reaction's callback queue the next run, so several batches before that turn cost one run.
 * ObserverWidget uses the same path, with a rebuild that swaps its child as the update.
 */
#include "engine/store/observer.h"

#include <QMetaObject>
#include <QVBoxLayout>

#include <memory>
#include <utility>

namespace engine::store {
namespace {

// Lives as a child of the observed owner, so the reaction dies with it; queued re-runs aimed at
// it are dropped by Qt once it is gone.
class ObserverHolder : public QObject {
 public:
  ObserverHolder(QObject* owner, std::function<void()> update, std::string name)
      : QObject(owner), update_(std::move(update)), reaction_(std::move(name), [this] { scheduleRun(); }) {}

  void run() {
    scheduled_ = false;
    // A run still queued when dispose() is called ends here without touching update_, because
    // track() returns at once for a disposed reaction.
    reaction_.track(update_);
  }

  void dispose() { reaction_.dispose(); }

 private:
  void scheduleRun() {
    if (scheduled_) return;
    scheduled_ = true;
    QMetaObject::invokeMethod(
        this, [this] { run(); }, Qt::QueuedConnection);
  }

  std::function<void()> update_;
  Reaction reaction_;
  bool scheduled_ = false;
};

}  // namespace

void ObserveHandle::dispose() {
  if (auto* holder = static_cast<ObserverHolder*>(holder_.data())) {
    // Updates stop at once, while deleteLater() keeps the holder valid if this is called from
    // inside its own update, where the reaction must not be destroyed.
    holder->dispose();
    holder->deleteLater();
  }
}

ObserveHandle observe(QObject* owner, std::function<void()> update, std::string name) {
  auto* holder = new ObserverHolder(owner, std::move(update), std::move(name));
  holder->run();
  return ObserveHandle(holder);
}

ObserverWidget::ObserverWidget(std::function<QWidget*()> build, QWidget* parent, std::string name)
    : ObserverWidget(FromBuilder{},
                     Builder([build = std::move(build)]() -> std::optional<QWidget*> { return build(); }), parent,
                     std::move(name)) {}

ObserverWidget::ObserverWidget(FromBuilder, Builder build, QWidget* parent, std::string name)
    : QWidget(parent), build_(std::move(build)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  observe(
      this, [this] { rebuild(); }, std::move(name));
}

void ObserverWidget::rebuild() {
  const std::optional<QWidget*> made = build_();
  // An empty optional keeps the shown child and isn't counted as a build; an optional holding
  // nullptr goes on and removes the child.
  if (!made) return;
  ++buildCount_;
  QWidget* next = *made;
  if (next != nullptr && next == content_.data()) return;
  if (QWidget* previous = content_.data()) {
    // Views inside the old content must not rebuild while it waits for deletion.
    for (QObject* child : previous->findChildren<QObject*>()) {
      if (auto* holder = dynamic_cast<ObserverHolder*>(child)) holder->dispose();
    }
    layout()->removeWidget(previous);
    previous->hide();
    previous->deleteLater();
  }
  content_ = next;
  if (next != nullptr) layout()->addWidget(next);
}

}  // namespace engine::store
