/*
 * Asks whether to replace a published version: the class sets up the question and both answers,
 * and the free function builds and opens it.
 */
#pragma once

// Publishing replaces the published version named `game.name`.
//
//   showPublishConfirmAlert(this, published, publish, stopPublishing);

#include <functional>

#include "dorvel/view/main_view/space_view/space_dialog_support.h"
#include "dorvel/widgets/confirm_dialog.h"

namespace dorvel::main_view {

class PublishConfirmAlert : public widgets::ConfirmDialog {
  Q_OBJECT
 public:
  // `game` is read only during construction, so it need not outlive the call.
  PublishConfirmAlert(const Game& game, std::function<void()> onConfirm, std::function<void()> onCancel,
                      QWidget* parent = nullptr);
};

PublishConfirmAlert* showPublishConfirmAlert(QWidget* context, const Game& game, std::function<void()> onConfirm,
                                             std::function<void()> onCancel);

}  // namespace dorvel::main_view
