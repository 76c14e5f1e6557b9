#pragma once

// Removing a published version: "Remove" closes the dialog and then calls `onConfirm`.
//
//   showDeleteGameView(this, *version, remove);

#include <functional>

#include "dorvel/view/main_view/space_view/space_dialog_support.h"
#include "dorvel/widgets/confirm_dialog.h"

namespace dorvel::main_view {

class DeleteGameView : public widgets::ConfirmDialog {
  Q_OBJECT
 public:
  DeleteGameView(const Game& game, std::function<void()> onConfirm, QWidget* parent = nullptr);
};

DeleteGameView* showDeleteGameView(QWidget* context, const Game& game, std::function<void()> onConfirm);

}  // namespace dorvel::main_view
