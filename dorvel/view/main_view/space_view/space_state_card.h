#pragma once

// One version of a space on the space page: picture, status badge, time of the last change, the
// rejection reason of a rejected version, and the actions its status allows (edit in the studio,
// publish, delete a draft, remove a published version, back up to a draft, share, developer link).
// Every action that changes the space ends, on success, with `onRefresh`.

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QString>

#include <functional>
#include <string>
#include <vector>

#include "dorvel/global/session/session_scope.h"
#include "dorvel/view/main_view/mobx/page_stores.h"
#include "dorvel/view/main_view/space_view/space_dialog_support.h"
#include "dorvel/widgets/buttons.h"

class QHBoxLayout;
class QLabel;

namespace dorvel::main_view {

enum class SpaceStatus { Draft, Published, Deprecate, Rejected };

// "DRAFT", "PUBLISHED", "DEPRECATED"; every other word is Rejected.
SpaceStatus spaceStatusOf(const std::string& status);
// "SpaceStatus.Draft" and so on.
std::string toString(SpaceStatus status);

// How a status looks on a card.
struct StatusPresentation {
  const char* badge;      // "PUBLISHED"
  const char* timeLabel;  // "Publish time:"
};
StatusPresentation presentationOf(SpaceStatus status);

// The developer link that opens the studio on a draft; every value percent-encoded.
std::string developerLink(const std::string& gameId, const std::string& userId, const std::string& token,
                          const std::string& region, const std::string& environment, const std::string& sceneName,
                          long long processId, const std::string& pipeName);

// Asks for a studio token (10 s) and answers the developer link, or "" when the token request
// failed (logged without the link).
QCoro::Task<std::string> generateDeveloperLink(std::string gameId, std::string userId, std::string region,
                                               std::string environment, std::string sceneName);

// The scene a version opens in the studio: its first scene's name, "" without scenes.
std::string firstSceneName(const Game& version);

// A version's picture: its first featured image, else its main image.
std::string pictureOf(const Game& version);
// A gateway time, held within the years a date can show.
QDateTime timeOf(const google::protobuf::Timestamp& stamp);

class SpaceStateCard : public widgets::HoverControl {
  Q_OBJECT
 public:
  struct Inputs {
    double width = 0;
    double height = 100;
    GameRecord version;
    GameRecord mainVersion;
    bool hasDraft = false;
    bool mainIsPublished = false;
    std::function<void()> onRefresh;
    std::function<void()> onChanged;
  };

  // `stores` run the actions.
  SpaceStateCard(PageStores stores, Inputs inputs, QWidget* parent = nullptr);

  const Inputs& inputs() const { return inputs_; }
  SpaceStatus status() const { return status_; }
  // A new row width, as the page's width changes; the card and its running actions stay.
  void setWidth(double width);
  // Shows the version record again (its picture and time, after a save); the status stays.
  void redraw();
  // The object names of the action controls, left to right (hover-only icons included).
  std::vector<QString> controlNames() const;

  // The actions, as their controls run them.
  void deleteDraft();
  void removePublished();
  void backupToDraft();
  void edit();
  void copyDeveloperLink();
  void share();
  void publish();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Where an action's ending shows: this card, or the page it stood on once a reload replaced it.
  struct ActionPlace {
    QPointer<QWidget> card;
    QPointer<QWidget> page;
    QWidget* widget() const { return card ? card.data() : page.data(); }
  };
  ActionPlace actionPlace();
  // Shows how `change` ended, unless the session it started in has ended meanwhile.
  static QCoro::Task<> runChange(ActionPlace place, SessionTicket session, QCoro::Task<bool> change, QString failure,
                                 int toastWidth, std::function<void()> onRefresh);
  static QCoro::Task<> copyLink(GlobalStore& global, ActionPlace place, std::string gameId, std::string sceneName);
  void buildButtons(QHBoxLayout* row);

  PageStores stores_;
  Inputs inputs_;
  SpaceStatus status_;
  class PictureBox;
  PictureBox* picture_ = nullptr;
  QLabel* time_ = nullptr;
  std::vector<QWidget*> controls_;
  QWidget* hoverIcon_ = nullptr;
};

// The publish flow after a successful info save, run for a card's version: featured screenshots,
// the gateway's draft, mobile readiness, unpaid assets, the replacement question, the publish.
// Every way it ends leaves `publishing` false (Checkout clears it on its own paths). A step that
// asks nothing goes on without a card; a step that asks the user ends the flow when there is no
// card or page left to ask on. A step that waited goes no further once the session it started in
// has ended (the main view went with that session, and `publishing` with it).
struct PublishFlow {
  PageStores stores;          // the flow and its checkout run on them
  QPointer<QWidget> context;  // the card: dialogs and toasts
  GameRecord version;
  bool mainIsPublished = false;
  std::function<void()> onRefresh;
  QPointer<QWidget> page;  // where dialogs and toasts go once a reload replaced the card
  QWidget* shownOn() const { return context ? context.data() : page.data(); }
};
QCoro::Task<> continuePublish(PublishFlow flow);

}  // namespace dorvel::main_view
