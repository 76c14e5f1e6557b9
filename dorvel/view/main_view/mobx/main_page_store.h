#pragma once

// The main window's navigation: which page is shown, with which arguments, and where "back" leads.
//
//   MainPageStore store(global, session);        // the application object's, over its GlobalStore
//   store.switchTo(PageEnum::play);              // a top-level page; the history is cleared
//   store.switchToPage({PageEnum::gameDetail, Murmel::UserStateTypeOnline, "g-1", "PUBLISHED", {}});
//   store.back();                                // the page below
//
// Pages are handed the application object's store (PageStores::mainPage) by the page table.
//
// `page` is observable; `pageData` and the back stack are plain and change in the same action as
// `page`, so a view that reads `page` is rebuilt whenever they change. Every write of an observable
// notifies, also when the value is unchanged. UI loop only.

#include "chromium/view/chromium_controller.h"
#include "dorvel/global/session/session_scope.h"
#include "dynamic_engine/runtime/stack.h"
#include "engine/store/store.h"
#include "korvan/src/application.pb.h"
#include "korvan/src/game.pb.h"
#include "korvan/src/gateway_messages.h"
#include "korvan/src/identity.pb.h"
#include "korvan/src/template.pb.h"
#include "murmel/src/model/relationship.pb.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dorvel {
class GlobalStore;
}  // namespace dorvel

namespace dorvel::main_view {

enum class PageEnum { mySpace, template_, play, profile, otherProfile, gameDetail, shareGame, space, tutorial };

// "PageEnum.mySpace", "PageEnum.template" and so on.
std::string toString(PageEnum page);

// A user record as a page holds it: shared, not copied. The own profile holds the signed-in user's
// record itself (GlobalStore::currentUserRecord), so that its saved edits show when it is read again;
// any other record is one of its own.
class PageUser {
 public:
  PageUser() : record_(std::make_shared<const User>()) {}
  PageUser(User user)
      : record_(std::make_shared<const User>(std::move(user))) {}  // NOLINT(google-explicit-constructor)
  // Null reads as the empty User.
  PageUser(std::shared_ptr<const User> record)  // NOLINT(google-explicit-constructor)
      : record_(record ? std::move(record) : std::make_shared<const User>()) {}

  const User& operator*() const { return *record_; }
  const User* operator->() const { return record_.get(); }

 private:
  std::shared_ptr<const User> record_;
};

// The arguments of the page shown; set once when made.
struct PageData {
  PageEnum page = PageEnum::mySpace;
  Murmel::UserStateType userState = Murmel::UserStateTypeOnline;
  std::string gameId;
  std::string gameStatus;
  PageUser user;

  // The default arguments of `page`: online, no game, no user.
  static PageData defaultOf(PageEnum page) { return PageData{page, Murmel::UserStateTypeOnline, {}, {}, User{}}; }

  bool operator==(const PageData& other) const;
};

using PageStack = dynamic_engine::runtime::Stack<PageData>;

class UserPresence;

// The outcome of changeUserInfo.
enum class ChangeUserInfoError {
  None,          // every requested change was made, or none was needed
  ToFrequently,  // the service refused the new username ("1032": changed too recently)
  Error,         // any other failure
};

// "ChangeUserInfoError.None" and so on.
std::string toString(ChangeUserInfoError error);

// One page of templates and how many the service has in all.
struct TemplatePage {
  std::vector<Template> values;
  double total = 0;
};

// What the game detail page shows: the space, its owner and the owner's presence.
struct GameDetail {
  User owner;
  Murmel::UserStateType ownerState = Murmel::UserStateTypeOnline;
  Game game;
};

class MainPageStore {
 public:
  // The actions read the signed-in user from `global` (and the account changes write it back);
  // `session` is the signed-in user's session scope. Both outlive the store.
  MainPageStore(GlobalStore& global, const SessionScope& session) : global_(global), session_(session) {}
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
  // The tutorial page's browser, while it is made: dialogs over it turn its input off and on.
  const std::optional<chromium::ChromiumController>& controller() const { return controller_.get(); }
  void setController(std::optional<chromium::ChromiumController> value) { controller_.set(std::move(value)); }

  // The signed-in session now. What a screen of the main window starts takes one and, after each
  // wait, goes on only while it is still the same session: nothing of it reaches the login screen
  // or the next user.
  SessionTicket sessionTicket() const { return session_.ticket(); }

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

  // --- Asynchronous actions, each named "_MainPageStore.<action>" ---
  //
  // Each makes its gateway calls on the process-wide client, bounded by korvan::gatewayCallBound()
  // (10 s), and answers failures as values, logged at level info: a changing action answers false,
  // a querying one nullopt (a transport error is "__network__error__", "__timeout__" or the
  // service's message). None shows anything; the calling screen does. Several run at once freely.

  // Spaces and publishing.

  // The spaces of a user (`userType` is the user's `type`), as the service orders them.
  QCoro::Task<std::optional<std::vector<Game>>> loadAllGames(std::string userId, std::string userType);
  // The versions of `selectedGame` (read when the action starts), oldest first.
  QCoro::Task<std::optional<std::vector<Game>>> loadSpaceState();
  // The first version of a space whose status is "DRAFT"; nullopt also when there is none.
  QCoro::Task<std::optional<Game>> getDraftGame(std::string gameId);
  // Creates an empty space from a template, named "<nickname, else username>'s <template name>";
  // answers the new space's id.
  QCoro::Task<std::optional<std::string>> createDraftGames(Template from);
  // Changing actions; the first five send their analytics event before the call, whatever the
  // outcome.
  QCoro::Task<bool> publishGame(std::string gameId);
  QCoro::Task<bool> grantAsset(std::vector<GameAssetItem> items);
  QCoro::Task<bool> backupToDraft(std::string gameId);
  QCoro::Task<bool> deleteDraftGame(std::string gameId);
  QCoro::Task<bool> deleteGame(std::string gameId);
  QCoro::Task<bool> deprecatePublishGame(std::string gameId);
  QCoro::Task<bool> saveDraftGameInfo(std::string gameId, std::string name, std::string description,
                                      std::vector<std::string> defaultUrls, std::vector<std::string> desktopUrls,
                                      std::vector<std::string> mobileUrls, int maxPlayers);
  // The asset items of a space that the signed-in user still has to be granted before publishing.
  QCoro::Task<std::optional<std::vector<GameAssetItem>>> fetchCheckoutGameAssetItems(Game game);
  // Gives the space a new share id and writes it into `game.guid` on success only. `game` must
  // outlive the task.
  QCoro::Task<bool> refreshGuid(Game& game);
  QCoro::Task<bool> batchDeleteEmptyGame(std::vector<std::string> gameIds);

  // Discovery, account, launching and feedback.

  // Templates by priority, from `start`.
  QCoro::Task<std::optional<TemplatePage>> getTemplates(int start, int count = 100);
  // Published spaces to play, from `start`; the service is asked for `count` - 1.
  QCoro::Task<std::optional<std::vector<Game>>> searchGames(int start, int count);
  // A space with its owner and the owner's presence. `status` "DRAFT" looks the draft up by its
  // UUID; any other status picks the version with that status. The presence query is bounded by
  // presenceQueryBound(); no answer in time counts as offline.
  QCoro::Task<std::optional<GameDetail>> getGameDetail(std::string gameId, std::string status);
  // True when the call reached the service (its reply is not read).
  QCoro::Task<bool> increaseGameViewCount(std::string gameId);
  // Changes what differs of the signed-in user's username, nickname and description; sends nothing
  // when nothing differs, and nothing more after a refused username.
  QCoro::Task<ChangeUserInfoError> changeUserInfo(std::string username, std::string nickname, std::string description);
  // Sends feedback ("BUG" or "SUGGESTION") with the addresses of uploaded screenshots; empty
  // addresses are left out.
  QCoro::Task<bool> feedback(std::string category, std::string message, std::vector<std::string> screenshots);
  // The desktop-version manifest for Linux, or none when the query failed (logged as
  // "Get version info failed: code=<code>").
  QCoro::Task<std::optional<korvan::Encoded<GetDesktopVersionReply>>> loadUpdatingInfo();
  // Starts the studio on a space (a new one from `templateId`, or the scene `sceneName`).
  // `studioRunning` is set before the start and stays set until the studio ends; answers false,
  // clearing it again, when it was already running or could not be started.
  QCoro::Task<bool> launchStudio(std::string gameId, std::string sceneName, std::string templateId);
  // Starts the game launcher on a space. `launcherRunning` is set before the start and stays set
  // until the launcher ends; answers false, clearing it again, when it was already running or could
  // not be started (no launcher token among the reasons).
  QCoro::Task<bool> launchLauncher(std::string gameId, bool isDraft);

  // The action that screenshot uploads run under ("_MainPageStore.uploadFiles").
  engine::store::AsyncAction& uploadFilesAction() { return uploadFiles_; }

  // Where getGameDetail learns presences; none (the start): the own presence is online and every
  // other user offline.
  void setUserPresence(std::shared_ptr<UserPresence> presence);
  // The signed-in user's own presence, a tracked read where the source is observable; online while
  // no source is set.
  Murmel::UserStateType ownPresence() const;

  // "page: …,\nselectedGame: …,\nstudioRunning: …,\nlauncherRunning: …,\npublishing: …,\ncontroller: …\n    "
  std::string toString() const;

 private:
  GlobalStore& global_;
  const SessionScope& session_;
  engine::store::Observable<PageEnum> page_{"_MainPageStore.page", PageEnum::mySpace};
  engine::store::Observable<Game> selectedGame_{"_MainPageStore.selectedGame"};
  engine::store::Observable<bool> studioRunning_{"_MainPageStore.studioRunning", false};
  engine::store::Observable<bool> launcherRunning_{"_MainPageStore.launcherRunning", false};
  engine::store::Observable<bool> publishing_{"_MainPageStore.publishing", false};
  engine::store::Observable<std::optional<chromium::ChromiumController>> controller_{"_MainPageStore.controller"};
  engine::store::ActionTask<bool> launchStudioBody(std::string gameId, std::string sceneName, std::string templateId);
  engine::store::ActionTask<bool> launchLauncherBody(std::string gameId, bool isDraft);

  engine::store::ActionController actions_{"_MainPageStore"};
  engine::store::AsyncAction loadAllGames_{"_MainPageStore.loadAllGames"};
  engine::store::AsyncAction getTemplates_{"_MainPageStore.getTemplates"};
  engine::store::AsyncAction loadSpaceState_{"_MainPageStore.loadSpaceState"};
  engine::store::AsyncAction getDraftGame_{"_MainPageStore.getDraftGame"};
  engine::store::AsyncAction createDraftGames_{"_MainPageStore.createDraftGames"};
  engine::store::AsyncAction publishGame_{"_MainPageStore.publishGame"};
  engine::store::AsyncAction grantAsset_{"_MainPageStore.grantAsset"};
  engine::store::AsyncAction backupToDraft_{"_MainPageStore.backupToDraft"};
  engine::store::AsyncAction deleteDraftGame_{"_MainPageStore.deleteDraftGame"};
  engine::store::AsyncAction deleteGame_{"_MainPageStore.deleteGame"};
  engine::store::AsyncAction deprecatePublishGame_{"_MainPageStore.deprecatePublishGame"};
  engine::store::AsyncAction loadUpdatingInfo_{"_MainPageStore.loadUpdatingInfo"};
  engine::store::AsyncAction uploadFiles_{"_MainPageStore.uploadFiles"};
  engine::store::AsyncAction saveDraftGameInfo_{"_MainPageStore.saveDraftGameInfo"};
  engine::store::AsyncAction fetchCheckoutGameAssetItems_{"_MainPageStore.fetchCheckoutGameAssetItems"};
  engine::store::AsyncAction refreshGuid_{"_MainPageStore.refreshGuid"};
  engine::store::AsyncAction launchStudio_{"_MainPageStore.launchStudio"};
  engine::store::AsyncAction launchLauncher_{"_MainPageStore.launchLauncher"};
  engine::store::AsyncAction searchGames_{"_MainPageStore.searchGames"};
  engine::store::AsyncAction changeUserInfo_{"_MainPageStore.changeUserInfo"};
  engine::store::AsyncAction getGameDetail_{"_MainPageStore.getGameDetail"};
  engine::store::AsyncAction increaseGameViewCount_{"_MainPageStore.increaseGameViewCount"};
  engine::store::AsyncAction batchDeleteEmptyGame_{"_MainPageStore.batchDeleteEmptyGame"};
  engine::store::AsyncAction feedback_{"_MainPageStore.feedback"};
  std::shared_ptr<UserPresence> presence_;
  // Watchers of started companions hold it weakly, so an end after the store is gone writes nothing.
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
  PageData pageData_ = PageData::defaultOf(PageEnum::mySpace);
  PageStack pageStack_;
};

// How long getGameDetail waits for another user's presence: 10 s, or VELLIX_PRESENCE_TIMEOUT_MS.
std::chrono::milliseconds presenceQueryBound();

}  // namespace dorvel::main_view
