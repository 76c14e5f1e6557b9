#pragma once

// The small modal dialogs of a space's versions: the publish chain's notices and confirmations,
// the draft-replace question of "Backup to draft", the remove and delete confirmations and the
// share dialog of a draft. Each opens over a fully transparent barrier that a click outside does
// not close; every button first closes its dialog and then calls its callback once, so whatever
// the callback shows lands on the page, not on the dialog.
//
//   showReplaceDraftView(this, [card] { if (card) card->backUp(); });

#include <QCoro/QCoroTask>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>

#include "dorvel/widgets/dialogs.h"
#include "korvan/src/game.pb.h"

class QLabel;

namespace dorvel::widgets {
class ElidedLabel;
class IconWidget;
}  // namespace dorvel::widgets

namespace dorvel::main_view {

// A version record that a page and its dialogs share: a change made through one (a new share id,
// saved information) is seen by the others.
using GameRecord = std::shared_ptr<Game>;

// "Unable to Publish": the version has no featured screenshot. "Confirm" only closes.
class UnablePublishAlert : public widgets::DialogPanel {
  Q_OBJECT
 public:
  explicit UnablePublishAlert(QWidget* parent = nullptr);
};

// The draft uses too much memory to be shown on the app's Explore page.
class MobileReadyAlert : public widgets::DialogPanel {
  Q_OBJECT
 public:
  MobileReadyAlert(std::function<void()> onPublish, std::function<void()> onCancel, QWidget* parent = nullptr);
};

// Publishing replaces the published version named `game.name`.
class PublishConfirmAlert : public widgets::DialogPanel {
  Q_OBJECT
 public:
  PublishConfirmAlert(const Game& game, std::function<void()> onConfirm, std::function<void()> onCancel,
                      QWidget* parent = nullptr);
};

// "Backup to draft" while a draft exists: "Replace" goes on, "Cancel" tells nobody.
class ReplaceDraftView : public widgets::DialogPanel {
  Q_OBJECT
 public:
  explicit ReplaceDraftView(std::function<void()> onReplace, QWidget* parent = nullptr);
};

// Removing a published version.
class DeleteGameView : public widgets::DialogPanel {
  Q_OBJECT
 public:
  DeleteGameView(const Game& game, std::function<void()> onConfirm, QWidget* parent = nullptr);
};

// Deleting a draft version.
class DeleteDraftGameView : public widgets::DialogPanel {
  Q_OBJECT
 public:
  DeleteDraftGameView(const Game& game, std::function<void()> onConfirm, QWidget* parent = nullptr);
};

// The web link of a draft, a new link on request, and "Copy link".
class ShareDraftSpaceView : public widgets::DialogPanel {
  Q_OBJECT
 public:
  explicit ShareDraftSpaceView(GameRecord game, QWidget* parent = nullptr);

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

  GameRecord game_;
  bool refreshing_ = false;
  bool linkOk_ = true;
  QLabel* link_ = nullptr;
  QWidget* linkBox_ = nullptr;
  QLabel* error_ = nullptr;
  widgets::IconWidget* refreshIcon_ = nullptr;
  QPointer<QWidget> tooltip_;
};

UnablePublishAlert* showUnablePublishAlert(QWidget* context);
MobileReadyAlert* showMobileReadyAlert(QWidget* context, std::function<void()> onPublish,
                                       std::function<void()> onCancel);
PublishConfirmAlert* showPublishConfirmAlert(QWidget* context, const Game& game, std::function<void()> onConfirm,
                                             std::function<void()> onCancel);
ReplaceDraftView* showReplaceDraftView(QWidget* context, std::function<void()> onReplace);
DeleteGameView* showDeleteGameView(QWidget* context, const Game& game, std::function<void()> onConfirm);
DeleteDraftGameView* showDeleteDraftGameView(QWidget* context, const Game& game, std::function<void()> onConfirm);
ShareDraftSpaceView* showShareDraftSpaceAlert(QWidget* context, GameRecord game);

// Opens `panel` as a modal dialog of the window of `context` over a fully transparent barrier.
void openSpaceDialog(QWidget* context, QWidget* panel);

// Closes the dialog holding `inside`, then runs `then` (if any): the dialog is gone before the
// callback starts.
void closeThen(QWidget* inside, const std::function<void()>& then);

// A dialog of the publish flow that goes away without any of its buttons pressed (its window
// closed, a logout) ends the flow: the store's `publishing` is cleared.
void clearPublishingUnlessAnswered(QWidget* dialog);

}  // namespace dorvel::main_view
