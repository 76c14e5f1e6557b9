#pragma once

// One overlay host per top-level window. Its entries are widgets laid over the window's content in
// three layers: menus and tooltips, then modal dialogs, then toasts above both. Dialogs live inside
// the window, so a toast shows above a dialog and outlives it.

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

namespace dorvel::widgets {

enum class OverlayLayer { menus, dialogs, toasts };

class OverlayHost : public QObject {
  Q_OBJECT
 public:
  // Where an entry goes for a given window size; asked again on every resize of the window.
  using Placement = std::function<QRect(QSize windowSize)>;

  // The host of the window that holds `context`, created on first use.
  static OverlayHost* of(QWidget* context);
  // The host of that window if it has one already.
  static OverlayHost* find(QWidget* context);

  QWidget* window() const { return window_; }

  // Shows `entry` in `layer`; the host owns it from now on.
  void insert(QWidget* entry, OverlayLayer layer, Placement placement);
  // Removes and deletes `entry` if it is still shown; answers whether it was.
  bool remove(QWidget* entry);
  bool contains(const QWidget* entry) const;
  std::vector<QWidget*> entries(OverlayLayer layer) const;

  // Opens `panel` as a modal dialog centred in the window over a barrier of `barrierColor` that
  // swallows input outside the panel; a click outside does not close it. Answers the barrier.
  QWidget* openDialog(QWidget* panel, QColor barrierColor);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit OverlayHost(QWidget* window);
  void restack();
  QWidget* topDialog() const;
  void place(QWidget* entry, const Placement& placement);

  struct Entry {
    QPointer<QWidget> widget;
    OverlayLayer layer;
    Placement placement;
  };
  QWidget* window_;
  std::vector<Entry> entries_;
  bool restackQueued_ = false;
};

// Closes the dialog that holds `insideDialog` (pops it); answers whether there was one.
bool closeDialog(QWidget* insideDialog);

// Closes everything over the window of `context` that could still be acted on: the menus and
// dialogs of its overlay, and the toolkit's popups and modal dialogs (a text field's context menu,
// the file dialog), which are windows of their own; their loops end and what opened them goes on.
// Toasts stay.
void closeMenusAndDialogs(QWidget* context);

}  // namespace dorvel::widgets
