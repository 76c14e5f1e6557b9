#include "dorvel/global/murmel/local/local_start_up.h"

#include <iterator>
#include <map>
#include <utility>
#include <vector>

#include "dorvel/global/murmel/murmel_store.h"
#include "dorvel/global/murmel/start_up_chain.h"
#include "dorvel/persistence/box_records.h"
#include "dorvel/utils/log.h"

namespace dorvel {

namespace {

// Steps that read only in-memory boxes finish without suspending, so they fill the store before
// the caller gets the load's task back.

QCoro::Task<StepFailure> loadChannels(StartUpContext context) {
  const auto channels = box::ChannelBox::getActive();
  std::map<std::string, MurmelStore::MemberMap> members;
  for (const auto& [channelId, channel] : channels) members[channelId] = box::ChannelMemberBox::getMembers(channelId);
  context.store.replaceChannels(channels, members);
  co_return std::nullopt;
}

QCoro::Task<StepFailure> loadContacts(StartUpContext context) {
  context.store.replaceContactsAllOffline(box::ContactBox::getActive());
  co_return std::nullopt;
}

QCoro::Task<StepFailure> loadFriendRequests(StartUpContext context) {
  context.store.replaceFriendRequests(box::FriendRequestBox::all());
  co_return std::nullopt;
}

// The newest messages of every held channel, read in one pass; nothing is set unless every
// channel's messages were read.
QCoro::Task<StepFailure> loadMessages(StartUpContext context) {
  const std::vector<std::string> channelIds = context.store.channels().keys();
  auto reading = box::MessageBox::newestOfChannels(channelIds);
  auto newest = co_await std::move(reading);
  if (!newest.error.empty()) co_return std::move(newest.error);
  if (!context.isLive()) co_return std::nullopt;
  for (std::size_t i = 0; i < channelIds.size(); ++i) {
    auto& loaded = newest.perChannel[i];
    MurmelStore::MessageList list(std::make_move_iterator(loaded.begin()), std::make_move_iterator(loaded.end()));
    context.store.setChannelMessages(channelIds[i], std::move(list));
  }
  co_return std::nullopt;
}

}  // namespace

QCoro::Task<bool> onStartUpInLocal(MurmelStore& store, const SessionScope& session, std::string userId) {
  if (!session.isOpen()) {
    log("Local chat load skipped: no open session", LogLevel::warning);
    co_return false;
  }
  std::vector<StartUpNode> chain{
      {loadChannels, {{loadMessages, {}}}},
      {loadContacts, {}},
      {loadFriendRequests, {}},
  };
  // Built before the await: GCC destroys a braced temporary inside a co_await expression twice.
  const StartUpContext context{store, session, session.ticket(), std::move(userId)};
  const StepFailure failure = co_await runStartUpChain(std::move(chain), context);
  if (failure) {
    log("Local chat load failed: " + escapeForLog(*failure, 200), LogLevel::warning);
    co_return false;
  }
  co_return true;
}

}  // namespace dorvel
