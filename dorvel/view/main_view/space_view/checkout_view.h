#pragma once

// Checkout: the assets of a version that the creator has not obtained yet, their prices and the
// total, and "Pay", which grants them and then publishes the version (after the replace
// confirmation when a published version exists). `onDone` runs once the version is published, or
// when the user declines the replacement after paying. The store's `publishing`, set by the
// caller, is cleared on every way the flow ends, including the close icon, which is disabled while
// a request runs so that no step of the flow outlives the dialog. The dialog belongs to the session
// it opened in: once that has ended, "Pay" grants nothing and a step that waited goes no further
// (the main view went with that session, and `publishing` with it).

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QScrollArea>

#include <functional>
#include <vector>

#include "dorvel/global/session/session_scope.h"
#include "dorvel/view/main_view/mobx/page_stores.h"
#include "dorvel/widgets/dialogs.h"
#include "korvan/src/game.pb.h"

namespace dorvel::widgets {
class CloseIconWidget;
}

namespace dorvel::main_view {

// "Free" for 0, else the price with one decimal ("1.5", "2.0").
QString priceText(double price);
// The sum of the prices, from 0.0, in list order.
double totalPrice(const std::vector<GameAssetItem>& items);

// The scrolling list of assets; it moves by wheel deltas only.
class AssetListView : public QScrollArea {
  Q_OBJECT
 public:
  explicit AssetListView(const std::vector<GameAssetItem>& items, QWidget* parent = nullptr);

 protected:
  void wheelEvent(QWheelEvent* event) override;
};

class CheckoutView : public widgets::DialogPanel {
  Q_OBJECT
 public:
  CheckoutView(PageStores stores, Game game, bool mainIsPublished, std::vector<GameAssetItem> items,
               std::function<void()> onDone, QWidget* parent = nullptr);
  ~CheckoutView() override;

  bool paying() const { return paying_; }
  QString totalText() const;
  widgets::CloseIconWidget* closeIcon() const { return close_; }

  void pay();

 private:
  static QCoro::Task<> payThenPublish(QPointer<CheckoutView> view);
  void setPaying(bool paying);
  void finish();

  PageStores stores_;
  SessionTicket session_;
  Game game_;
  bool mainIsPublished_;
  std::vector<GameAssetItem> items_;
  std::function<void()> onDone_;
  bool paying_ = false;
  // The flow ended through one of its own ways out (`publishing` already handled).
  bool ended_ = false;
  QWidget* payButton_ = nullptr;
  QWidget* busy_ = nullptr;
  widgets::CloseIconWidget* close_ = nullptr;
};

CheckoutView* showCheckoutAlert(QWidget* context, PageStores stores, const Game& game, bool mainIsPublished,
                                std::vector<GameAssetItem> items, std::function<void()> onDone);

}  // namespace dorvel::main_view
