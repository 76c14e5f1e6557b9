/*
 * Asks before a published version is removed and leaves the removal itself to the callback given
 * by the caller.
 */
#include "dorvel/view/main_view/space_view/delete_game_view.h"

namespace dorvel::main_view {

// The height is set to 240 here, while the draft dialog leaves it out to fit its question. Only
// confirming is wired to a callback; "Cancel" reports nothing back to the caller.
DeleteGameView::DeleteGameView(const Game& game, std::function<void()> onConfirm, QWidget* parent)
    : widgets::ConfirmDialog({.width = kSpaceDialogWidth,
                              .height = 240,
                              .texts = {{.text = quotedName(game) + " has been published, Whether or not to remove it?",
                                         .style = widgets::kConfirmTitleStyle,
                                         .objectName = "question"}},
                              .cancel = widgets::ConfirmDialogCancel{},
                              .confirm = {.label = "Remove", .objectName = "removeButton"}},
                             parent) {
  setObjectName("deleteGameView");
  whenConfirmed(std::move(onConfirm));
}

DeleteGameView* showDeleteGameView(QWidget* context, const Game& game, std::function<void()> onConfirm) {
  auto* alert = new DeleteGameView(game, std::move(onConfirm));
  openSpaceDialog(context, alert);
  return alert;
}

}  // namespace dorvel::main_view
