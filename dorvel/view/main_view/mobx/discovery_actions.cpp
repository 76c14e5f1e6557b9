// The main store's actions for discovery, the account, feedback, the desktop version and the two
// companion programs.

#include "dorvel/companions/companions.h"
#include "dorvel/utils/configuration.h"
#include "dorvel/utils/package_info.h"
#include "dorvel/utils/settings.h"
#include "dorvel/view/main_view/mobx/gateway_action.h"
#include "dorvel/view/main_view/mobx/main_page_store.h"
#include "dorvel/view/main_view/mobx/user_presence.h"
#include "engine/async/completer.h"
#include "korvan/src/gateway.pb.h"

#include <QTimer>
#include <QUuid>

#include <algorithm>

namespace dorvel::main_view {

using engine::store::ActionTask;
using namespace detail;

namespace {

// The error text with which the service refuses a username changed too recently.
constexpr char kUsernameChangedTooRecently[] = "1032";

// Takes the owner from the signed-in user's own record, which spares the getProfile call. Without
// a presence source the own state counts as online, the same default as in ownPresence().
std::optional<GameDetail> detailOfOwnGame(const GlobalStore& global, const UserPresence* presence, Game game) {
  return GameDetail{global.currentUser(), presence ? presence->ownState() : Murmel::UserStateTypeOnline,
                    std::move(game)};
}

// Another user's presence, or offline when the chat store gives none within the bound.
QCoro::Task<Murmel::UserStateType> otherUserStateWithin(std::shared_ptr<UserPresence> presence, std::string userId) {
  // With no source there is nothing to wait for, so the answer comes at once and no timer is
  // started.
  if (!presence) co_return Murmel::UserStateTypeOffLine;
  // The timer and the query race to complete this. With a bound of 10 s, a query that answers
  // after 3 s decides the state; one that needs 12 s is too late, and the timer's empty value has
  // already been used.
  engine::async::Completer<std::optional<Murmel::UserStateType>> first;
  // Typed: a bare std::nullopt would complete the outer optional of the state as unset.
  QTimer::singleShot(presenceQueryBound(), [first] { first.complete(std::optional<Murmel::UserStateType>()); });
  // Runs on after a time-out; it holds the presence source and what it completes.
  [](std::shared_ptr<UserPresence> presence, std::string userId,
     engine::async::Completer<std::optional<Murmel::UserStateType>> first) -> QCoro::Task<> {
    // All that this coroutine needs comes in as parameters, which live in its own frame. Captures
    // would belong to the temporary lambda object and be gone when the coroutine resumes after
    // this wait.
    first.complete(co_await presence->otherUserState(std::move(userId)));
  }(presence, std::move(userId), first);
  const std::optional<Murmel::UserStateType> state = co_await first.future();
  // Empty has two causes, a time-out or a source that knows no state, and both read as offline.
  co_return state.value_or(Murmel::UserStateTypeOffLine);
}

// The version of a published space with `status`: from searchGameById when it answers, otherwise
// from all versions. nullopt, without a log, when there is none.
QCoro::Task<std::optional<Game>> findPublishedGame(std::string gameId, std::string status) {
  // The id is copied here and moved only into the second request, because the fallback below still
  // needs it.
  SearchGameByIdArgs searchArgs;
  searchArgs.set_gameid(gameId);
  const auto found = co_await bounded(korvan::backendClient()->searchGameById(std::move(searchArgs)));
  if (!found.error && found.value->success()) {
    // A successful search is final: if it finds the space with another status than the one asked
    // for, the answer is nullopt and the versions are not queried.
    if (found.value->game().status() != status) co_return std::nullopt;
    co_return found.value->game();
  }
  // Reached when the search failed in transport or was refused. This call has a bound of its own,
  // so the whole lookup can take up to twice korvan::gatewayCallBound().
  GetGameByIdArgs versionsArgs;
  versionsArgs.set_gameid(std::move(gameId));
  const auto versions = co_await bounded(korvan::backendClient()->getGameById(std::move(versionsArgs)));
  if (versions.error || !versions.value->success()) co_return std::nullopt;
  const auto& values = versions.value->values();
  // If several versions carry the status, the first in the service's order is taken.
  const auto match =
      std::find_if(values.begin(), values.end(), [&](const Game& game) { return game.status() == status; });
  if (match == values.end()) co_return std::nullopt;
  co_return *match;
}

// Unlike findPublishedGame, this logs why it found nothing: the transport error's text when no
// reply came, otherwise the refusal's own fields.
QCoro::Task<std::optional<Game>> findDraftGame(std::string uuid) {
  GetGameByUuidArgs args;
  args.set_uuid(std::move(uuid));
  const auto reply = co_await bounded(korvan::backendClient()->getGameByUuid(std::move(args)));
  if (reply.error) {
    logTransportError("get game failed: errorCode=", *reply.error);
    co_return std::nullopt;
  }
  if (!reply.value->success()) {
    log("get game failed: code=" + refusalFields(*reply.value));
    co_return std::nullopt;
  }
  co_return reply.value->value();
}

// Works in three steps: the space, its owner, the owner's presence. A failure in the first two
// makes the whole answer nullopt, while a missing presence only turns the state to offline. The
// presence source is held by shared_ptr, so replacing it in the store during a wait does not
// destroy the one in use here.
ActionTask<std::optional<GameDetail>> getGameDetailBody(const GlobalStore& global,
                                                        std::shared_ptr<UserPresence> presence, std::string gameId,
                                                        std::string status) {
  std::optional<Game> game;
  if (status == "DRAFT") {
    game = co_await findDraftGame(std::move(gameId));
  } else {
    game = co_await findPublishedGame(std::move(gameId), status);
  }
  // Nothing is logged here, since the two finders have already settled what to log.
  if (!game) co_return std::nullopt;
  // The current user is read after the wait, so the space is compared with whoever is signed in
  // now. The raw presence pointer is enough because detailOfOwnGame does not suspend.
  if (game->ownerid() == global.currentUser().id()) co_return detailOfOwnGame(global, presence.get(), std::move(*game));

  GetProfileArgs args;
  args.set_id(game->ownerid());
  args.set_type(game->ownertype());
  const auto profile = co_await bounded(korvan::backendClient()->getProfile(std::move(args)));
  if (profile.error || !profile.value->success()) {
    // The code is the transport error's text if there is one, otherwise the code of the reply; the
    // reply is read only once an error is ruled out.
    log("get user failed: code=" +
        escapeForLog(profile.error ? *profile.error : profile.value->code(), kLoggedServiceText) +
        ", userId:" + escapeForLog(game->ownerid(), kLoggedServiceText) +
        ", ownerType: " + escapeForLog(game->ownertype(), kLoggedServiceText));
    co_return std::nullopt;
  }
  // Presence is asked only for owners of type "USER"; an owner of another type keeps this online
  // value.
  Murmel::UserStateType ownerState = Murmel::UserStateTypeOnline;
  if (game->ownertype() == "USER") ownerState = co_await otherUserStateWithin(std::move(presence), game->ownerid());
  co_return GameDetail{profile.value->user(), ownerState, std::move(*game)};
}

ActionTask<std::optional<TemplatePage>> getTemplatesBody(int start, int count) {
  GetTemplateArgs args;
  // Together with asc = false this sorts descending, so the highest priority comes first.
  args.set_orderby(priority);
  args.set_asc(false);
  args.set_start(start);
  args.set_count(count);
  const auto reply = co_await bounded(korvan::backendClient()->getTemplates(std::move(args)));
  if (reply.error) {
    logTransportError("get template failed: code=", *reply.error);
    co_return std::nullopt;
  }
  // A page without templates is still a value, with empty `values`; nullopt is left for a failed
  // call.
  co_return TemplatePage{{reply.value->values().begin(), reply.value->values().end()}, reply.value->total()};
}

// A count of 20 is sent as 19, which the service's extra game brings back to 20. Counts of 1 and 0
// are both sent as 0, never as a negative number.
ActionTask<std::optional<std::vector<Game>>> searchGamesBody(int start, int count) {
  ExploreGamesArgs args;
  args.set_start(start);
  // The service answers one game more than it is asked for.
  args.set_count(std::max(count - 1, 0));
  const auto reply = co_await bounded(korvan::backendClient()->exploreGames(std::move(args)));
  if (reply.error) {
    logTransportError("get game failed: code=", *reply.error);
    co_return std::nullopt;
  }
  co_return std::vector<Game>(reply.value->values().begin(), reply.value->values().end());
}

ActionTask<bool> increaseGameViewCountBody(std::string gameId) {
  IncreaseGameViewCountArgs args;
  args.set_gameid(std::move(gameId));
  const auto reply = co_await bounded(korvan::backendClient()->increaseGameViewCount(std::move(args)));
  if (reply.error) {
    logTransportError("get game failed: code=", *reply.error);
    co_return false;
  }
  co_return true;
}

// Writes a change into the signed-in user's record, unless another user signed in meanwhile.
template <typename Change>
void changeCurrentUser(GlobalStore& global, const std::string& userId, Change change) {
  // `userId` was noted before the gateway call and the current id is read after it. If a reply for
  // one user arrives when another has signed in, the change is dropped instead of landing in the
  // wrong record.
  if (global.currentUser().id() != userId) return;
  global.editCurrentUser(change);
}

// Makes up to two calls, the username first. Each change is written into the user record right
// after its own call, so when the second call fails the new username stays and the answer is still
// Error.
ActionTask<ChangeUserInfoError> changeUserInfoBody(GlobalStore& global, std::string username, std::string nickname,
                                                   std::string description) {
  // A copy, because the record can change during the waits; the comparisons and the id below must
  // all refer to the state at the start.
  const User before = global.currentUser();
  if (before.username() != username) {
    ChangeUsernameArgs args;
    args.set_userid(before.id());
    args.set_username(username);
    const auto reply = co_await bounded(korvan::backendClient()->changeUsername(std::move(args)));
    if (reply.error) {
      logTransportError("change username failed: code=", *reply.error);
      // Either way the action ends here, before nickname and description are sent. Only the exact
      // text "1032" is told apart from other errors.
      co_return *reply.error == kUsernameChangedTooRecently ? ChangeUserInfoError::ToFrequently
                                                            : ChangeUserInfoError::Error;
    }
    changeCurrentUser(global, before.id(), [&](User& user) { user.set_username(username); });
  }
  // Also the normal end when only the username changed: the second call is then left out.
  if (before.nickname() == nickname && before.description() == description) co_return ChangeUserInfoError::None;

  // Both fields are sent even if only one differs, so a new description travels with the unchanged
  // nickname.
  ChangeUserInfoArgs args;
  args.set_nickname(nickname);
  args.set_description(description);
  const auto reply = co_await bounded(korvan::backendClient()->changeUserInfo(std::move(args)));
  if (reply.error) {
    logTransportError("change changeUserInfo failed: code=", *reply.error);
    co_return ChangeUserInfoError::Error;
  }
  changeCurrentUser(global, before.id(), [&](User& user) {
    user.set_nickname(nickname);
    user.set_description(description);
  });
  co_return ChangeUserInfoError::None;
}

ActionTask<bool> feedbackBody(const GlobalStore& global, std::string category, std::string message,
                              std::vector<std::string> screenshots) {
  FeedbackArgs args;
  args.set_category(std::move(category));
  args.set_email(global.currentUser().email());
  args.set_message(std::move(message));
  args.set_version(packageInfo().version + "." + packageInfo().buildNumber);
  args.set_type("DESKTOP");
  // A screenshot whose upload failed leaves an empty address; the service gets only real ones.
  for (std::string& url : screenshots) {
    if (!url.empty()) args.add_screenshots(std::move(url));
  }
  const auto reply = co_await bounded(korvan::backendClient()->feedback(std::move(args)));
  // Answers false for a transport error as well as for a reply without its success flag, and logs
  // either under this text.
  co_return accepted("feedback failed: code=", reply);
}

ActionTask<std::optional<korvan::Encoded<GetDesktopVersionReply>>> loadUpdatingInfoBody() {
  GetDesktopVersionArgs args;
  args.set_platform(GetDesktopVersionArgs::kLinux);
  // Deliberately not const, unlike the replies of the other actions: moving from a const reply
  // below would silently copy it.
  auto reply = co_await bounded(korvan::backendClient()->getDesktopVersionEncoded(std::move(args)));
  if (reply.error) {
    logTransportError("Get version info failed: code=", *reply.error);
    co_return std::nullopt;
  }
  // Moved: the manifest of a large install takes MiBs.
  co_return std::move(*reply.value);
}

// Clears a running flag when the companion program ends, if the store is still there.
QCoro::Task<> clearWhenEnded(std::shared_ptr<CompanionProcess> process, std::weak_ptr<const bool> storeAlive,
                             std::function<void()> clear) {
  // The coroutine's frame holds the process object until the program ends, so the starter need not
  // keep it.
  co_await process->done();
  // `clear` captures the store as a plain pointer, so it may run only while the store's token
  // exists. Store and watcher share the UI loop, so the store cannot go away between this check
  // and the call.
  if (storeAlive.lock()) clear();
}

}  // namespace

// The logic is in the body; running it under getTemplates_ gives it that action's name. The other
// public actions below follow the same pattern.
QCoro::Task<std::optional<TemplatePage>> MainPageStore::getTemplates(int start, int count) {
  return getTemplates_.run(getTemplatesBody(start, count));
}

QCoro::Task<std::optional<std::vector<Game>>> MainPageStore::searchGames(int start, int count) {
  return searchGames_.run(searchGamesBody(start, count));
}

QCoro::Task<std::optional<GameDetail>> MainPageStore::getGameDetail(std::string gameId, std::string status) {
  // The body gets its own reference to the presence source, so a later setUserPresence affects
  // only lookups started after it.
  return getGameDetail_.run(getGameDetailBody(global_, presence_, std::move(gameId), std::move(status)));
}

QCoro::Task<bool> MainPageStore::increaseGameViewCount(std::string gameId) {
  return increaseGameViewCount_.run(increaseGameViewCountBody(std::move(gameId)));
}

QCoro::Task<ChangeUserInfoError> MainPageStore::changeUserInfo(std::string username, std::string nickname,
                                                               std::string description) {
  return changeUserInfo_.run(
      changeUserInfoBody(global_, std::move(username), std::move(nickname), std::move(description)));
}

QCoro::Task<bool> MainPageStore::feedback(std::string category, std::string message,
                                          std::vector<std::string> screenshots) {
  return feedback_.run(feedbackBody(global_, std::move(category), std::move(message), std::move(screenshots)));
}

QCoro::Task<std::optional<korvan::Encoded<GetDesktopVersionReply>>> MainPageStore::loadUpdatingInfo() {
  return loadUpdatingInfo_.run(loadUpdatingInfoBody());
}

ActionTask<bool> MainPageStore::launchStudioBody(std::string gameId, std::string sceneName, std::string templateId) {
  // Leaves the flag alone, because it belongs to the studio already running, whose end will clear
  // it.
  if (studioRunning()) co_return false;
  // Set before the start, so a second click while the studio starts finds it running.
  setStudioRunning(true);
  // One id goes into both the analytics event and the studio's start, so the two can be matched.
  const std::string desktopSession = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
  const Configuration config = configuration();
  // Sent before the start, so failed starts are counted too. It must also come before startStudio
  // because that call moves the strings used here.
  GAEvent::custom("start_studio", {{"gameId", gameId},
                                   {"templateId", templateId},
                                   {"env", config.environment()},
                                   {"name", sceneName},
                                   {"desktopSession", desktopSession}})
      .send();
  const CompanionStart started =
      co_await startStudio(std::move(gameId), global_.currentUser().id(), std::move(templateId), std::move(sceneName),
                           config.environment(), config.region(), desktopSession);
  if (!started.process) {
    // The user sees at most a toast: why the start failed is kept here.
    log("The studio did not start: " + started.error, LogLevel::warning);
    // No process means no watcher, so the flag has to be cleared here or no later start would get
    // past the check at the top.
    setStudioRunning(false);
    co_return false;
  }
  // Not awaited: the watcher runs on by itself, and the action answers true once the studio has
  // started, not when it ends.
  clearWhenEnded(started.process, alive_, [this] { setStudioRunning(false); });
  co_return true;
}

QCoro::Task<bool> MainPageStore::launchStudio(std::string gameId, std::string sceneName, std::string templateId) {
  return launchStudio_.run(launchStudioBody(std::move(gameId), std::move(sceneName), std::move(templateId)));
}

// Goes through flag, token and start in that order. From the moment the flag is set, each failure
// path has to clear it again; after a successful start that passes to the watcher.
ActionTask<bool> MainPageStore::launchLauncherBody(std::string gameId, bool isDraft) {
  if (launcherRunning()) co_return false;
  // Set before the token request, so a second click while the launcher starts finds it running.
  setLauncherRunning(true);
  RequestTokenArgs args;
  args.set_client(RequestTokenArgs::kLauncher);
  const auto token = co_await bounded(korvan::backendClient()->requestToken(std::move(args)));
  if (token.error) {
    setLauncherRunning(false);
    co_return false;
  }
  // The token just requested for the launcher client is handed to the program together with the
  // user and the space.
  const CompanionStart started = co_await startLauncher(global_.currentUser().id(), std::move(gameId),
                                                        configuration().environment(), token.value->token(), isDraft);
  if (!started.process) {
    log("The game launcher did not start: " + started.error, LogLevel::warning);
    setLauncherRunning(false);
    co_return false;
  }
  clearWhenEnded(started.process, alive_, [this] { setLauncherRunning(false); });
  co_return true;
}

QCoro::Task<bool> MainPageStore::launchLauncher(std::string gameId, bool isDraft) {
  return launchLauncher_.run(launchLauncherBody(std::move(gameId), isDraft));
}

// Null is allowed and brings back the defaults: the own presence online, other users offline.
void MainPageStore::setUserPresence(std::shared_ptr<UserPresence> presence) { presence_ = std::move(presence); }

Murmel::UserStateType MainPageStore::ownPresence() const {
  return presence_ ? presence_->ownState() : Murmel::UserStateTypeOnline;
}

std::chrono::milliseconds presenceQueryBound() {
  return settings::duration("VELLIX_PRESENCE_TIMEOUT_MS", std::chrono::seconds(10));
}

}  // namespace dorvel::main_view
