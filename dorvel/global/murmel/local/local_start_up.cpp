#include "dorvel/global/murmel/local/local_start_up.h"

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

// The newest messages of every held channel; nothing is set unless every channel's box answered.
QCoro::Task<StepFailure> loadMessages(StartUpContext context) {
  const std::vector<std::string> channelIds = context.store.channels().keys();
  std::vector<QCoro::Task<std::vector<Murmel::Message>>> reads;
  reads.reserve(channelIds.size());
  // The reads take the ids by reference: channelIds outlives them.
  for (const auto& channelId : channelIds) reads.push_back(box::MessageBox::get(channelId));
  std::vector<MurmelStore::MessageList> lists;
  StepFailure failure;
  for (auto& read : reads) {
    try {
      auto loaded = co_await std::move(read);
      lists.emplace_back(std::make_move_iterator(loaded.begin()), std::make_move_iterator(loaded.end()));
    } catch (const std::exception& error) {
      // Every read is awaited before the step ends, failed or not.
      if (!failure) failure = error.what();
      lists.emplace_back();
    }
  }
  if (failure) co_return failure;
  if (!context.isLive()) co_return std::nullopt;
  for (std::size_t i = 0; i < channelIds.size(); ++i) context.store.setChannelMessages(channelIds[i], std::move(lists[i]));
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
