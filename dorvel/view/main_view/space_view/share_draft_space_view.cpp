/*
 * Shows a draft's web link, has it replaced on request and copies it to the clipboard. The link is
 * not kept in a field: getShareLink() builds it from the guid in the shared record, which the
 * store rewrites. A click on the refresh icon goes through refreshLink() to the coroutine
 * requestNewLink(), and the outcome lands in `linkOk_`, which showLinkState() and paintEvent()
 * turn into an error text and a red outline. The hover tooltip is a separate panel in the overlay
 * host, so it has to be removed explicitly when the dialog goes.
 */
#include "dorvel/view/main_view/space_view/share_draft_space_view.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "dorvel/styles/icons.h"
#include "dorvel/styles/palette.h"
#include "dorvel/utils/configuration.h"
#include "dorvel/utils/website.h"
#include "dorvel/view/main_view/mobx/main_page_store.h"
#include "dorvel/widgets/buttons.h"
#include "dorvel/widgets/confirm_dialog.h"
#include "dorvel/widgets/elided_label.h"
#include "dorvel/widgets/overlay_host.h"
#include "dorvel/widgets/text_style.h"
#include "dorvel/widgets/toast.h"
#include "engine/async/uncaught_error.h"

namespace dorvel::main_view {

namespace {

// The share dialog's sizes, in pixels.
constexpr struct {
  int dialogWidth = 560;
  // The fixed parts take 28 + 20 + 56 + 21 + 20 = 145 of these pixels, leaving 86 for the title
  // and the buttons.
  int dialogHeight = 231;
  int titleTop = 28;
  int titleWidth = 380;
  int titleToLink = 20;
  // The link box, with the refresh icon beside it.
  int linkLeft = 32;
  int linkBoxWidth = 448;
  int linkBoxHeight = 56;
  int linkBoxRadius = 8;
  int linkPaddingX = 8;
  int linkPaddingY = 4;
  double linkToRefresh = 17.6;
  int refreshIconSize = 17;
  int errorHeight = 21;
  int errorToButtons = 20;
  int buttonGap = 20;
  int copyWidth = 110;
  // The tooltip of the refresh icon, anchored to the icon's top left corner.
  int tooltipWidth = 180;
  int tooltipHeight = 37;
  int tooltipOffsetX = 30;
  int tooltipOffsetY = -25;
} kMetrics;

}  // namespace

ShareDraftSpaceView::ShareDraftSpaceView(MainPageStore& store, GameRecord game, QWidget* parent)
    : widgets::DialogPanel(kMetrics.dialogWidth, kMetrics.dialogHeight, parent), store_(store), game_(std::move(game)) {
  setObjectName("shareDraftSpaceView");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, kMetrics.titleTop, 0, 0);
  column->setSpacing(0);
  // The name is taken once; ElidedLabel cuts it at any character, so " Space" may be cut away too.
  auto* title = new widgets::ElidedLabel("Share " + QString::fromStdString(game_->name()) + " Space",
                                         {.style = {18, 500, Qt::white}, .alignment = Qt::AlignCenter});
  title->setObjectName("shareTitle");
  title->setFixedWidth(kMetrics.titleWidth);
  column->addWidget(title, 0, Qt::AlignHCenter);
  column->addSpacing(kMetrics.titleToLink);

  auto* row = new QHBoxLayout;
  row->setContentsMargins(kMetrics.linkLeft, 0, 0, 0);
  row->setSpacing(0);
  linkBox_ = new QWidget;
  linkBox_->setObjectName("linkBox");
  linkBox_->setFixedSize(kMetrics.linkBoxWidth, kMetrics.linkBoxHeight);
  link_ = widgets::styledLabel({}, {14, 400, QColor::fromRgba(palette::kShareLink)}, linkBox_);
  link_->setObjectName("link");
  link_->setTextFormat(Qt::PlainText);
  link_->setWordWrap(true);
  link_->setGeometry(kMetrics.linkPaddingX, kMetrics.linkPaddingY, kMetrics.linkBoxWidth - 2 * kMetrics.linkPaddingX,
                     kMetrics.linkBoxHeight - 2 * kMetrics.linkPaddingY);
  row->addWidget(linkBox_);
  row->addSpacing(kMetrics.linkToRefresh);
  refreshIcon_ = new widgets::IconWidget(styles::VectorIcons::refresh(), kMetrics.refreshIconSize);
  refreshIcon_->setObjectName("refreshIcon");
  refreshIcon_->setCursor(Qt::PointingHandCursor);
  connect(refreshIcon_, &widgets::IconWidget::clicked, this, &ShareDraftSpaceView::refreshLink);
  connect(refreshIcon_, &widgets::IconWidget::hoveredChanged, this, &ShareDraftSpaceView::setTooltipShown);
  row->addWidget(refreshIcon_, 0, Qt::AlignVCenter);
  row->addStretch(1);
  column->addLayout(row);

  error_ = widgets::styledLabel({}, {14, 400, QColor::fromRgba(palette::kDanger)});
  error_->setObjectName("linkError");
  // Fixed even while the text is empty, so the buttons keep their place when the message appears.
  error_->setFixedHeight(kMetrics.errorHeight);
  error_->setContentsMargins(kMetrics.linkLeft, 0, 0, 0);
  column->addWidget(error_);
  column->addSpacing(kMetrics.errorToButtons);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(kMetrics.buttonGap);
  buttons->addStretch(1);
  auto* cancel = new widgets::CancelButton("Cancel", widgets::kCancelButtonLook);
  cancel->setObjectName("cancelButton");
  auto* copy = new widgets::ConfirmButton("Copy link", widgets::kConfirmButtonLook);
  copy->setObjectName("copyLinkButton");
  copy->setFixedWidth(kMetrics.copyWidth);
  buttons->addWidget(cancel);
  buttons->addWidget(copy);
  buttons->addStretch(1);
  column->addLayout(buttons);
  column->addStretch(1);
  connect(cancel, &widgets::CancelButton::clicked, this, [this] { widgets::closeDialog(this); });
  connect(copy, &widgets::ConfirmButton::clicked, this, [this] {
    // The link and the window are read before closing, since the dialog may not outlive it; the
    // toast is then given the window.
    QApplication::clipboard()->setText(getShareLink());
    QWidget* window = this->window();
    widgets::closeDialog(this);
    widgets::Toast::toast(window, "Link copied to clipboard.", widgets::NotificationType::success, 218);
  });
  showLinkState();
}

QString ShareDraftSpaceView::getShareLink() const {
  return QString::fromStdString(websiteUrlWithId(configuration().environment(), "/app/spaces/draft/", game_->guid()));
}

void ShareDraftSpaceView::refreshLink() {
  // One request at a time; requestNewLink() clears the flag after showing its result.
  if (refreshing_) return;
  refreshing_ = true;
  engine::async::fireAndForget(requestNewLink(QPointer<ShareDraftSpaceView>(this), game_));
}

// Static, with a guarded pointer, because the dialog may be deleted while the store's answer is
// awaited; after the await `view` must be checked before it is used.
QCoro::Task<> ShareDraftSpaceView::requestNewLink(QPointer<ShareDraftSpaceView> view, GameRecord game) {
  // Taken before the await, so that the check below compares the session that asked with the one
  // current when the answer arrives.
  const SessionTicket session = view->store_.sessionTicket();
  // `game` keeps the record alive for the store, which writes the new guid into it.
  const bool ok = co_await view->store_.refreshGuid(*game);
  // An answer that arrives after a change of session is dropped and changes nothing on screen.
  if (!view || !session.isSameSession()) co_return;
  view->linkOk_ = ok;
  view->showLinkState();
  view->refreshing_ = false;
}

void ShareDraftSpaceView::showLinkState() {
  link_->setText(getShareLink());
  error_->setText(linkOk_ ? QString() : QStringLiteral("Unable to generate share link. Please retry"));
  // The dialog itself paints the red outline, so it needs its own repaint besides the new label
  // texts.
  update();
}

void ShareDraftSpaceView::setTooltipShown(bool shown) {
  if (!shown) {
    if (tooltip_) widgets::OverlayHost::of(this)->remove(tooltip_);
    return;
  }
  // The QPointer turns null once the panel is deleted, so a later hover can build a new one.
  if (tooltip_) return;
  // An overlay rather than a child of the dialog: the icon starts at 32 + 448 + 17 = 497, so the
  // tooltip spans 527 to 707 and would be clipped at the dialog's width of 560.
  auto* tip = new widgets::DialogPanel(kMetrics.tooltipWidth, kMetrics.tooltipHeight);
  tip->setObjectName("refreshTooltip");
  QLabel* text = widgets::styledLabel("Generate new share link", {14, 400, Qt::white}, tip);
  text->setAlignment(Qt::AlignCenter);
  text->setGeometry(0, 0, kMetrics.tooltipWidth, kMetrics.tooltipHeight);
  tip->setAttribute(Qt::WA_TransparentForMouseEvents);
  tooltip_ = tip;
  // The dialog may close while the pointer is still over the icon.
  connect(this, &QObject::destroyed, tip, [tip] {
    // Looks the host up through `tip`: `destroyed` is emitted by the QObject destructor, when the
    // dialog is no longer a widget.
    if (widgets::OverlayHost* host = widgets::OverlayHost::find(tip)) host->remove(tip);
  });
  QPointer<widgets::IconWidget> icon = refreshIcon_;
  widgets::OverlayHost::of(this)->insert(tip, widgets::OverlayLayer::toasts, [icon](QSize) {
    if (!icon) return QRect();
    const QPoint at = icon->mapTo(icon->window(), QPoint(0, 0));
    return QRect(at + QPoint(kMetrics.tooltipOffsetX, kMetrics.tooltipOffsetY),
                 QSize(kMetrics.tooltipWidth, kMetrics.tooltipHeight));
  });
}

void ShareDraftSpaceView::paintEvent(QPaintEvent* event) {
  widgets::DialogPanel::paintEvent(event);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The box sits directly in the dialog's layout, so its geometry is already in the coordinates
  // painted here. The half-pixel inset keeps the 1-pixel outline inside the box and on whole
  // pixels.
  const QRectF box = QRectF(linkBox_->geometry()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setBrush(QColor::fromRgba(palette::kWhite6));
  painter.setPen(linkOk_ ? QPen(Qt::transparent) : QPen(QColor::fromRgba(palette::kDanger), 1));
  painter.drawRoundedRect(box, kMetrics.linkBoxRadius, kMetrics.linkBoxRadius);
}

ShareDraftSpaceView* showShareDraftSpaceAlert(QWidget* context, MainPageStore& store, GameRecord game) {
  auto* view = new ShareDraftSpaceView(store, std::move(game));
  openSpaceDialog(context, view);
  return view;
}

}  // namespace dorvel::main_view
