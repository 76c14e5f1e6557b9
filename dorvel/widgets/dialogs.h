#pragma once

// The main window's own dialogs: "Sure to log out?", "Client is logged out" and the failure notice
// with its "Retry". The panel they are drawn on is DialogPanel (dialog_panel.h).

#include <QString>
#include <functional>

#include "dorvel/widgets/confirm_dialog.h"

namespace dorvel::widgets {

class LogoutAlert : public ConfirmDialog {
  Q_OBJECT
 public:
  explicit LogoutAlert(std::function<void()> onConfirm, QWidget* parent = nullptr);
};

class KickedOutAlert : public ConfirmDialog {
  Q_OBJECT
 public:
  explicit KickedOutAlert(std::function<void()> onConfirm, QWidget* parent = nullptr);
};

// The failure notice with one way out: a title, a centred message and a "Retry" button that closes
// the dialog and then calls `onRetry` (456 x 195; `buttonGap` px between message and button).
class RetryAlert : public ConfirmDialog {
  Q_OBJECT
 public:
  RetryAlert(QString title, QString message, int buttonGap, double cornerRadius, std::function<void()> onRetry,
             QWidget* parent = nullptr);
};

// Opens a RetryAlert over a fully transparent barrier in the window of `context`.
RetryAlert* showRetryAlert(QWidget* context, QString title, QString message, int buttonGap, double cornerRadius,
                           std::function<void()> onRetry);

// Open the dialogs over a fully transparent barrier in the window of `context`; the logout
// dialog's "Log out" closes it and then calls `onConfirm` (the sign-in store's logout).
LogoutAlert* showLogoutAlert(QWidget* context, std::function<void()> onConfirm);
KickedOutAlert* showKickedOutAlert(QWidget* context, std::function<void()> onConfirm);

}  // namespace dorvel::widgets
