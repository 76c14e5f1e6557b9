#pragma once

// The main window's modal confirmation dialogs: "Sure to log out?" and "Client is logged out".

#include <QWidget>
#include <functional>

namespace dorvel::widgets {

// The common panel of the main window's dialogs: filled palette::kPanel, 1-px border palette::kPanelBorder, radius 10.
class DialogPanel : public QWidget {
  Q_OBJECT
 public:
  DialogPanel(int width, int height, QWidget* parent = nullptr, double cornerRadius = 10);

 protected:
  void paintEvent(QPaintEvent* event) override;
  // The panel draws no focus: gaining or losing it repaints nothing (the default repaints the
  // whole panel, as a click into it does).
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  double cornerRadius_;
};

class LogoutAlert : public DialogPanel {
  Q_OBJECT
 public:
  explicit LogoutAlert(std::function<void()> onConfirm, QWidget* parent = nullptr);
};

class KickedOutAlert : public DialogPanel {
  Q_OBJECT
 public:
  explicit KickedOutAlert(std::function<void()> onConfirm, QWidget* parent = nullptr);
};

// The failure notice with one way out: a title, a centred message and a "Retry" button that closes
// the dialog and then calls `onRetry` (456 x 195; `buttonGap` px between message and button).
class RetryAlert : public DialogPanel {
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
