#include "dorvel/widgets/dialogs.h"

#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "dorvel/widgets/buttons.h"
#include "dorvel/widgets/overlay_host.h"
#include "dorvel/widgets/text_style.h"

namespace dorvel::widgets {

namespace {

constexpr QRgb kBarrier = 0x00000000;
const TextStyle kTitle{18, 500, Qt::white};
const DialogButtonOptions kConfirmSize{.width = 110, .height = 40, .radius = 99, .labelStyle = {16, 700, Qt::black}};
const DialogButtonOptions kCancelSize{
    .width = 110, .height = 40, .radius = 60, .labelStyle = {16, 500, QColor::fromRgba(0xFFFFC200)}};

QLabel* label(const QString& text, TextStyle style, QWidget* parent) {
  auto* result = new QLabel(text, parent);
  result->setFont(style.font());
  QPalette palette = result->palette();
  palette.setColor(QPalette::WindowText, style.color);
  result->setPalette(palette);
  result->setAlignment(Qt::AlignHCenter);
  return result;
}

// Closes the dialog of `panel`, then calls `then`.
std::function<void()> closeThen(QWidget* panel, std::function<void()> then) {
  return [panel = QPointer<QWidget>(panel), then = std::move(then)] {
    if (panel) closeDialog(panel);
    if (then) then();
  };
}

}  // namespace

DialogPanel::DialogPanel(int width, int height, QWidget* parent, double cornerRadius)
    : QWidget(parent), cornerRadius_(cornerRadius) {
  setObjectName("dialogPanel");
  setFixedSize(width, height);
  setFocusPolicy(Qt::StrongFocus);
}

void DialogPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor::fromRgba(0xFF4A4A4A), 1));
  painter.setBrush(QColor::fromRgba(0xFF191B1D));
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius_, cornerRadius_);
}

void DialogPanel::focusInEvent(QFocusEvent*) {}

void DialogPanel::focusOutEvent(QFocusEvent*) {}

LogoutAlert::LogoutAlert(std::function<void()> onConfirm, QWidget* parent) : DialogPanel(460, 196, parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addSpacing(56);
  column->addWidget(label(QStringLiteral("Sure to log out?"), kTitle, this));
  column->addSpacing(25);
  auto* row = new QHBoxLayout;
  row->setSpacing(0);
  row->addSpacing(110);
  auto* cancel = new CancelButton(QStringLiteral("Cancel"), kCancelSize, this);
  connect(cancel, &CancelButton::clicked, this, closeThen(this, {}));
  cancel->setObjectName("cancelButton");
  row->addWidget(cancel);
  row->addSpacing(20);
  auto* confirm = new ConfirmButton(QStringLiteral("Log out"), kConfirmSize, this);
  connect(confirm, &ConfirmButton::clicked, this, closeThen(this, std::move(onConfirm)));
  confirm->setObjectName("confirmButton");
  row->addWidget(confirm);
  row->addSpacing(16);
  row->addStretch(1);
  column->addLayout(row);
  column->addStretch(1);
}

KickedOutAlert::KickedOutAlert(std::function<void()> onConfirm, QWidget* parent) : DialogPanel(460, 196, parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addSpacing(30);
  column->addWidget(label(QStringLiteral("Client is logged out"), kTitle, this));
  column->addSpacing(10);
  const TextStyle body{14, 400, QColor::fromRgba(0x99FFFFFF)};
  column->addWidget(label(QStringLiteral("The current account is logged in on another device. This"), body, this));
  column->addWidget(label(QStringLiteral("client is logged out."), body, this));
  column->addSpacing(25);
  auto* confirm = new ConfirmButton(QStringLiteral("Confirm"), kConfirmSize, this);
  connect(confirm, &ConfirmButton::clicked, this, closeThen(this, std::move(onConfirm)));
  confirm->setObjectName("confirmButton");
  column->addWidget(confirm, 0, Qt::AlignHCenter);
  column->addStretch(1);
}

RetryAlert::RetryAlert(QString title, QString message, int buttonGap, double cornerRadius,
                       std::function<void()> onRetry, QWidget* parent)
    : DialogPanel(456, 195, parent, cornerRadius) {
  setObjectName("retryAlert");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 0, 20, 0);
  column->setSpacing(0);
  column->addStretch(1);
  column->addWidget(label(title, kTitle, this));
  column->addSpacing(20);
  QLabel* text = label(message, TextStyle{14, 400, QColor::fromRgba(0x99FFFFFF)}, this);
  text->setWordWrap(true);
  column->addWidget(text);
  column->addSpacing(buttonGap);
  auto* retry = new ConfirmButton(QStringLiteral("Retry"),
                                  {.width = 110, .height = 40, .radius = 50, .labelStyle = {16, 700, QColor::fromRgba(0xFF1D1E25)}},
                                  this);
  connect(retry, &ConfirmButton::clicked, this, closeThen(this, std::move(onRetry)));
  retry->setObjectName("retryButton");
  column->addWidget(retry, 0, Qt::AlignHCenter);
  column->addStretch(1);
}

RetryAlert* showRetryAlert(QWidget* context, QString title, QString message, int buttonGap, double cornerRadius,
                           std::function<void()> onRetry) {
  auto* alert = new RetryAlert(std::move(title), std::move(message), buttonGap, cornerRadius, std::move(onRetry));
  OverlayHost::of(context)->openDialog(alert, QColor::fromRgba(kBarrier));
  return alert;
}

LogoutAlert* showLogoutAlert(QWidget* context, std::function<void()> onConfirm) {
  auto* alert = new LogoutAlert(std::move(onConfirm));
  OverlayHost::of(context)->openDialog(alert, QColor::fromRgba(kBarrier));
  return alert;
}

KickedOutAlert* showKickedOutAlert(QWidget* context, std::function<void()> onConfirm) {
  auto* alert = new KickedOutAlert(std::move(onConfirm));
  OverlayHost::of(context)->openDialog(alert, QColor::fromRgba(kBarrier));
  return alert;
}

}  // namespace dorvel::widgets
