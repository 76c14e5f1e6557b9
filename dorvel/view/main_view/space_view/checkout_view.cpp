/*
 * Builds the checkout dialog and drives its payment. "Pay" goes through pay() into the coroutine
 * payThenPublish, which grants the assets and then publishes, either directly or through the
 * replace confirmation and publishAfterConfirm. After each wait the coroutines test the session
 * before they touch the store again, and payThenPublish also tests that the view still exists. Two
 * flags carry the state: paying_ blocks a second payment and the close icon, and ended_ tells the
 * destructor that the store's publishing flag has already been dealt with or handed on.
 */
#include "dorvel/view/main_view/space_view/checkout_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "dorvel/cached_image/cached_image.h"
#include "dorvel/cached_image/cached_image_view.h"
#include "dorvel/global/store/global_store.h"
#include "dorvel/styles/palette.h"
#include "dorvel/utils/analytics.h"
#include "dorvel/view/main_view/mobx/main_page_store.h"
#include "dorvel/view/main_view/space_view/publish_confirm_alert.h"
#include "dorvel/view/main_view/space_view/space_dialog_support.h"
#include "dorvel/widgets/buttons.h"
#include "dorvel/widgets/overlay_host.h"
#include "dorvel/widgets/text_style.h"
#include "dorvel/widgets/toast.h"
#include "engine/async/uncaught_error.h"

namespace dorvel::main_view {

namespace {

// The checkout dialog's sizes, in pixels.
constexpr struct {
  // The heights add up to less than the panel: 106 for the header, 294 for the list, 20 for the
  // gap and 40 for the button make 460 of 502, and the last stretch of the column takes the other
  // 42.
  int dialogWidth = 675;
  int dialogHeight = 502;
  int headerHeight = 106;
  int hairline = 1;
  int headerPaddingX = 40;
  int headerPaddingTop = 24;
  int headerPaddingBottom = 16;
  int closeInset = 10;
  // The asset list and its rows: the picture, the name beside it, the price at the right end.
  int listHeight = 294;
  // The top padding and the picture fill the row exactly, 20 + 80 = 100, so a change to one of the
  // three needs the others adjusted. The list shows just under three rows before it has to scroll.
  int rowHeight = 100;
  double rowPaddingX = 57.5;
  int rowPaddingTop = 20;
  int pictureSide = 80;
  int pictureRadius = 8;
  int pictureToName = 8;
  // The footer: "Total:", the total and "Pay", at the right end.
  int listToFooter = 20;
  int footerRight = 40;
  int totalLabelToTotal = 4;
  int totalToPay = 44;
  int payWidth = 78;
  int payHeight = 40;
  int payRadius = 20;
} kMetrics;

// Paints only its bottom divider, a one-pixel strip at y = 106 - 1 = 105 over the full width; the
// texts and the close icon are child widgets and are drawn on top.
class HeaderBand : public QWidget {
 public:
  explicit HeaderBand(QWidget* parent = nullptr) : QWidget(parent) {
    setFixedSize(kMetrics.dialogWidth, kMetrics.headerHeight);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(QRect(0, height() - kMetrics.hairline, width(), kMetrics.hairline),
                            QColor::fromRgba(palette::kDialogDivider));
  }
};

// The row is made without a parent; adding it to the list's column gives it one, and with that its
// owner.
QWidget* assetRow(const GameAssetItem& item) {
  auto* row = new QWidget;
  row->setFixedHeight(kMetrics.rowHeight);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(kMetrics.rowPaddingX, kMetrics.rowPaddingTop, kMetrics.rowPaddingX, 0);
  layout->setSpacing(0);
  auto* picture = new CachedImageView;
  picture->setFixedSize(kMetrics.pictureSide, kMetrics.pictureSide);
  picture->setRadius(kMetrics.pictureRadius);
  picture->setPlaceholderColor(QColor::fromRgba(palette::kWhite8));
  picture->setImage(CachedImage(item.url()));
  layout->addWidget(picture);
  layout->addSpacing(kMetrics.pictureToName);
  QLabel* name = widgets::styledLabel(QString::fromStdString(item.name()), {14, 400, Qt::white});
  // The name is data, and a QLabel left on automatic detection would render markup found in it.
  name->setTextFormat(Qt::PlainText);
  // The stretch of 1 gives the name all the width that is left, which pushes the price to the
  // right end.
  layout->addWidget(name, 1);
  QLabel* price = widgets::styledLabel(priceText(item.price()), {18, 700, Qt::white});
  price->setObjectName("price");
  layout->addWidget(price, 0, Qt::AlignRight | Qt::AlignVCenter);
  return row;
}

// The replace confirmation's "Confirm" after paying: the dialogs are gone, the toast goes to the window.
QCoro::Task<> publishAfterConfirm(MainPageStore& store, std::string gameId, std::function<void()> onDone,
                                  QPointer<QWidget> window) {
  // The ticket is taken before the request starts, so the comparison after the wait is with the
  // session in which the user confirmed.
  const SessionTicket session = store.sessionTicket();
  auto publishing = store.publishGame(std::move(gameId));
  const bool published = co_await std::move(publishing);
  // Must stand before the next use of `store`, a plain reference, and of `onDone`: once the
  // session has ended neither may be touched.
  if (!session.isSameSession()) co_return;
  // Cleared for success and failure alike, and before `onDone`, which therefore finds the flag
  // already down.
  store.setPublishing(false);
  if (published) {
    if (onDone) onDone();
  } else if (window) {
    widgets::Toast::toast(window, "Publish failed, please retry.", widgets::NotificationType::warning, 235);
  }
}

}  // namespace

// Only an exact 0 reads "Free"; a price of 0.04 is rounded to "0.0".
QString priceText(double price) { return price == 0 ? QStringLiteral("Free") : QString::number(price, 'f', 1); }

double totalPrice(const std::vector<GameAssetItem>& items) {
  double total = 0.0;
  for (const GameAssetItem& item : items) total += item.price();
  return total;
}

// Both scroll bars are hidden but still hold the position, which wheelEvent changes through the
// vertical one.
AssetListView::AssetListView(const std::vector<GameAssetItem>& items, QWidget* parent) : QScrollArea(parent) {
  setObjectName("assetListView");
  setFixedSize(kMetrics.dialogWidth, kMetrics.listHeight);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setAutoFillBackground(false);
  viewport()->setAutoFillBackground(false);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  for (const GameAssetItem& item : items) column->addWidget(assetRow(item));
  // Keeps a short list at the top: the resizable content is stretched to the 294 pixels of the
  // viewport, so a single row of 100 leaves 194 to this stretch instead of being spread out.
  column->addStretch(1);
  setWidget(content);
  // setWidget turns the filling on.
  content->setAutoFillBackground(false);
  setWidgetResizable(true);
}

// A turn away from the user has a positive delta and lowers the scroll value; setValue keeps the
// result within the bar's range. Four rows are 400 pixels high in a list of 294, so the range is 0
// to 106, and a delta of -120 from the top stops at 106. The event is accepted even at either end,
// so it does not go on to the widgets behind.
void AssetListView::wheelEvent(QWheelEvent* event) {
  const int delta = event->angleDelta().y();
  if (delta != 0) verticalScrollBar()->setValue(verticalScrollBar()->value() - delta);
  event->accept();
}

// The session ticket is taken when the dialog is built, not when "Pay" is clicked, which lets
// pay() notice that the session ended in between.
CheckoutView::CheckoutView(PageStores stores, Game game, bool mainIsPublished, std::vector<GameAssetItem> items,
                           std::function<void()> onDone, QWidget* parent)
    : widgets::DialogPanel(kMetrics.dialogWidth, kMetrics.dialogHeight, parent),
      stores_(stores),
      session_(stores.mainPage.sessionTicket()),
      game_(std::move(game)),
      mainIsPublished_(mainIsPublished),
      items_(std::move(items)),
      onDone_(std::move(onDone)) {
  setObjectName("checkoutView");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* header = new HeaderBand;
  auto* headerColumn = new QVBoxLayout(header);
  headerColumn->setContentsMargins(kMetrics.headerPaddingX, kMetrics.headerPaddingTop, kMetrics.headerPaddingX,
                                   kMetrics.headerPaddingBottom);
  headerColumn->addWidget(widgets::styledLabel("Checkout", {24, 700, Qt::white}));
  headerColumn->addWidget(widgets::styledLabel(
      "We have found some unpaid assets, please make the payment before publishing.", widgets::kSecondaryText));
  // The icon is a child of the header but not part of its layout; it is placed by hand, 10 pixels
  // from the top and right edges.
  close_ = new widgets::CloseIconWidget(header);
  close_->setObjectName("checkoutClose");
  close_->move(kMetrics.dialogWidth - kMetrics.closeInset - close_->width(), kMetrics.closeInset);
  // Clears the flag itself and sets ended_, so that the destructor does not clear it a second
  // time, when another flow may already have set it.
  connect(close_, &widgets::CloseIconWidget::clicked, this, [this] {
    if (paying_) return;
    ended_ = true;
    stores_.mainPage.setPublishing(false);
    widgets::closeDialog(this);
  });
  column->addWidget(header);
  column->addWidget(new AssetListView(items_));
  column->addSpacing(kMetrics.listToFooter);
  auto* footer = new QHBoxLayout;
  footer->setContentsMargins(0, 0, kMetrics.footerRight, 0);
  footer->setSpacing(0);
  footer->addStretch(1);
  footer->addWidget(widgets::styledLabel("Total:", {14, 400, Qt::white}), 0, Qt::AlignVCenter);
  footer->addSpacing(kMetrics.totalLabelToTotal);
  QLabel* total = widgets::styledLabel(totalText(), {20, 700, QColor::fromRgba(palette::kAmber)});
  total->setObjectName("total");
  footer->addWidget(total, 0, Qt::AlignVCenter);
  footer->addSpacing(kMetrics.totalToPay);
  auto* payButton = new widgets::ConfirmButton("Pay", {.width = kMetrics.payWidth,
                                                       .height = kMetrics.payHeight,
                                                       .radius = kMetrics.payRadius,
                                                       .labelStyle = {16, 700, Qt::black}});
  payButton->setObjectName("payButton");
  payButton->setCursor(Qt::PointingHandCursor);
  connect(payButton, &widgets::ConfirmButton::clicked, this, &CheckoutView::pay);
  payButton_ = payButton;
  // Shares the place of the "Pay" button: setPaying shows exactly one of the two, and a hidden
  // widget takes no room in the layout. Both are given the same width, 78, so the total beside
  // them stays where it is.
  busy_ = new widgets::ExecutingButton({.width = kMetrics.payWidth});
  busy_->setObjectName("payBusy");
  busy_->hide();
  footer->addWidget(payButton_);
  footer->addWidget(busy_);
  column->addLayout(footer);
  column->addStretch(1);
}

CheckoutView::~CheckoutView() {
  // Gone without one of its own endings (the window closed, a logout): the flow is over.
  if (!ended_) stores_.mainPage.setPublishing(false);
}

// Does not go through priceText, so a sum of 0 reads "0.0" rather than "Free"; prices of 1.5 and 2
// give "3.5".
QString CheckoutView::totalText() const { return QString::number(totalPrice(items_), 'f', 1); }

// Changes the flag, the visible button and the close icon together. The failure paths of
// payThenPublish call it with false to make the dialog usable again; the successful ones close the
// dialog while it is still paying.
void CheckoutView::setPaying(bool paying) {
  paying_ = paying;
  payButton_->setVisible(!paying);
  busy_->setVisible(paying);
  close_->setEnabled(!paying);
  close_->setCursor(paying ? Qt::ForbiddenCursor : Qt::PointingHandCursor);
}

void CheckoutView::pay() {
  // Left over from an ended session, it must not grant the assets to whoever signed in since.
  if (paying_ || !session_.isSameSession()) return;
  if (mainIsPublished_) {
    GAEvent::custom("click_desktop_pay_button", {{"user_id", stores_.global.currentUser().id()}}).send();
  }
  // Set before the coroutine starts, so that another click returns at the check above while the
  // request is running.
  setPaying(true);
  engine::async::fireAndForget(payThenPublish(QPointer<CheckoutView>(this)));
}

// Static and given a QPointer because the coroutine can outlive the dialog: after a wait, `view`
// may be null and must be tested before use. The caller passes a live view, which is read here
// before the first wait.
QCoro::Task<> CheckoutView::payThenPublish(QPointer<CheckoutView> view) {
  MainPageStore& store = view->stores_.mainPage;
  const SessionTicket session = view->session_;
  auto granting = store.grantAsset(view->items_);
  const bool granted = co_await std::move(granting);
  // Ends silently. If the view is gone, its destructor has already cleared the publishing flag.
  if (!view || !session.isSameSession()) co_return;
  if (!granted) {
    widgets::Toast::toast(view, "Payment failed, please retry.", widgets::NotificationType::warning, 245);
    // The dialog stays open with "Pay" back in place, and publishing stays set because the flow is
    // still going on.
    view->setPaying(false);
    co_return;
  }
  if (view->mainIsPublished_) {
    // Copied out of the view before it is closed, since the confirmation's callbacks run later and
    // cannot rely on its members.
    const Game game = view->game_;
    const std::function<void()> onDone = view->onDone_;
    QPointer<QWidget> window = view->window();
    // Set although publishing is still true: from here on the confirmation's callbacks clear the
    // flag, and the destructor of this dialog must not do so while the question is open.
    view->ended_ = true;
    widgets::closeDialog(view);
    auto* confirm = showPublishConfirmAlert(
        window, game,
        [&store, game, onDone, window] {
          // The answer starts a separate coroutine that holds the window rather than this dialog,
          // which is closed by then.
          engine::async::fireAndForget(publishAfterConfirm(store, game.id(), onDone, window));
        },
        [&store, onDone] {
          // Declining skips only the publishing; the assets were granted before the question
          // appeared.
          store.setPublishing(false);
          if (onDone) onDone();
        });
    clearPublishingUnlessAnswered(confirm, store);
    co_return;
  }
  // With no published version to replace there is nothing to ask, so the dialog stays open and
  // busy until the answer arrives.
  auto publishing = store.publishGame(view->game_.id());
  const bool published = co_await std::move(publishing);
  if (!view || !session.isSameSession()) co_return;
  if (!published) {
    widgets::Toast::toast(view, "Publish failed, please retry.", widgets::NotificationType::warning, 235);
    view->setPaying(false);
    co_return;
  }
  // The flag and ended_ are settled before the dialog closes, so `onDone_` finds publishing
  // already false and the destructor leaves it alone.
  store.setPublishing(false);
  view->ended_ = true;
  closeThen(view, view->onDone_);
}

// Takes the items by value and moves them on, so the dialog has its own list and the caller's can
// change while it is open.
CheckoutView* showCheckoutAlert(QWidget* context, PageStores stores, const Game& game, bool mainIsPublished,
                                std::vector<GameAssetItem> items, std::function<void()> onDone) {
  auto* view = new CheckoutView(stores, game, mainIsPublished, std::move(items), std::move(onDone));
  openSpaceDialog(context, view);
  return view;
}

}  // namespace dorvel::main_view
