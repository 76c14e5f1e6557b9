/*
 * Lays menus, modal dialogs and toasts over a window as its child widgets and keeps their order,
 * geometry and focus right while the window changes. Inserting adds to one list, which restacking,
 * resizing, the focus guard and closing all read. An event filter on the window places the entries
 * again on a resize and queues a restack when a child is added. The list holds guarded pointers,
 * so an entry deleted elsewhere turns null and the next restack drops it.
 */
#include "dorvel/widgets/overlay_host.h"

#include <QApplication>
#include <QChildEvent>
#include <QDialog>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <algorithm>

namespace dorvel::widgets {

namespace {

// Full-window barrier under a dialog panel: paints its colour, takes every pointer and wheel event
// so nothing beneath reacts, and keeps the panel centred.
class ModalBarrier : public QWidget {
 public:
  // Reparenting hides the panel, so openDialog shows it again afterwards. The focus proxy passes
  // focus given to the barrier on to the panel, and the host's focus guard reads it to find the
  // panel.
  ModalBarrier(QWidget* panel, QColor color) : panel_(panel), color_(color) {
    setObjectName("modalBarrier");
    panel->setParent(this);
    setFocusPolicy(Qt::StrongFocus);
    setFocusProxy(panel);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (color_.alpha() == 0) return;
    QPainter painter(this);
    painter.fillRect(rect(), color_);
  }
  // Centres by the panel's size at this moment: a 400 x 300 panel in a 1000 x 700 barrier goes to
  // (300, 200).
  void resizeEvent(QResizeEvent*) override {
    QRect area(QPoint(), panel_->size());
    area.moveCenter(rect().center());
    panel_->move(area.topLeft());
  }
  // A plain QWidget ignores mouse events, which then travel to its parent. Accepting them stops
  // clicks beside the panel and also those the panel itself leaves unhandled.
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
  void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }
  void wheelEvent(QWheelEvent* event) override { event->accept(); }

 private:
  QWidget* panel_;
  QColor color_;
};

}  // namespace

OverlayHost* OverlayHost::find(QWidget* context) {
  return context->window()->findChild<OverlayHost*>(QString(), Qt::FindDirectChildrenOnly);
}

OverlayHost* OverlayHost::of(QWidget* context) {
  if (OverlayHost* host = find(context)) return host;
  return new OverlayHost(context->window());
}

OverlayHost::OverlayHost(QWidget* window) : QObject(window), window_(window) {
  window->installEventFilter(this);
  // While a dialog is open the keyboard stays in it: focus moving to the content beneath goes back.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    // Focus that leaves the application, or goes to another top-level window, is left alone.
    if (!now || now->window() != window_) return;
    QWidget* dialog = topDialog();
    if (!dialog || dialog->isAncestorOf(now) || dialog == now) return;
    for (const Entry& entry : entries_) {
      if (entry.layer == OverlayLayer::toasts && entry.widget && entry.widget->isAncestorOf(now)) return;
    }
    // Deferred so that focus does not move again inside its own change signal. With the dialog as
    // context, the call is dropped if the dialog is deleted first.
    QTimer::singleShot(0, dialog, [dialog] {
      if (QWidget* panel = dialog->focusProxy() ? dialog->focusProxy() : dialog) panel->setFocus();
    });
  });
}

// Searches from the newest entry back, so once the top dialog is removed the one opened before it
// holds the focus.
QWidget* OverlayHost::topDialog() const {
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->layer == OverlayLayer::dialogs && it->widget) return it->widget;
  }
  return nullptr;
}

void OverlayHost::insert(QWidget* entry, OverlayLayer layer, Placement placement) {
  entry->setParent(window_);
  entries_.push_back({entry, layer, std::move(placement)});
  // The placement has been moved into the list, so it is read back from there. Placing comes
  // before show so the entry first appears where it belongs.
  place(entry, entries_.back().placement);
  entry->show();
  restack();
}

bool OverlayHost::remove(QWidget* entry) {
  const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.widget == entry; });
  if (found == entries_.end()) return false;
  // Leaves the list before hiding: hiding can move the focus, and the focus guard must no longer
  // find this entry as the top dialog.
  entries_.erase(found);
  entry->hide();
  // Deferred because the call may come from a click handler inside the entry.
  entry->deleteLater();
  return true;
}

bool OverlayHost::contains(const QWidget* entry) const {
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.widget == entry; });
}

std::vector<QWidget*> OverlayHost::entries(OverlayLayer layer) const {
  std::vector<QWidget*> result;
  for (const Entry& entry : entries_) {
    if (entry.widget && entry.layer == layer) result.push_back(entry.widget);
  }
  return result;
}

QWidget* OverlayHost::openDialog(QWidget* panel, QColor barrierColor) {
  auto* barrier = new ModalBarrier(panel, barrierColor);
  insert(barrier, OverlayLayer::dialogs, [](QSize size) { return QRect(QPoint(), size); });
  panel->show();
  panel->setFocus();
  return barrier;
}

void OverlayHost::place(QWidget* entry, const Placement& placement) {
  if (placement) entry->setGeometry(placement(window_->size()));
}

void OverlayHost::restack() {
  restackQueued_ = false;
  // Must come first, as the loop below raises entries without a null check.
  std::erase_if(entries_, [](const Entry& e) { return e.widget.isNull(); });
  // The last widget raised ends on top, so toasts finish highest; within a layer, later insertions
  // cover earlier ones.
  for (const OverlayLayer layer : {OverlayLayer::menus, OverlayLayer::dialogs, OverlayLayer::toasts}) {
    for (const Entry& entry : entries_) {
      if (entry.layer == layer) entry.widget->raise();
    }
  }
}

bool OverlayHost::eventFilter(QObject* watched, QEvent* event) {
  if (watched != window_) return false;
  if (event->type() == QEvent::Resize) {
    for (const Entry& entry : entries_) {
      if (entry.widget) place(entry.widget, entry.placement);
    }
  } else if (event->type() == QEvent::ChildAdded && !restackQueued_) {
    // Content added to the window later must stay beneath the overlay.
    restackQueued_ = true;
    // Waits for the event loop because the new child may still be under construction. The flag
    // lets a burst of additions share one restack.
    QTimer::singleShot(0, this, [this] { restack(); });
  }
  return false;
}

// Climbs to the nearest barrier, so only the innermost dialog closes. A second call before the
// deferred deletion answers false, since the entry has already left the list.
bool closeDialog(QWidget* insideDialog) {
  for (QWidget* widget = insideDialog; widget; widget = widget->parentWidget()) {
    if (widget->objectName() == "modalBarrier") {
      OverlayHost* host = OverlayHost::find(widget);
      return host && host->remove(widget);
    }
  }
  return false;
}

void closeMenusAndDialogs(QWidget* context) {
  // Innermost first: a popup may stand over a modal dialog. A popup that refuses to close ends the
  // round rather than asking it again for ever.
  while (QWidget* popup = QApplication::activePopupWidget()) {
    if (!popup->close()) break;
  }
  // Covers the modal dialogs of the whole application, not just those of the context's window.
  for (QWidget* top : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QDialog*>(top);
    if (dialog && dialog->isVisible() && dialog->isModal()) dialog->reject();
  }
  OverlayHost* host = OverlayHost::find(context);
  if (!host) return;
  for (const OverlayLayer layer : {OverlayLayer::menus, OverlayLayer::dialogs}) {
    // The loop runs over a copy of the list, so removing entries does not disturb it.
    for (QWidget* entry : host->entries(layer)) host->remove(entry);
  }
}

}  // namespace dorvel::widgets
