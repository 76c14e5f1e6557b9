#pragma once

// The early-access dialog of the login screen: "Get Early Access" with a button that opens the
// community chat's invite link (VELLIX_COMMUNITY_INVITE_URL) in the system browser.
//
//   account::showEarlyAccessAlert(loginView);  // modal, over a transparent barrier

#include "dorvel/widgets/buttons.h"
#include "dorvel/widgets/dialogs.h"

#include <QWidget>

namespace dorvel::account {

// The 177 x 40 amber pill "Open Discord" with the community-chat icon; a click emits clicked.
class DiscordButton : public widgets::HoverControl {
  Q_OBJECT
 public:
  explicit DiscordButton(QWidget* parent = nullptr);
  QColor fill() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// 460 x 215: a close icon at the top right, the title, the invitation and the DiscordButton.
class EarlyAccessAlert : public widgets::DialogPanel {
  Q_OBJECT
 public:
  explicit EarlyAccessAlert(QWidget* parent = nullptr);
};

// Opens the EarlyAccessAlert over a fully transparent barrier in the window of `context`; a click
// outside it does not close it.
EarlyAccessAlert* showEarlyAccessAlert(QWidget* context);

}  // namespace dorvel::account
