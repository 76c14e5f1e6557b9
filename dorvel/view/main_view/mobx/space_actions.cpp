// The main store's actions on spaces and their versions: list, create, edit, publish, withdraw,
// back up and delete.

#include "dorvel/view/main_view/mobx/gateway_action.h"
#include "dorvel/view/main_view/mobx/main_page_store.h"
#include "korvan/src/gateway.pb.h"

#include <algorithm>

namespace dorvel::main_view {

using engine::store::ActionTask;
using namespace detail;

namespace {

// Compares whole seconds first and nanoseconds only on a tie, so 5 s 900 ns comes before 6 s 0 ns.
// Equal times are not earlier either way, which keeps it a valid strict order for sorting.
bool earlier(const google::protobuf::Timestamp& a, const google::protobuf::Timestamp& b) {
  return std::pair(a.seconds(), a.nanos()) < std::pair(b.seconds(), b.nanos());
}

// Copies the games out, so the list stays usable after the reply they came in is gone.
std::vector<Game> gamesOf(const google::protobuf::RepeatedPtrField<Game>& values) {
  return {values.begin(), values.end()};
}

// One changing call: the optional analytics event first, then the bounded call, judged by its flag.
template <typename MakeCall>
ActionTask<bool> change(const GlobalStore& global, std::string eventName, std::string logText, MakeCall makeCall) {
  // Sent before the call and whatever its outcome, so the event counts attempts, failed ones
  // included. An empty name means no event.
  if (!eventName.empty()) sendUserEvent(global, std::move(eventName));
  // makeCall is a by-value parameter and so lives in the coroutine's frame: the request it
  // captured stays alive while the reply is awaited.
  const auto reply = co_await bounded(makeCall(*korvan::backendClient()));
  co_return accepted(logText, reply);
}

// The strings come by value because the coroutine may outlive the caller's copies. The result
// separates a failed call (nullopt) from a user without games (an empty list).
ActionTask<std::optional<std::vector<Game>>> loadAllGamesBody(std::string userId, std::string userType) {
  GetGamesArgs args;
  args.set_userid(std::move(userId));
  args.set_type(std::move(userType));
  const auto reply = co_await bounded(korvan::backendClient()->getGames(std::move(args)));
  // The value is read only past this check; with an error set there is no reply to take games
  // from.
  if (reply.error) {
    logTransportError("get game failed: code=", *reply.error);
    co_return std::nullopt;
  }
  co_return gamesOf(reply.value->values());
}

// Asks by the selected space's id and gives the games of the reply oldest first. The store is held
// by reference, so it must outlive the task; the selection is read before the wait, so a later
// change of it does not affect the request already built.
ActionTask<std::optional<std::vector<Game>>> loadSpaceStateBody(const MainPageStore& store) {
  GetGameByIdArgs args;
  args.set_gameid(store.selectedGame().id());
  const auto reply = co_await bounded(korvan::backendClient()->getGameById(std::move(args)));
  // The order of the tests matters: the success flag is looked at only when the call itself
  // brought a reply.
  if (reply.error || !reply.value->success()) co_return std::nullopt;
  std::vector<Game> versions = gamesOf(reply.value->values());
  // Stable, so versions with the same creation time keep the order in which the reply listed them.
  std::stable_sort(versions.begin(), versions.end(),
                   [](const Game& a, const Game& b) { return earlier(a.createdtime(), b.createdtime()); });
  co_return versions;
}

// Makes the same request as loadSpaceStateBody but picks out one version, the first whose status
// is exactly "DRAFT". A failed call, a refusal and a space without a draft all give nullopt, so
// callers cannot tell them apart.
ActionTask<std::optional<Game>> getDraftGameBody(std::string gameId) {
  GetGameByIdArgs args;
  args.set_gameid(std::move(gameId));
  const auto reply = co_await bounded(korvan::backendClient()->getGameById(std::move(args)));
  if (reply.error || !reply.value->success()) co_return std::nullopt;
  const auto& values = reply.value->values();
  const auto draft =
      std::find_if(values.begin(), values.end(), [](const Game& game) { return game.status() == "DRAFT"; });
  // Needed before the dereference below: end() points at no game.
  if (draft == values.end()) co_return std::nullopt;
  co_return *draft;
}

// Starts a draft in the template's category and returns the new game's id, with nullopt for
// failure or refusal.
ActionTask<std::optional<std::string>> createDraftGamesBody(const GlobalStore& global, Template from) {
  const User& user = global.currentUser();
  CreateDraftGameArgs args;
  // The nickname wins and the username stands in when it is empty: no nickname, username "sky7"
  // and template "Arena" give "sky7's Arena". The user reference is used only here, before the
  // wait, so a change of user during the call cannot reach the name.
  args.set_name((user.nickname().empty() ? user.username() : user.nickname()) + "'s " + from.name());
  args.set_categoryid(from.categoryid());
  const auto reply = co_await bounded(korvan::backendClient()->createDraftGame(std::move(args)));
  if (!accepted("create draft game failed: code=", reply)) co_return std::nullopt;
  co_return reply.value->gameid();
}

// Asks for the game's items as seen for the current user. Failure of either kind is logged and
// gives nullopt, while an empty vector means the call succeeded with no items.
ActionTask<std::optional<std::vector<GameAssetItem>>> fetchCheckoutGameAssetItemsBody(const GlobalStore& global,
                                                                                      Game game) {
  GetGameItemsArgs args;
  args.set_gameid(game.id());
  args.set_userid(global.currentUser().id());
  const auto reply = co_await bounded(korvan::backendClient()->getGameItems(std::move(args)));
  if (reply.error) {
    logTransportError("Get game items failed: code=", *reply.error);
    co_return std::nullopt;
  }
  // A refusal arrives as an ordinary reply with its flag unset, so it is logged from the reply's
  // own fields instead of a transport error.
  if (!reply.value->success()) {
    log("fetch game items failed: code=" + refusalFields(*reply.value));
    co_return std::nullopt;
  }
  co_return std::vector<GameAssetItem>(reply.value->items().begin(), reply.value->items().end());
}

// Writes the new guid straight into the caller's game after the wait. The caller must keep that
// object alive and in place until the task ends, for instance not as an element of a vector that
// may grow meanwhile.
ActionTask<bool> refreshGuidBody(Game& game) {
  RefreshGuidArgs args;
  args.set_gameid(game.id());
  const auto reply = co_await bounded(korvan::backendClient()->refreshGuid(std::move(args)));
  // Leaves before the assignment, so a failed refresh keeps the old guid.
  if (!accepted("Refresh guid failed: code=", reply)) co_return false;
  game.set_guid(reply.value->guid());
  co_return true;
}

}  // namespace

QCoro::Task<std::optional<std::vector<Game>>> MainPageStore::loadAllGames(std::string userId, std::string userType) {
  return loadAllGames_.run(loadAllGamesBody(std::move(userId), std::move(userType)));
}

// Takes no id: the space is the one selected in this store.
QCoro::Task<std::optional<std::vector<Game>>> MainPageStore::loadSpaceState() {
  return loadSpaceState_.run(loadSpaceStateBody(*this));
}

QCoro::Task<std::optional<Game>> MainPageStore::getDraftGame(std::string gameId) {
  return getDraftGame_.run(getDraftGameBody(std::move(gameId)));
}

QCoro::Task<std::optional<std::string>> MainPageStore::createDraftGames(Template from) {
  return createDraftGames_.run(createDraftGamesBody(global_, std::move(from)));
}

// The request is built here, before the action runs, and captured by copy, so the lambda does not
// depend on this function's locals. The other changing actions that go through change() do the
// same.
QCoro::Task<bool> MainPageStore::publishGame(std::string gameId) {
  PublishDraftGameArgs args;
  args.set_gameid(std::move(gameId));
  return publishGame_.run(change(global_, "publish_space_version",
                                 "publish draft game failed: code=", [args](const korvan::GatewayClient& client) {
                                   return client.publishDraftGame(args);
                                 }));
}

// Sends only the items' ids, in the given order, together with the current user's id as read at
// the moment of the call. The empty event name means no analytics event.
QCoro::Task<bool> MainPageStore::grantAsset(std::vector<GameAssetItem> items) {
  GrantGameAssetsArgs args;
  for (const GameAssetItem& item : items) args.add_itemid(item.id());
  args.set_userid(global_.currentUser().id());
  return grantAsset_.run(change(global_, "", "Grant game asset failed: code=",
                                [args](const korvan::GatewayClient& client) { return client.grantGameAssets(args); }));
}

QCoro::Task<bool> MainPageStore::backupToDraft(std::string gameId) {
  BackupToDraftGameArgs args;
  args.set_gameid(std::move(gameId));
  return backupToDraft_.run(change(global_, "backup_space_to_draft",
                                   "backup to draft game failed: code=", [args](const korvan::GatewayClient& client) {
                                     return client.backupToDraftGame(args);
                                   }));
}

// Deletes one version; its event differs from the one deleteGame sends for a whole space, which
// keeps the two apart in the analytics.
QCoro::Task<bool> MainPageStore::deleteDraftGame(std::string gameId) {
  DeleteDraftGameArgs args;
  args.set_id(std::move(gameId));
  return deleteDraftGame_.run(change(global_, "delete_space_version",
                                     "delete draft game failed: code=", [args](const korvan::GatewayClient& client) {
                                       return client.deleteDraftGame(args);
                                     }));
}

// This request, like the one for deleting a draft, carries the game's id in its id field, where
// publishing and withdrawing use gameid.
QCoro::Task<bool> MainPageStore::deleteGame(std::string gameId) {
  DeleteGameArgs args;
  args.set_id(std::move(gameId));
  return deleteGame_.run(change(global_, "delete_space", "delete game failed: code=",
                                [args](const korvan::GatewayClient& client) { return client.deleteGame(args); }));
}

QCoro::Task<bool> MainPageStore::deprecatePublishGame(std::string gameId) {
  DeprecatePublishGameArgs args;
  args.set_gameid(std::move(gameId));
  return deprecatePublishGame_.run(change(global_, "remove_space_version",
                                          "deprecate game failed: code=", [args](const korvan::GatewayClient& client) {
                                            return client.deprecatePublishGame(args);
                                          }));
}

// Sends all the fields together. Nothing marks one as unchanged, so an empty list or text goes out
// as just that.
QCoro::Task<bool> MainPageStore::saveDraftGameInfo(std::string gameId, std::string name, std::string description,
                                                   std::vector<std::string> defaultUrls,
                                                   std::vector<std::string> desktopUrls,
                                                   std::vector<std::string> mobileUrls, int maxPlayers) {
  UpdateGameInfoArgs args;
  args.set_id(std::move(gameId));
  args.set_name(std::move(name));
  args.set_description(std::move(description));
  // Assign replaces the field's whole content, so the request holds exactly the given urls in
  // their order.
  args.mutable_defaulturl()->Assign(defaultUrls.begin(), defaultUrls.end());
  args.mutable_desktopurl()->Assign(desktopUrls.begin(), desktopUrls.end());
  args.mutable_mobileurl()->Assign(mobileUrls.begin(), mobileUrls.end());
  args.set_maxplayer(maxPlayers);
  return saveDraftGameInfo_.run(
      change(global_, "", "change game failed: code=", [args](const korvan::GatewayClient& client) {
        return client.updateGameInfo(args);
      }));
}

QCoro::Task<std::optional<std::vector<GameAssetItem>>> MainPageStore::fetchCheckoutGameAssetItems(Game game) {
  return fetchCheckoutGameAssetItems_.run(fetchCheckoutGameAssetItemsBody(global_, std::move(game)));
}

// The reference is passed through to the body, so the lifetime rule for the game holds for callers
// of this method too.
QCoro::Task<bool> MainPageStore::refreshGuid(Game& game) { return refreshGuid_.run(refreshGuidBody(game)); }

// One request for all the ids and one flag for the answer: on false the caller does not learn
// which of the spaces were at fault, so it has to treat the batch as a whole.
QCoro::Task<bool> MainPageStore::batchDeleteEmptyGame(std::vector<std::string> gameIds) {
  BatchDeleteGameArgs args;
  args.mutable_gameids()->Assign(gameIds.begin(), gameIds.end());
  return batchDeleteEmptyGame_.run(
      change(global_, "", "batch delete game failed: code=", [args](const korvan::GatewayClient& client) {
        return client.batchDeleteGame(args);
      }));
}

}  // namespace dorvel::main_view
