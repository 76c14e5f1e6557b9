/*
 * Asks whether a draft may be deleted and hands the "Delete" answer to the caller's callback,
 * which has to do the deleting.
 */
#include "dorvel/view/main_view/space_view/delete_draft_game_view.h"

namespace dorvel::main_view {

// No height is passed, unlike in the dialog for published versions. The warning is one sentence
// split into two entries, which fixes the break after "advised". No cancel callback is registered,
// so declining runs nothing of the caller's.
DeleteDraftGameView::DeleteDraftGameView(const Game& game, std::function<void()> onConfirm, QWidget* parent)
    : widgets::ConfirmDialog({.width = kSpaceDialogWidth,
                              .texts = {{.text = "Are you sure you want to delete " + quotedName(game) + "?",
                                         .style = widgets::kConfirmTitleStyle,
                                         .objectName = "question"},
                                        {.text = "The deletion operation cannot be revoked. You are advised"},
                                        {.text = "to back up data first"}},
                              .cancel = widgets::ConfirmDialogCancel{},
                              .confirm = {.label = "Delete", .objectName = "deleteButton"}},
                             parent) {
  setObjectName("deleteDraftGameView");
  whenConfirmed(std::move(onConfirm));
}

DeleteDraftGameView* showDeleteDraftGameView(QWidget* context, const Game& game, std::function<void()> onConfirm) {
  auto* alert = new DeleteDraftGameView(game, std::move(onConfirm));
  openSpaceDialog(context, alert);
  return alert;
}

}  // namespace dorvel::main_view
