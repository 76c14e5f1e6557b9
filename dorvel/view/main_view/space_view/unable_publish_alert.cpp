/*
 * Builds a confirm dialog telling the user that a space cannot be published before its info is
 * filled in.
 */
#include "dorvel/view/main_view/space_view/unable_publish_alert.h"

#include "dorvel/view/main_view/space_view/space_dialog_support.h"

namespace dorvel::main_view {

UnablePublishAlert::UnablePublishAlert(QWidget* parent)
    : widgets::ConfirmDialog({.width = kSpaceDialogWidth,
                              .height = 175,
                              .texts = {{.text = "Unable to Publish", .style = widgets::kConfirmTitleStyle},
                                        {.text = "The Space Info is required to start the Publish process."}}},
                             parent) {
  setObjectName("unablePublishAlert");
}

// Each call makes a new alert, without a parent, and passes it to openSpaceDialog together with
// the context before returning it.
UnablePublishAlert* showUnablePublishAlert(QWidget* context) {
  auto* alert = new UnablePublishAlert;
  openSpaceDialog(context, alert);
  return alert;
}

}  // namespace dorvel::main_view
