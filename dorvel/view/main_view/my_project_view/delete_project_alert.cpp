/*
 * Builds the question asked before a space is deleted: the constructor only passes the texts, the
 * button's look and the callback to the shared confirmation panel, and showDeleteProjectAlert puts
 * the result into the window's overlay.
 */
#include "dorvel/view/main_view/my_project_view/delete_project_alert.h"

#include "dorvel/widgets/overlay_host.h"

namespace dorvel::main_view {

namespace {

// The confirmation's sizes, in pixels; the rest is the confirmation panel's own.
constexpr struct {
  int cornerRadius = 5;
  int deleteButtonWidth = 110;
  int deleteButtonHeight = 40;
  int deleteButtonRadius = 99;
} kMetrics;

}  // namespace

// The name goes into the question when the alert is made, so a later rename does not change an
// open alert. The space itself is not kept; which one to delete is known only to `onConfirm`.
DeleteProjectAlert::DeleteProjectAlert(const Game& game, std::function<void()> onConfirm, QWidget* parent)
    : widgets::ConfirmDialog(
          // The height fits the content: the question may wrap.
          {.cornerRadius = kMetrics.cornerRadius,
           .texts = {{.text = "Are you sure you want to delete \"" + QString::fromStdString(game.name()) + "\"?",
                      .style = {18, 400, Qt::white}},
                     {.text = "When you delete this space, the published space will no longer be available."}},
           .cancel = widgets::ConfirmDialogCancel{},
           .confirm = {.label = "Delete",
                       .objectName = "deleteButton",
                       .look = {.width = kMetrics.deleteButtonWidth,
                                .height = kMetrics.deleteButtonHeight,
                                .radius = kMetrics.deleteButtonRadius,
                                .labelStyle = {16, 700, Qt::black}}}},
          parent) {
  setObjectName("deleteProjectAlert");
  whenConfirmed(std::move(onConfirm));
}

DeleteProjectAlert* showDeleteProjectAlert(QWidget* context, const Game& game, std::function<void()> onConfirm) {
  // Made without a parent: openDialog is what puts it into the window.
  auto* alert = new DeleteProjectAlert(game, std::move(onConfirm));
  widgets::OverlayHost::of(context)->openDialog(alert, Qt::transparent);
  return alert;
}

}  // namespace dorvel::main_view
