#pragma once

// "Backup to draft" while a draft exists: "Replace" goes on, "Cancel" tells nobody.
//
//   showReplaceDraftView(this, [card] { if (card) card->backUp(); });

#include <functional>

#include "dorvel/view/main_view/space_view/space_dialog_support.h"
#include "dorvel/widgets/confirm_dialog.h"

namespace dorvel::main_view {

class ReplaceDraftView : public widgets::ConfirmDialog {
  Q_OBJECT
 public:
  explicit ReplaceDraftView(std::function<void()> onReplace, QWidget* parent = nullptr);
};

ReplaceDraftView* showReplaceDraftView(QWidget* context, std::function<void()> onReplace);

}  // namespace dorvel::main_view
