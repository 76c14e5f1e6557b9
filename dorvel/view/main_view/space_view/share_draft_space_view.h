#pragma once

// The share dialog of a draft: its web link, a new link on request (the refresh icon, with a
// tooltip while the pointer is over it) and "Copy link", which copies the link, closes the dialog
// and says so in a toast.
//
//   showShareDraftSpaceAlert(this, store, draftRecord);

#include <QCoro/QCoroTask>
#include <QPointer>

#include "dorvel/view/main_view/space_view/space_dialog_support.h"
#include "dorvel/widgets/dialog_panel.h"

class QLabel;

namespace dorvel::widgets {
class IconWidget;
}  // namespace dorvel::widgets

namespace dorvel::main_view {

class MainPageStore;

// The web link of a draft, a new link on request, and "Copy link".
class ShareDraftSpaceView : public widgets::DialogPanel {
  Q_OBJECT
 public:
  ShareDraftSpaceView(MainPageStore& store, GameRecord game, QWidget* parent = nullptr);

  // "https://www<prefix>.<domain>/app/spaces/draft/<guid>", from the record's current guid.
  QString getShareLink() const;
  bool refreshing() const { return refreshing_; }
  bool linkOk() const { return linkOk_; }
  widgets::IconWidget* refreshIcon() const { return refreshIcon_; }
  // The "Generate new share link" tooltip while the pointer is over the refresh icon.
  QWidget* tooltip() const { return tooltip_; }

  // Asks for a new link unless one is being asked for already.
  void refreshLink();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  static QCoro::Task<> requestNewLink(QPointer<ShareDraftSpaceView> view, GameRecord game);
  void showLinkState();
  void setTooltipShown(bool shown);

  MainPageStore& store_;  // asked for new links
  GameRecord game_;
  bool refreshing_ = false;
  bool linkOk_ = true;
  QLabel* link_ = nullptr;
  QWidget* linkBox_ = nullptr;
  QLabel* error_ = nullptr;
  widgets::IconWidget* refreshIcon_ = nullptr;
  QPointer<QWidget> tooltip_;
};

ShareDraftSpaceView* showShareDraftSpaceAlert(QWidget* context, MainPageStore& store, GameRecord game);

}  // namespace dorvel::main_view
