#include "dorvel/view/main_view/space_view/space_dialog_support.h"

#include "dorvel/view/main_view/mobx/main_page_store.h"
#include "dorvel/widgets/buttons.h"
#include "dorvel/widgets/overlay_host.h"

namespace dorvel::main_view {

QString quotedName(const Game& game) { return "\"" + QString::fromStdString(game.name()) + "\""; }

void closeThen(QWidget* inside, const std::function<void()>& then) {
  // A copy: closing deletes the dialog that holds the callback.
  const std::function<void()> callback = then;
  widgets::closeDialog(inside);
  if (callback) callback();
}

void clearPublishingUnlessAnswered(QWidget* dialog, MainPageStore& store) {
  auto answered = std::make_shared<bool>(false);
  // Connected after the buttons' own handlers, so the flag is set before the deferred deletion.
  for (auto* button : dialog->findChildren<widgets::HoverControl*>()) {
    QObject::connect(button, &widgets::HoverControl::clicked, [answered] { *answered = true; });
  }
  QObject::connect(dialog, &QObject::destroyed, [answered, &store] {
    if (!*answered) store.setPublishing(false);
  });
}

void openSpaceDialog(QWidget* context, QWidget* panel) {
  widgets::OverlayHost::of(context)->openDialog(panel, Qt::transparent);
}

}  // namespace dorvel::main_view
