#pragma once

// Deleting a draft version; the panel's height fits the question, which may wrap.
//
//   showDeleteDraftGameView(this, *draft, remove);

#include <functional>

#include "dorvel/view/main_view/space_view/space_dialog_support.h"
#include "dorvel/widgets/confirm_dialog.h"

namespace dorvel::main_view {

class DeleteDraftGameView : public widgets::ConfirmDialog {
  Q_OBJECT
 public:
  DeleteDraftGameView(const Game& game, std::function<void()> onConfirm, QWidget* parent = nullptr);
};

DeleteDraftGameView* showDeleteDraftGameView(QWidget* context, const Game& game, std::function<void()> onConfirm);

}  // namespace dorvel::main_view
