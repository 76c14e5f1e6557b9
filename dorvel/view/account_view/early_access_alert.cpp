/*
 * Builds and shows a small dialog whose main action is opening an invite link in the system
 * browser. showEarlyAccessAlert creates the panel and hands it to the overlay host of the given
 * widget. The panel lays out its texts above a self-painted pill button, whose clicked signal
 * looks up the link, while the close icon ends the dialog through closeDialog.
 */
#include "dorvel/view/account_view/early_access_alert.h"

#include "dorvel/styles/icons.h"
#include "dorvel/utils/website.h"
#include "dorvel/widgets/overlay_host.h"
#include "dorvel/widgets/text_style.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPainter>
#include <QUrl>
#include <QVBoxLayout>

namespace dorvel::account {

namespace {

constexpr QRgb kAmber = 0xFFFFC200;
constexpr QRgb kAmberHovered = 0xFFFFA800;
constexpr QRgb kLabelDark = 0xFF1D1E25;
constexpr QRgb kMutedWhite = 0x99FFFFFF;
constexpr QSize kButtonSize{177, 40};
constexpr double kIconSize = 18;
constexpr int kIconGap = 8;
const widgets::TextStyle kButtonLabel{16, 700, QColor::fromRgba(kLabelDark)};
const QString kButtonText = QStringLiteral("Open Discord");

}  // namespace

DiscordButton::DiscordButton(QWidget* parent) : HoverControl(parent) {
  setObjectName("discordButton");
  setFixedSize(kButtonSize);
  setCursor(Qt::PointingHandCursor);
  // fill() reads the hover state at paint time, so a change shows only after a repaint is asked
  // for.
  connect(this, &HoverControl::hoveredChanged, this, [this] { update(); });
}

QColor DiscordButton::fill() const { return QColor::fromRgba(hovered() ? kAmberHovered : kAmber); }

void DiscordButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill());
  const double radius = height() / 2.0;
  painter.drawRoundedRect(QRectF(rect()), radius, radius);
  // The icon and the label side by side, centred as one.
  const QFont font = kButtonLabel.font();
  const double labelWidth = QFontMetricsF(font).horizontalAdvance(kButtonText);
  // With a label 101 px wide the group takes 18 + 8 + 101 = 127 of the 177 px, so the icon starts
  // at 25 and the label at 51.
  const double left = (width() - (kIconSize + kIconGap + labelWidth)) / 2;
  styles::paintVectorIcon(painter, styles::VectorIcons::discord(), QPointF(left, (height() - kIconSize) / 2), kIconSize,
                          {.color = 0xFF000000});
  painter.setFont(font);
  painter.setPen(kButtonLabel.color);
  painter.drawText(QRectF(left + kIconSize + kIconGap, 0, labelWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter,
                   kButtonText);
}

EarlyAccessAlert::EarlyAccessAlert(QWidget* parent) : DialogPanel(460, 215, parent) {
  setObjectName("earlyAccessAlert");
  auto* close = new widgets::CloseIconWidget(this);
  close->setObjectName("earlyAccessClose");
  close->setCursor(Qt::PointingHandCursor);
  // The icon is placed by hand, outside the column layout, so that its right edge ends 10 px from
  // the panel's.
  close->move(width() - 10 - close->width(), 10);
  connect(close, &widgets::CloseIconWidget::clicked, this, [this] { widgets::closeDialog(this); });

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 0, 20, 0);
  column->setSpacing(0);
  // This stretch and its twin after the button share the spare height equally, which centres the
  // content vertically.
  column->addStretch(1);
  QLabel* title = widgets::styledLabel(QStringLiteral("Get Early Access"), {18, 500, Qt::white}, this);
  title->setAlignment(Qt::AlignHCenter);
  column->addWidget(title);
  column->addSpacing(20);
  QLabel* text = widgets::styledLabel(
      QStringLiteral("Join our official Discord for early access releases and community."),
      {14, 400, QColor::fromRgba(kMutedWhite)}, this);
  text->setAlignment(Qt::AlignHCenter);
  text->setWordWrap(true);
  column->addWidget(text);
  column->addSpacing(20);
  auto* discord = new DiscordButton(this);
  connect(discord, &DiscordButton::clicked, this, [] {
    // The link is looked up anew on each click; when there is none, the click does nothing.
    if (const std::optional<std::string> link = communityInviteUrl()) {
      QDesktopServices::openUrl(QUrl(QString::fromStdString(*link), QUrl::StrictMode));
    }
  });
  column->addWidget(discord, 0, Qt::AlignHCenter);
  column->addStretch(1);
  // The labels and the button were created later and so stack above the icon; raising it keeps
  // them from covering it and taking its clicks.
  close->raise();
}

EarlyAccessAlert* showEarlyAccessAlert(QWidget* context) {
  auto* alert = new EarlyAccessAlert;
  widgets::OverlayHost::of(context)->openDialog(alert, QColor(0, 0, 0, 0));
  return alert;
}

}  // namespace dorvel::account
