/*
 * Builds the replace question on the shared confirm dialog, as two separate title-style texts, and
 * opens it on request. Only the confirm answer gets a callback; cancelling has none.
 */
#include "dorvel/view/main_view/space_view/replace_draft_view.h"

namespace dorvel::main_view {

ReplaceDraftView::ReplaceDraftView(std::function<void()> onReplace, QWidget* parent)
    : widgets::ConfirmDialog({.width = kSpaceDialogWidth,
                              .height = 196,
                              .texts = {{.text = "Draft already exists,", .style = widgets::kConfirmTitleStyle},
                                        {.text = "are you sure to replace it?", .style = widgets::kConfirmTitleStyle}},
                              .cancel = widgets::ConfirmDialogCancel{},
                              .confirm = {.label = "Replace", .objectName = "replaceButton"}},
                             parent) {
  setObjectName("replaceDraftView");
  whenConfirmed(std::move(onReplace));
}

ReplaceDraftView* showReplaceDraftView(QWidget* context, std::function<void()> onReplace) {
  // Built without a parent: openSpaceDialog takes it to the window of `context`.
  auto* alert = new ReplaceDraftView(std::move(onReplace));
  openSpaceDialog(context, alert);
  return alert;
}

}  // namespace dorvel::main_view
