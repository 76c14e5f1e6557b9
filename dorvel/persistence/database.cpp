#include "dorvel/persistence/database.h"

#include <map>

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
std::map<std::string, std::shared_ptr<Box<MessageBox>>> messageBoxes;

bool isSafeUserId(const std::string& userId) {
  return !userId.empty() && userId != "." && userId.find('/') == std::string::npos &&
         userId.find("..") == std::string::npos && userId.find('\0') == std::string::npos;
}

template <BoxRecord T>
QCoro::Task<bool> openInto(std::shared_ptr<Box<T>>& slot, const char* name, std::string& error) {
  auto result = co_await BoxEngine::instance().openBox<T>(name);
  if (!result.box) {
    error = std::move(result.error);
    co_return false;
  }
  slot = std::move(result.box);
  co_return true;
}

template <BoxRecord T>
void registerOnce() {
  if (!BoxEngine::instance().isAdapterRegistered(T::kTypeId)) BoxEngine::instance().registerAdapter<T>();
}

template <BoxRecord T>
void closeIfOpened(const std::shared_ptr<Box<T>>& box) {
  if (box) box->close();
}

}  // namespace

QCoro::Task<DatabaseResult> initSharedDatabase() {
  auto& engine = BoxEngine::instance();
  engine.setHome(std::filesystem::absolute(paths::applicationSupportDirectory()));
  engine.registerAdapter<UserPersistence>();
  engine.registerAdapter<CachedImageBox>();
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

  auto& engine = BoxEngine::instance();
  engine.setHome(folder);
  registerOnce<ContactBox>();
  registerOnce<ChannelBox>();
  registerOnce<FriendRequestBox>();
  registerOnce<ChannelMemberBox>();
  registerOnce<MessageBox>();
  registerOnce<LastUpdateBox>();

  std::string error;
  const bool opened = co_await openInto(individual.contact, ContactBox::kBoxName, error) &&
                      co_await openInto(individual.channel, ChannelBox::kBoxName, error) &&
                      co_await openInto(individual.channelMember, ChannelMemberBox::kBoxName, error) &&
                      co_await openInto(individual.friendRequest, FriendRequestBox::kBoxName, error) &&
                      co_await openInto(individual.lastUpdate, LastUpdateBox::kBoxName, error);
  co_return DatabaseResult{opened, error};
}

QCoro::Task<OpenResult<MessageBox>> getMessageBox(std::string channelId) {
  if (auto it = messageBoxes.find(channelId); it != messageBoxes.end() && it->second->isOpen()) {
    co_return OpenResult<MessageBox>{it->second, {}};
  }
  auto result = co_await BoxEngine::instance().openBox<MessageBox>("message-" + channelId);
  if (result.box) messageBoxes[channelId] = result.box;
  co_return result;
}

void closeIndividualDatabase() {
  closeIfOpened(individual.contact);
  closeIfOpened(individual.channel);
  closeIfOpened(individual.channelMember);
  closeIfOpened(individual.friendRequest);
  closeIfOpened(individual.lastUpdate);
  for (auto& [channelId, box] : messageBoxes) box->close();
  messageBoxes.clear();
}

}  // namespace dorvel::box
