#pragma once

// "Unable to Publish": the version has no featured screenshot. "Confirm" only closes.
//
//   showUnablePublishAlert(this);

#include "dorvel/widgets/confirm_dialog.h"

namespace dorvel::main_view {

class UnablePublishAlert : public widgets::ConfirmDialog {
  Q_OBJECT
 public:
  explicit UnablePublishAlert(QWidget* parent = nullptr);
};

UnablePublishAlert* showUnablePublishAlert(QWidget* context);

}  // namespace dorvel::main_view
