/*
 * Warns that a space uses too much memory to be listed and passes either answer on to the caller;
 * the memory is not measured here, so the caller decides when the warning is due.
 */
#include "dorvel/view/main_view/space_view/mobile_ready_alert.h"

#include "dorvel/styles/palette.h"

namespace dorvel::main_view {

// The confirming button departs from the default look: outlined, with its label in the danger
// colour, and 175 pixels wide for the longer text.
MobileReadyAlert::MobileReadyAlert(std::function<void()> onPublish, std::function<void()> onCancel, QWidget* parent)
    : widgets::ConfirmDialog(
          {.width = kSpaceDialogWidth,
           .height = 197,
           .texts = {{.text = "Warning", .style = widgets::kConfirmTitleStyle},
                     {.text = "Your space will not be displayed on Explore page on Vellix App, because of its "
                              "excessive memory usage."}},
           .cancel = widgets::ConfirmDialogCancel{},
           .confirm = {.label = "Publish Anyway",
                       .objectName = "publishAnywayButton",
                       .look = {.width = 175,
                                .height = 40,
                                .radius = 60,
                                .labelStyle = {16, 500, QColor::fromRgba(palette::kDanger)}},
                       .outlined = true}},
          parent) {
  setObjectName("mobileReadyAlert");
  // Both answers have a callback, unlike in the deletion dialogs, because a caller in the middle
  // of publishing must also learn that the user backed out.
  whenCancelled(std::move(onCancel));
  whenConfirmed(std::move(onPublish));
}

MobileReadyAlert* showMobileReadyAlert(QWidget* context, std::function<void()> onPublish,
                                       std::function<void()> onCancel) {
  auto* alert = new MobileReadyAlert(std::move(onPublish), std::move(onCancel));
  openSpaceDialog(context, alert);
  return alert;
}

}  // namespace dorvel::main_view
