#include "dorvel/view/main_view/space_view/publish_confirm_alert.h"

namespace dorvel::main_view {

namespace {

QString replaceQuestion(const Game& game) {
  return QStringLiteral(" \u201C") + QString::fromStdString(game.name()) +
         QStringLiteral("\u201D has been published, Whether or not to replace\uFF1F");
}

}  // namespace

PublishConfirmAlert::PublishConfirmAlert(const Game& game, std::function<void()> onConfirm,
                                         std::function<void()> onCancel, QWidget* parent)
    : widgets::ConfirmDialog(
          // One line: at the title's size the question would not fit the panel; at the body's it does.
          {.width = kSpaceDialogWidth,
           .height = 196,
           .sideMargin = 16,
           .texts = {{.text = replaceQuestion(game), .wraps = false, .objectName = "question"}},
           .cancel = widgets::ConfirmDialogCancel{}},
          parent) {
  setObjectName("publishConfirmAlert");
  whenCancelled(std::move(onCancel));
  whenConfirmed(std::move(onConfirm));
}

PublishConfirmAlert* showPublishConfirmAlert(QWidget* context, const Game& game, std::function<void()> onConfirm,
                                             std::function<void()> onCancel) {
  auto* alert = new PublishConfirmAlert(game, std::move(onConfirm), std::move(onCancel));
  openSpaceDialog(context, alert);
  return alert;
}

}  // namespace dorvel::main_view
