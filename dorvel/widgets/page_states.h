#pragma once

// What the pages show while their load runs and after it failed, and the swap of a page's body:
//
//   if (load_.loading()) next = makeLoadingState(-1, this);
//   else if (load_.failed()) next = makeReloadState([this] { reload(); }, this);
//   else next = makeContent();
//   replacePageBody(body_, next, column_, 1);
//
// The discovery pages show the spinner with "Loading..." under it and the outlined "Reload" pill;
// the space screens and the template chooser their own pair (makeLoadingOrReloadBody). UI loop only.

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

// The body of a space screen (My Spaces, the space page, the template chooser) while its load
// runs, the LoadingPanel `loadingTop` px down, or after it failed: the ReloadButton in the middle,
// `onReload` on its click.
QWidget* makeLoadingOrReloadBody(bool loading, int loadingTop, std::function<void()> onReload);

// Puts `next` at the end of `column` in place of the page body `current`, which is hidden at once
// and deleted at the loop's next turn (its own click may be what replaced it).
void replacePageBody(QPointer<QWidget>& current, QWidget* next, QBoxLayout* column, int stretch = 0);

}  // namespace dorvel::widgets
