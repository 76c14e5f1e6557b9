#pragma once

// What the discovery pages show while their first load runs and after it failed: the spinner with
// "Loading..." under it, and the outlined "Reload" pill.

#include "dorvel/widgets/buttons.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QBoxLayout;

namespace dorvel::widgets {

// The page spinner with "Loading..." under it, centred in the widget; `top` px from the top
// instead when given.
QWidget* makeLoadingState(int top = -1, QWidget* parent = nullptr);

// The outlined "Reload" pill (110 x 40) with a click cursor; clicked reports a click.
class ReloadPill : public HoverControl {
  Q_OBJECT
 public:
  explicit ReloadPill(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A ReloadPill centred in the widget; `onReload` runs on its click.
QWidget* makeReloadState(std::function<void()> onReload, QWidget* parent = nullptr);

// The failure view of a drill-down page: the back button at the top left, whose click runs
// `onBack` (the page below), and the ReloadPill in the middle.
QWidget* makeBackAndReloadState(std::function<void()> onReload, std::function<void()> onBack,
                                QWidget* parent = nullptr);

// Puts `next` at the end of `column` in place of the page body `current`, which is hidden at once
// and deleted at the loop's next turn (its own click may be what replaced it).
void replacePageBody(QPointer<QWidget>& current, QWidget* next, QBoxLayout* column, int stretch = 0);

}  // namespace dorvel::widgets
