/*
 * Builds three ready-made alerts by filling in ConfirmDialog's options: size, text lines, buttons
 * and look. Each constructor sets up the base first and then hands its callback to whenConfirmed.
 * The show functions create an alert without a parent, pass it to the overlay host found from the
 * context widget and return the same pointer to the caller.
 */
#include "dorvel/widgets/dialogs.h"

#include "dorvel/widgets/overlay_host.h"

namespace dorvel::widgets {

namespace {

const DialogButtonOptions kRoundConfirmLook{
    .width = 110, .height = 40, .radius = 99, .labelStyle = {16, 700, Qt::black}};

}  // namespace

LogoutAlert::LogoutAlert(std::function<void()> onConfirm, QWidget* parent)
    : ConfirmDialog(
          {.height = 196,
           .sideMargin = 0,
           .top = 56,
           .texts = {{.text = QStringLiteral("Sure to log out?"), .style = kConfirmTitleStyle, .wraps = false}},
           .cancel = ConfirmDialogCancel{},
           .confirm = {.label = QStringLiteral("Log out"), .look = kRoundConfirmLook}},
          parent) {
  whenConfirmed(std::move(onConfirm));
}

// No cancel entry is given here, unlike in LogoutAlert, and the confirm label is left at the
// options' default. The message is broken by hand into two texts that do not wrap, with no space
// above the second so that they read as one paragraph. New wording or another font needs the break
// chosen again.
KickedOutAlert::KickedOutAlert(std::function<void()> onConfirm, QWidget* parent)
    : ConfirmDialog(
          {.height = 196,
           .sideMargin = 0,
           .top = 30,
           .texts = {{.text = QStringLiteral("Client is logged out"), .style = kConfirmTitleStyle, .wraps = false},
                     {.text = QStringLiteral("The current account is logged in on another device. This"),
                      .wraps = false,
                      .spaceAbove = 10},
                     {.text = QStringLiteral("client is logged out."), .wraps = false, .spaceAbove = 0}},
           .confirm = {.look = kRoundConfirmLook}},
          parent) {
  whenConfirmed(std::move(onConfirm));
}

RetryAlert::RetryAlert(QString title, QString message, int buttonGap, double cornerRadius,
                       std::function<void()> onRetry, QWidget* parent)
    : ConfirmDialog({.width = 456,
                     .height = 195,
                     .cornerRadius = cornerRadius,
                     .sideMargin = 20,
                     .texts = {{.text = std::move(title), .style = kConfirmTitleStyle, .wraps = false},
                               {.text = std::move(message), .spaceAbove = 20}},
                     .buttonsGap = buttonGap,
                     .confirm = {.label = QStringLiteral("Retry"),
                                 .objectName = QStringLiteral("retryButton"),
                                 .look = {.width = 110, .height = 40, .radius = 50, .labelStyle = kButtonLabel}}},
                    parent) {
  setObjectName("retryAlert");
  whenConfirmed(std::move(onRetry));
}

RetryAlert* showRetryAlert(QWidget* context, QString title, QString message, int buttonGap, double cornerRadius,
                           std::function<void()> onRetry) {
  auto* alert = new RetryAlert(std::move(title), std::move(message), buttonGap, cornerRadius, std::move(onRetry));
  // The host is used without a test, so `context` must be a widget for which OverlayHost::of finds
  // one.
  OverlayHost::of(context)->openDialog(alert, Qt::transparent);
  return alert;
}

LogoutAlert* showLogoutAlert(QWidget* context, std::function<void()> onConfirm) {
  auto* alert = new LogoutAlert(std::move(onConfirm));
  OverlayHost::of(context)->openDialog(alert, Qt::transparent);
  return alert;
}

KickedOutAlert* showKickedOutAlert(QWidget* context, std::function<void()> onConfirm) {
  auto* alert = new KickedOutAlert(std::move(onConfirm));
  OverlayHost::of(context)->openDialog(alert, Qt::transparent);
  return alert;
}

}  // namespace dorvel::widgets
