#pragma once

// The space page: the header of `MainPageStore::selectedGame` (picture, name, id, creation time,
// the info edit and a "Delete Space" menu) and, under "SPACE STATE", one card for each of the
// space's first two versions; an empty space invites the user to choose a template instead. A
// studio save of this empty space reloads the versions. Only the answer of the latest load is
// applied, and an answer arriving after the page is gone touches nothing. A new window width moves
// and sizes the parts in place; the cards, and the actions running on them, stay.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "dorvel/view/main_view/mobx/page_stores.h"
#include "dorvel/view/main_view/space_view/space_dialog_support.h"
#include "engine/store/event_stream.h"
#include "engine/store/load_state.h"
#include "korvan/src/template.pb.h"

namespace dorvel::main_view {

class SpaceStateCard;

// Header width for a window `windowWidth` wide: 820 at 1160, growing with the window up to 1580.
double spaceHeaderWidth(int windowWidth);
// The inset of the version list: the header's left edge less 16.
double spaceListInset(int windowWidth);
// A space whose versions are none, or whose first version is a draft without scenes.
bool isEmptySpace(const std::vector<GameRecord>& versions);

// The SPACE STATE list: at most two cards.
class SpaceStateListView : public QWidget {
  Q_OBJECT
 public:
  SpaceStateListView(PageStores stores, double cardWidth, double leftInset, const std::vector<GameRecord>& versions,
                     std::function<void()> onRefresh, std::function<void()> onChanged, QWidget* parent = nullptr);
  std::vector<SpaceStateCard*> cards() const { return cards_; }
  // Places the title and the cards for a new window width; the cards stay.
  void layOut(double cardWidth, double leftInset);

 private:
  QWidget* title_ = nullptr;
  std::vector<QLayout*> rows_;
  std::vector<SpaceStateCard*> cards_;
};

// The template prompt of an empty space.
class EmptyStateView : public QWidget {
  Q_OBJECT
 public:
  EmptyStateView(const GlobalStore& global, MainPageStore& store, double leftInset, const Game& game,
                 QWidget* parent = nullptr);
  void layOut(double leftInset);

 private:
  void chooseTemplate();
  // What choosing a template does: a moment for the chooser to close, the window minimised, the
  // studio started on this space without waiting; true so the chooser shows no failure.
  static QCoro::Task<bool> startStudio(MainPageStore& store, std::string gameId, QPointer<QWidget> window,
                                       Template chosen);
  const GlobalStore& global_;
  MainPageStore& store_;
  QWidget* title_ = nullptr;
  std::string gameId_;
};

class SpaceView : public QWidget {
  Q_OBJECT
 public:
  enum class Body { loading, failed, empty, list };

  explicit SpaceView(PageStores stores, QWidget* parent = nullptr);
  ~SpaceView() override;

  Body body() const { return body_; }
  bool isLoading() const { return load_.loading(); }
  bool loadSuccess() const { return load_.succeeded(); }
  const std::vector<GameRecord>& versions() const { return load_.value(); }
  SpaceStateListView* list() const;
  // The "Delete Space" menu while it is open.
  QWidget* menu() const { return menu_; }
  QWidget* header() const { return header_; }
  double headerWidth() const;

  // Shows the loading display and loads again; ends once the answer is applied (or overtaken).
  QCoro::Task<> reload();
  // Toggles the "Delete Space" menu, as a click on the three dots does. The open menu holds the
  // focus and goes when it leaves: a click elsewhere on the page, a dialog, another window.
  void toggleMenu();
  // Presses "Delete Space" in the open menu.
  void pressDeleteSpace();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  static QCoro::Task<> load(QPointer<SpaceView> self, bool firstLoad, bool showLoading);
  // The studio-save reload: no loading display.
  static QCoro::Task<> reloadSaved(QPointer<SpaceView> self);
  static QCoro::Task<> deleteSpace(MainPageStore& store, QPointer<SpaceView> self, std::string gameId);
  // Takes the applied answer into the page.
  void showLoaded(bool firstLoad);
  void onStudioSave(const std::string& gameId);
  // Made once; the records and the window's width are shown in place.
  void buildHeader();
  // The selected game's picture, name, id and time; the corner box as the versions have it.
  void showRecords();
  // Places the header and the body for the window's width.
  void layOut();
  // Made anew when the load state or the versions change.
  void buildBody();
  // Draws the page again with the records it holds: the header and the cards it has.
  void redraw();
  void closeMenu();
  int layoutWidth() const;

  PageStores stores_;
  engine::store::LoadState<std::vector<GameRecord>> load_;  // the versions
  Body body_ = Body::loading;
  QWidget* headerRow_ = nullptr;
  QWidget* back_ = nullptr;
  QWidget* header_ = nullptr;
  struct HeaderParts;
  std::unique_ptr<HeaderParts> parts_;
  QWidget* bodyHost_ = nullptr;
  QPointer<QWidget> child_;
  QPointer<QWidget> menu_;
  QMetaObject::Connection menuFocus_;  // closes the menu when the focus leaves the three dots
  QWidget* ellipse_ = nullptr;
  int laidOutForWidth_ = -1;
  engine::store::EventSubscription studioSaves_;
};

}  // namespace dorvel::main_view
