#pragma once

// The draft uses too much memory to be shown on the app's Explore page: "Cancel" or "Publish Anyway".
//
//   showMobileReadyAlert(this, publish, stopPublishing);

#include <functional>

#include "dorvel/view/main_view/space_view/space_dialog_support.h"
#include "dorvel/widgets/confirm_dialog.h"

namespace dorvel::main_view {

class MobileReadyAlert : public widgets::ConfirmDialog {
  Q_OBJECT
 public:
  MobileReadyAlert(std::function<void()> onPublish, std::function<void()> onCancel, QWidget* parent = nullptr);
};

MobileReadyAlert* showMobileReadyAlert(QWidget* context, std::function<void()> onPublish,
                                       std::function<void()> onCancel);

}  // namespace dorvel::main_view
