#pragma once

// What the discovery pages show while their first load runs and after it failed: the spinner with
// "Loading..." under it, and the outlined "Reload" pill.

#include "dorvel/widgets/buttons.h"

#include <QWidget>

namespace dorvel::main_view {

// The page spinner with "Loading..." under it, centred in the widget; `top` px from the top
// instead when given.
QWidget* makeLoadingState(int top = -1, QWidget* parent = nullptr);

// The outlined "Reload" pill (110 x 40) with a click cursor; clicked reports a click.
class ReloadPill : public widgets::HoverControl {
  Q_OBJECT
 public:
  explicit ReloadPill(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A ReloadPill centred in the widget; `onReload` runs on its click.
QWidget* makeReloadState(std::function<void()> onReload, QWidget* parent = nullptr);

}  // namespace dorvel::main_view
