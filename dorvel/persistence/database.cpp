/*
 * Opens and closes boxes through the shared BoxEngine and keeps the per-user ones in file-level
 * variables. Signing in closes the earlier user's boxes, points the engine at the new folder and
 * fills the slots one after another, while message boxes join a map on request. Nothing here
 * locks: the variables belong to the UI loop and may change across any co_await. Results for user
 * data also pass a check that asks for a new synchronisation when the database was replaced by an
 * empty one.
 */
#include "dorvel/persistence/database.h"

#include <map>

#include "dorvel/session/session_store.h"
#include "dorvel/utils/log.h"
#include "dorvel/utils/paths.h"

namespace dorvel::box {
namespace {

struct IndividualBoxes {
  std::shared_ptr<Box<ContactBox>> contact;
  std::shared_ptr<Box<ChannelBox>> channel;
  std::shared_ptr<Box<ChannelMemberBox>> channelMember;
  std::shared_ptr<Box<FriendRequestBox>> friendRequest;
  std::shared_ptr<Box<LastUpdateBox>> lastUpdate;
};

IndividualBoxes individual;
// Keyed by the bare channel id, without the "message-" prefix of the box name.
std::map<std::string, std::shared_ptr<Box<MessageBox>>> messageBoxes;
std::filesystem::path sharedHome;
// The signed-in user and their folder; empty when no one is signed in.
std::string individualUserId;
std::filesystem::path individualHome;

bool isSafeUserId(const std::string& userId) {
  return !userId.empty() && userId != "." && userId.find('/') == std::string::npos &&
         userId.find("..") == std::string::npos && userId.find('\0') == std::string::npos;
}

constexpr const char* kMessageBoxPrefix = "message-";

// The user's database had to start empty: their chat data comes back from the server.
template <typename Result>
void resyncWhenStartedAfresh(const Result& result, const std::string& userId) {
  if (!result.startedAfresh || userId.empty()) return;
  log("Chat data of user " + escapeForLog(userId) + " will be synchronised again", LogLevel::warning);
  session::clearUserMurmelInitialized(userId);
}

// `slot` and `error` are references held across the wait, so both must outlive it: the slots are
// file-level and `error` sits in the awaiting caller's frame. The resync check comes before the
// box check because BoxStore reports a fresh start to one load, even one that then fails.
template <BoxRecord T>
QCoro::Task<bool> openInto(std::shared_ptr<Box<T>>& slot, const char* name, std::string userId, std::string& error) {
  auto result = co_await BoxEngine::instance().openBox<T>(name);
  resyncWhenStartedAfresh(result, userId);
  if (!result.box) {
    error = std::move(result.error);
    co_return false;
  }
  slot = std::move(result.box);
  co_return true;
}

template <BoxRecord T>
void registerOnce() {
  // Sign-in runs again for each user, while the engine keeps its adapters between runs.
  if (!BoxEngine::instance().isAdapterRegistered(T::kTypeId)) BoxEngine::instance().registerAdapter<T>();
}

}  // namespace

QCoro::Task<DatabaseResult> initSharedDatabase() {
  auto& engine = BoxEngine::instance();
  const auto folder = std::filesystem::absolute(paths::applicationSupportDirectory());
  // The shared boxes of another support folder (an earlier initialisation) close first.
  if (!sharedHome.empty() && sharedHome != folder) engine.closeHome(sharedHome);
  sharedHome = folder;
  engine.setHome(folder);
  registerOnce<UserPersistence>();
  registerOnce<CachedImageBox>();
  // Both opens are requested before the first wait, while the engine's home is still the shared
  // folder; start-up does not wait for this coroutine, so a sign-in may change the home meanwhile.
  auto user = engine.openBox<UserPersistence>("user");
  auto cachedImage = engine.openBox<CachedImageBox>(CachedImageBox::kBoxName);
  const auto userResult = co_await std::move(user);
  const auto cachedImageResult = co_await std::move(cachedImage);
  for (const std::string* error : {&userResult.error, &cachedImageResult.error}) {
    if (!error->empty()) {
      log("Open shared database failed: " + *error, LogLevel::error);
      co_return DatabaseResult{false, *error};
    }
  }
  co_return DatabaseResult{true, {}};
}

QCoro::Task<DatabaseResult> initializeIndividualDatabase(std::string userId) {
  if (!isSafeUserId(userId)) co_return DatabaseResult{false, "Invalid user id for a database folder"};
  const auto folder = std::filesystem::absolute(paths::applicationSupportDirectory()) / ("dorvel_" + userId);
  if (!paths::ensurePrivateDirectory(folder)) co_return DatabaseResult{false, "Cannot create " + folder.string()};

  // Runs after the checks above, so a refused id or folder leaves the previous user's boxes open,
  // and before the assignments below, which it would otherwise clear.
  closeIndividualDatabase();
  individualUserId = userId;
  individualHome = folder;
  auto& engine = BoxEngine::instance();
  engine.setHome(folder);
  registerOnce<ContactBox>();
  registerOnce<ChannelBox>();
  registerOnce<FriendRequestBox>();
  registerOnce<ChannelMemberBox>();
  registerOnce<MessageBox>();
  registerOnce<LastUpdateBox>();

  std::string error;
  // The && chain stops at the first failure; boxes opened before it stay in their slots until the
  // next close.
  const bool opened = co_await openInto(individual.contact, ContactBox::kBoxName, userId, error) &&
                      co_await openInto(individual.channel, ChannelBox::kBoxName, userId, error) &&
                      co_await openInto(individual.channelMember, ChannelMemberBox::kBoxName, userId, error) &&
                      co_await openInto(individual.friendRequest, FriendRequestBox::kBoxName, userId, error) &&
                      co_await openInto(individual.lastUpdate, LastUpdateBox::kBoxName, userId, error);
  co_return DatabaseResult{opened, error};
}

QCoro::Task<OpenResult<MessageBox>> getMessageBox(std::string channelId) {
  // A cached box that was closed or belongs to another home is not reused; the open below replaces
  // its entry.
  if (auto it = messageBoxes.find(channelId);
      it != messageBoxes.end() && it->second->isOpen() && it->second->home() == BoxEngine::instance().home()) {
    co_return OpenResult<MessageBox>{it->second, {}};
  }
  // Copied before the wait, since a change of user during it would clear the wrong user's flag.
  const std::string userId = individualUserId;
  auto result = co_await BoxEngine::instance().openBox<MessageBox>(kMessageBoxPrefix + channelId);
  resyncWhenStartedAfresh(result, userId);
  // A failed open is not cached, so the next call tries again.
  if (result.box) messageBoxes[channelId] = result.box;
  co_return result;
}

QCoro::Task<RankedRead<MessageBox>> readNewestMessages(std::vector<std::string> channelIds, std::size_t limit) {
  const std::string userId = individualUserId;
  // Channel "7" becomes box "message-7".
  for (auto& channelId : channelIds) channelId.insert(0, kMessageBoxPrefix);
  auto read = BoxEngine::instance().readRanked<MessageBox>(std::move(channelIds), limit, MessageBox::createdTimeOf);
  auto result = co_await std::move(read);
  resyncWhenStartedAfresh(result, userId);
  co_return result;
}

void closeIndividualDatabase() {
  // Needs the folder, so it comes before the clearing below.
  if (!individualHome.empty()) BoxEngine::instance().closeHome(individualHome);
  individual = {};
  messageBoxes.clear();
  individualUserId.clear();
  individualHome.clear();
}

}  // namespace dorvel::box
