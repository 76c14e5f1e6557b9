#pragma once

// The confirmation before a whole space is deleted: "Are you sure you want to delete "<name>"?".
// "Cancel" closes it; "Delete" closes it and then calls `onConfirm`, which does the deleting.

#include <functional>

#include "dorvel/widgets/confirm_dialog.h"
#include "korvan/src/game.pb.h"

namespace dorvel::main_view {

class DeleteProjectAlert : public widgets::ConfirmDialog {
  Q_OBJECT
 public:
  DeleteProjectAlert(const Game& game, std::function<void()> onConfirm, QWidget* parent = nullptr);
};

// Opens the confirmation over a fully transparent barrier in the window of `context`.
DeleteProjectAlert* showDeleteProjectAlert(QWidget* context, const Game& game, std::function<void()> onConfirm);

}  // namespace dorvel::main_view
