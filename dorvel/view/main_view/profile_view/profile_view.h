#pragma once

// The profile page of the signed-in user (page `profile`) or of another user (`otherProfile`): the
// user of MainPageStore::pageData() with avatar, names, presence, biography and published spaces.
// The own profile (the signed-in user's id, whichever page) offers "Edit Profile", which shows the
// editor in place of the display.

#include "dorvel/view/main_view/mobx/page_stores.h"
#include "dorvel/widgets/buttons.h"
#include "engine/store/load_state.h"
#include "korvan/src/game.pb.h"
#include "korvan/src/identity.pb.h"
#include "murmel/src/model/relationship.pb.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QScrollArea;
class QVBoxLayout;

namespace dorvel::widgets {
class CardGridView;
}

namespace dorvel::main_view {

// "Online" with a green dot for the online presence, "Offline" with a grey dot for every other.
QString statusText(Murmel::UserStateType state);

class ProfileView : public QWidget {
  Q_OBJECT
 public:
  explicit ProfileView(PageStores stores, QWidget* parent = nullptr);

  bool editing() const { return editing_; }
  bool loading() const { return load_.loading(); }
  bool loadOk() const { return !load_.failed(); }
  const std::vector<Game>& games() const { return load_.value(); }
  // Flips between the display and the editor, without loading.
  void onEdit();
  // Appends the published ones of `games`, in their order.
  void addGames(const std::vector<Game>& games);
  // "Reload" of the failure view.
  void reload();

 private:
  void load();
  static QCoro::Task<void> applyLoad(QPointer<ProfileView> self, QCoro::Task<std::optional<std::vector<Game>>> answer,
                                     engine::store::LoadTicket ticket);
  void buildChild();

  PageStores stores_;
  bool editing_ = false;
  engine::store::LoadState<std::vector<Game>> load_;  // the published games
  QVBoxLayout* column_;
  QPointer<QWidget> body_;
};

// The display: header, biography and the grid of published spaces under the pinned title.
class ProfileShowView : public QWidget {
  Q_OBJECT
 public:
  ProfileShowView(PageStores stores, std::function<void()> onEdit, const std::vector<Game>& games,
                  QWidget* parent = nullptr);

  bool ownProfile() const { return own_; }
  // How far the section title is pushed under the top edge, 0 to 36.
  double headerShrink() const { return headerShrink_; }
  QScrollArea* scrollArea() const { return scroll_; }
  // The grid of the published spaces.
  widgets::CardGridView* grid() const { return grid_; }
  // Moves the scroll position by a wheel's vertical delta.
  void scrollBy(int delta);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void updatePinnedTitle();

  User user_;
  bool own_;
  QScrollArea* scroll_;
  widgets::CardGridView* grid_ = nullptr;
  QWidget* sectionTitle_ = nullptr;
  QWidget* pinnedBar_ = nullptr;
  double headerShrink_ = 0;
};

// The presence dot and its label.
class StatusWidget : public QWidget {
  Q_OBJECT
 public:
  explicit StatusWidget(Murmel::UserStateType state, QWidget* parent = nullptr);
  void setState(Murmel::UserStateType state);
  QString text() const { return statusText(state_); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Murmel::UserStateType state_;
};

// The "Edit Profile" pill of the own profile.
class EditProfileButton : public widgets::HoverControl {
 public:
  explicit EditProfileButton(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The 120-px avatar of a user.
QWidget* makeInnerAvatar(const User& user, QWidget* parent = nullptr);

}  // namespace dorvel::main_view
