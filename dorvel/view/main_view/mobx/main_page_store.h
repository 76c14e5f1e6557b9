#pragma once

// The main window's navigation: which page is shown, with which arguments, and where "back" leads.
//
//   mainPageStore().switchTo(PageEnum::play);           // a top-level page; the history is cleared
//   mainPageStore().switchToPage({PageEnum::gameDetail, Murmel::UserStateTypeOnline, "g-1", "PUBLISHED", {}});
//   mainPageStore().back();                              // the page below
//
// `page` is observable; `pageData` and the back stack are plain and change in the same action as
// `page`, so a view that reads `page` is rebuilt whenever they change. Every write of an observable
// notifies, also when the value is unchanged. UI loop only.

#include "dynamic_engine/runtime/stack.h"
#include "engine/store/store.h"
#include "korvan/src/application.pb.h"
#include "korvan/src/game.pb.h"
#include "korvan/src/identity.pb.h"
#include "murmel/src/model/relationship.pb.h"

#include <QCoro/QCoroTask>

#include <optional>
#include <string>

namespace dorvel::main_view {

enum class PageEnum { mySpace, template_, play, profile, otherProfile, gameDetail, shareGame, space, tutorial };

// "PageEnum.mySpace", "PageEnum.template" and so on.
std::string toString(PageEnum page);

// The arguments of the page shown; set once when made.
struct PageData {
  PageEnum page = PageEnum::mySpace;
  Murmel::UserStateType userState = Murmel::UserStateTypeOnline;
  std::string gameId;
  std::string gameStatus;
  User user;

  // The default arguments of `page`: online, no game, no user.
  static PageData defaultOf(PageEnum page) { return PageData{page, Murmel::UserStateTypeOnline, {}, {}, User{}}; }

  bool operator==(const PageData& other) const;
};

using PageStack = dynamic_engine::runtime::Stack<PageData>;

class MainPageStore {
 public:
  MainPageStore() = default;
  MainPageStore(const MainPageStore&) = delete;
  MainPageStore& operator=(const MainPageStore&) = delete;

  PageEnum page() const { return page_.get(); }
  void setPage(PageEnum value) { page_.set(value); }
  const Game& selectedGame() const { return selectedGame_.get(); }
  void setSelectedGame(Game value) { selectedGame_.set(std::move(value)); }
  bool studioRunning() const { return studioRunning_.get(); }
  void setStudioRunning(bool value) { studioRunning_.set(value); }
  bool launcherRunning() const { return launcherRunning_.get(); }
  void setLauncherRunning(bool value) { launcherRunning_.set(value); }
  bool publishing() const { return publishing_.get(); }
  void setPublishing(bool value) { publishing_.set(value); }

  // Not observable: read together with `page`.
  const PageData& pageData() const { return pageData_; }
  const PageStack& pageStack() const { return pageStack_; }

  // Shows a top-level page with its default arguments and clears the history
  // ("_MainPageStore.switchTo").
  void switchTo(PageEnum page);
  // Shows a page on top of the current one, which is pushed ("_MainPageStore.switchToPage").
  void switchToPage(PageData data);
  // Returns to the page below ("_MainPageStore.back"). On an empty history this is a programming
  // error: std::out_of_range, and nothing changes.
  void back();

  // The desktop-version manifest for Linux, or none when the query failed (logged as
  // "Get version info failed: code=<code>"). "_MainPageStore.loadUpdatingInfo".
  QCoro::Task<std::optional<GetDesktopVersionReply>> loadUpdatingInfo();

  // "page: …,\nselectedGame: …,\nstudioRunning: …,\nlauncherRunning: …,\npublishing: …\n    "
  std::string toString() const;

 private:
  engine::store::Observable<PageEnum> page_{"_MainPageStore.page", PageEnum::mySpace};
  engine::store::Observable<Game> selectedGame_{"_MainPageStore.selectedGame"};
  engine::store::Observable<bool> studioRunning_{"_MainPageStore.studioRunning", false};
  engine::store::Observable<bool> launcherRunning_{"_MainPageStore.launcherRunning", false};
  engine::store::Observable<bool> publishing_{"_MainPageStore.publishing", false};
  engine::store::AsyncAction loadUpdatingInfo_{"_MainPageStore.loadUpdatingInfo"};
  engine::store::ActionController actions_{"_MainPageStore"};
  PageData pageData_ = PageData::defaultOf(PageEnum::mySpace);
  PageStack pageStack_;
};

// The process-wide store, made on first use and kept for the life of the process (a logout resets
// its page through switchTo, not by rebuilding it).
MainPageStore& mainPageStore();

}  // namespace dorvel::main_view
