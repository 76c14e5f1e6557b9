#pragma once

// The login screen: e-mail and password, "Remember me", the sign-in button, and the website links
// (sign-up, password recovery, terms, privacy) opened in the system browser; and its early-access
// dialog, whose button opens the community chat's invite link (VELLIX_COMMUNITY_INVITE_URL).

#include "dorvel/widgets/buttons.h"
#include "dorvel/widgets/dialogs.h"
#include "dorvel/widgets/input_boxes.h"
#include "dorvel/widgets/text_style.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <string>

#include <functional>

namespace dorvel {
class GlobalStore;
}  // namespace dorvel

namespace dorvel::account {

class AccountStore;

// The sign-in button: an amber pill that acts on pointer-down while enabled.
class SubmitButton : public QWidget {
 public:
  SubmitButton(int width, int height, QString text, std::function<void()> onPress, QWidget* parent = nullptr);
  void setActive(bool enabled);
  bool isActive() const { return enabled_; }
  bool hovered() const { return hovered_; }
  QColor fill() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QString text_;
  std::function<void()> onPress_;
  bool enabled_ = false;
  bool hovered_ = false;
};

// A text link: white while hovered, white at 60 % otherwise; a click calls `onTap`.
class HoverWidget : public QWidget {
 public:
  HoverWidget(QString text, bool underline, double fontSize, int fontWeight, std::function<void()> onTap,
              QWidget* parent = nullptr);
  bool hovered() const { return hovered_; }
  QString text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QFont font() const;
  QString text_;
  bool underline_;
  widgets::TextStyle style_;
  std::function<void()> onTap_;
  bool hovered_ = false;
};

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

class LoginView : public QWidget {
 public:
  // The texts are in the locale of `global`; "Remember me" and the sign-in are those of `accounts`.
  // Both outlive the screen and its work.
  LoginView(const GlobalStore& global, AccountStore& accounts, QWidget* parent = nullptr);

  bool enableLogin() const;
  bool emailInvalid() const { return emailInvalid_; }
  bool loggingIn() const { return loggingIn_; }
  widgets::TextController* emailController() const { return email_; }
  widgets::TextController* passwordController() const { return password_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void login();
  void refresh();
  // Holds the screen weakly: the answer may come after it is gone.
  static QCoro::Task<void> signInFrom(AccountStore& accounts, QPointer<LoginView> self, std::string email,
                                      std::string password);

  AccountStore& accounts_;
  widgets::TextController* email_;
  widgets::TextController* password_;
  widgets::InputBox* emailBox_;
  widgets::PasswordInputBox* passwordBox_;
  SubmitButton* submit_;
  bool emailInvalid_ = false;
  bool loggingIn_ = false;
  bool windowSized_ = false;
};

}  // namespace dorvel::account
