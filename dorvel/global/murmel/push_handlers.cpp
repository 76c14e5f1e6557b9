#include "dorvel/global/murmel/push_handlers.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "dorvel/global/murmel/murmel_store.h"
#include "dorvel/global/session/session_scope.h"
#include "dorvel/persistence/box_records.h"
#include "dorvel/utils/log.h"
#include "dorvel/utils/zyn/pushes.h"
#include "engine/async/uncaught_error.h"
#include "murmel/src/client/chat_service.h"

namespace dorvel {

namespace {

constexpr int kFriendRequestEntry = 1;
constexpr int kPresenceChange = 3;

// The reply of a request sent for the session of `ticket`, or none: the request failed (thrown, so
// the handler ends and the failure is reported), or the session ended meanwhile.
std::optional<Murmel::Response> liveReply(const SessionTicket& ticket, const SessionScope& session,
                                          murmel::SendResult result) {
  if (!result.ok()) throw std::runtime_error("chat request failed: " + result.error);
  if (!ticket.isCurrent() || !session.isOpen()) return std::nullopt;
  return std::move(result.response);
}

Murmel::GetChannelMembers membersBody(const std::string& channelId) {
  Murmel::GetChannelMembers body;
  body.set_channelid(channelId);
  body.set_includingself(true);
  body.set_includingexit(false);
  return body;
}

// The members the service gives for the channel, each filed under it (the box finds a channel's
// members by the id they carry). None, logged, when the request failed or the service answered an
// error: an empty map would drop members the store holds.
QCoro::Task<std::optional<MurmelStore::MemberMap>> fetchMembers(murmel::ChatRequests& chat, std::string channelId) {
  Murmel::Request request;
  *request.mutable_getchannelmembers() = membersBody(channelId);
  murmel::ReplyFuture pending = chat.send(std::move(request));
  const murmel::SendResult result = co_await pending;
  if (!result.ok() || result.response->has_error()) {
    const std::string why =
        result.ok() ? "error " + std::to_string(result.response->error().code()) : escapeForLog(result.error, 100);
    log("Members of channel " + escapeForLog(channelId, 100) + " not fetched: " + why, LogLevel::warning);
    co_return std::nullopt;
  }
  MurmelStore::MemberMap members;
  for (const auto& [id, given] : result.response->channelmembers().members()) {
    if (!given.channelid().empty() && given.channelid() != channelId) continue;
    Murmel::ChannelMember member = given;
    member.set_channelid(channelId);
    members.emplace(id, std::move(member));
  }
  co_return members;
}

// Holds the channel with exactly these members and stores them in the per-user box, so the history
// served later, after a new sign-in too, knows them.
void keepMembers(MurmelStore& store, const Murmel::Channel& channel, const MurmelStore::MemberMap& members) {
  std::vector<Murmel::ChannelMember> stored;
  for (const auto& [id, member] : members) stored.push_back(member);
  engine::async::fireAndForget(box::ChannelMemberBox::bulkUpsert(std::move(stored)));
  store.registerChannel(channel, members);
}

// The channel and its members as the store holds them, or as the service gives them (stored
// then). None when the service did not give both: an empty channel would hide the real one.
struct ResolvedChannel {
  Murmel::Channel channel;
  MurmelStore::MemberMap members;
  bool held = false;  // the store held it before; the members may be older than the message
};

QCoro::Task<std::optional<ResolvedChannel>> resolveChannel(MurmelStore& store, const SessionScope& session,
                                                           const SessionTicket& ticket, murmel::ChatRequests& chat,
                                                           std::string channelId) {
  if (const Murmel::Channel* held = store.channels().find(channelId)) {
    const MurmelStore::MemberMap* members = store.members().find(channelId);
    co_return ResolvedChannel{*held, members ? *members : MurmelStore::MemberMap(), true};
  }
  Murmel::Request channelRequest;
  channelRequest.mutable_getchannel()->set_channelid(channelId);
  *channelRequest.mutable_getchannel()->mutable_withmembers() = membersBody(channelId);
  murmel::ReplyFuture channelPending = chat.send(std::move(channelRequest));
  const auto channelReply = liveReply(ticket, session, co_await channelPending);
  if (!channelReply || channelReply->has_error() || channelReply->channel().id() != channelId) co_return std::nullopt;
  ResolvedChannel resolved{channelReply->channel(), {}, false};

  auto fetching = fetchMembers(chat, channelId);
  std::optional<MurmelStore::MemberMap> members = co_await std::move(fetching);
  if (!members || !ticket.isCurrent() || !session.isOpen()) co_return std::nullopt;
  resolved.members = std::move(*members);
  // Stored only now: a channel without its members would come back empty on the next start.
  box::ChannelBox::upsert(resolved.channel);
  keepMembers(store, resolved.channel, resolved.members);
  co_return resolved;
}

void forwardMessage(const ResolvedChannel& resolved, const Murmel::Message& message) {
  std::vector<std::string> memberUserIds;
  for (const auto& [id, member] : resolved.members) memberUserIds.push_back(member.userid());
  zyn::OptionalText sender;
  if (const auto found = resolved.members.find(message.memberid()); found != resolved.members.end()) {
    sender = found->second.userid();
  }
  zyn::textChatMessageCreated(resolved.channel.id(), memberUserIds, sender, static_cast<int>(message.type()),
                              message.content(), std::to_string(message.createdtime().seconds()), message.id(),
                              message.nonce());
}

QCoro::Task<void> onFriendRequestAccepted(MurmelStore& store, const SessionScope& session, murmel::ChatRequests& chat,
                                          const Murmel::NoticeData& notice, const std::string& ownId) {
  const std::string& source = notice.source();
  if (source == ownId) {
    if (notice.targets_size() < 2) co_return;
    const std::string& requestId = notice.targets(1);
    if (store.friendRequests().contains(requestId)) store.removePersistFriendRequest({requestId});
  } else {
    std::vector<std::string> ids;
    for (const auto& [id, request] : store.friendRequests()) {
      if (request.to() == source || request.from() == source) ids.push_back(id);
    }
    store.removePersistFriendRequest(std::move(ids));
  }
  const SessionTicket ticket = session.ticket();
  Murmel::Request request;
  request.mutable_getcontacts()->set_checksumonly(false);
  murmel::ReplyFuture pending = chat.send(std::move(request));
  const auto reply = liveReply(ticket, session, co_await pending);
  if (!reply) co_return;
  for (const auto& contact : reply->contacts().contacts()) {
    if (contact.userid() != source) continue;
    engine::async::fireAndForget(store.onContactsAdd(contact));
    break;
  }
}

void onFriendRelationRemoved(MurmelStore& store, const Murmel::NoticeData& notice, const std::string& ownId) {
  const auto dropFriend = [&store](const std::string& userId) {
    if (!store.contacts().contains(userId)) return;
    box::ContactBox::inactivate(userId);
    store.dropContact(userId);
  };
  if (notice.source() == ownId) {
    for (const auto& userId : notice.targets()) dropFriend(userId);
  }
  dropFriend(notice.source());
}

// A pushed channel message, with the session it came in.
struct QueuedMessage {
  Murmel::Message message;
  SessionTicket ticket;
};

// Per channel, the pushed messages not yet delivered, oldest first; the first is being delivered.
using MessageQueues = std::map<std::string, std::deque<QueuedMessage>>;

QCoro::Task<void> deliverMessage(MurmelStore& store, const SessionScope& session, murmel::ChatRequests& chat,
                                 QueuedMessage queued) {
  const SessionTicket& ticket = queued.ticket;
  const Murmel::Message& message = queued.message;
  if (!ticket.isCurrent() || !session.isOpen()) co_return;
  auto resolving = resolveChannel(store, session, ticket, chat, message.channelid());
  std::optional<ResolvedChannel> resolved = co_await std::move(resolving);
  if (!resolved || !ticket.isCurrent()) co_return;
  // A sender the held members lack joined after they were fetched: fetched again, the launcher and
  // the history get the sender. When the service will not give them the message still goes, its
  // sender null, as before; one who left the channel stays unknown either way.
  if (resolved->held && !message.memberid().empty() && !resolved->members.contains(message.memberid())) {
    auto fetching = fetchMembers(chat, message.channelid());
    std::optional<MurmelStore::MemberMap> members = co_await std::move(fetching);
    if (!ticket.isCurrent() || !session.isOpen()) co_return;
    if (members) {
      const Murmel::Channel* held = store.channels().find(message.channelid());
      keepMembers(store, held ? *held : resolved->channel, *members);
      resolved->members = std::move(*members);
    }
  }
  const bool stored = co_await box::MessageBox::insert(message);
  if (!stored || !ticket.isCurrent()) co_return;
  forwardMessage(*resolved, message);
  store.appendReceivedMessage(message);
}

// Delivers the channel's queued messages one after another until none is left, so one that waits
// for its channel or its sender holds back the later ones. A failure ends only its own message.
QCoro::Task<void> deliverInOrder(std::shared_ptr<MessageQueues> queues, MurmelStore& store, const SessionScope& session,
                                 murmel::ChatRequests& chat, std::string channelId) {
  for (;;) {
    std::deque<QueuedMessage>& queue = queues->at(channelId);
    try {
      co_await deliverMessage(store, session, chat, queue.front());
    } catch (...) {
      engine::async::reportUncaughtException(std::current_exception());
    }
    queue.pop_front();
    if (queue.empty()) {
      queues->erase(channelId);
      co_return;
    }
  }
}

QCoro::Task<void> onNotice(MurmelStore& store, const SessionScope& session, murmel::ChatRequests& chat,
                           Murmel::NoticeData notice, std::string ownId) {
  switch (notice.type()) {
    case Murmel::kSystemSingleSignOn:
      // The application's kick-out listener runs the forced logout and tells the game launcher.
      chat.processKickedOut();
      break;
    case Murmel::kAcceptFriendRequest: co_await onFriendRequestAccepted(store, session, chat, notice, ownId); break;
    case Murmel::kFriendRelationRemoved: onFriendRelationRemoved(store, notice, ownId); break;
    default: break;
  }
}

// Acts on a notice at once; a channel message waits behind the earlier ones of its channel.
void onMessageCreated(const std::shared_ptr<MessageQueues>& queues, MurmelStore& store, const SessionScope& session,
                      murmel::ChatRequests& chat, const Murmel::Response& response) {
  const std::optional<std::string> ownId = session.userId();
  if (!session.isOpen() || !ownId) return;
  const Murmel::Message& message = response.messagecreated().message();
  // A notice needs no channel: one the service will not describe must not stop a forced logout.
  if (message.type() == Murmel::NOTICE) {
    engine::async::fireAndForget(onNotice(store, session, chat, message.notice(), *ownId));
    return;
  }
  std::deque<QueuedMessage>& queue = (*queues)[message.channelid()];
  queue.push_back(QueuedMessage{message, session.ticket()});
  if (queue.size() == 1) {
    engine::async::fireAndForget(deliverInOrder(queues, store, session, chat, message.channelid()));
  }
}

}  // namespace

void onUserStatesChange(MurmelStore& store, const Murmel::Response& response) {
  const auto& changes = response.userstates().userstates();
  std::set<std::string> changed;
  for (const auto& state : changes) changed.insert(state.userid());
  std::vector<std::pair<Murmel::UserStateType, std::set<std::string>>> states;
  for (const auto& [type, users] : store.contactStates()) {
    auto& kept = states.emplace_back(type, std::set<std::string>()).second;
    std::set_difference(users.begin(), users.end(), changed.begin(), changed.end(), std::inserter(kept, kept.end()));
  }
  for (const auto& state : changes) {
    auto found =
        std::find_if(states.begin(), states.end(), [&](const auto& entry) { return entry.first == state.type(); });
    if (found == states.end()) found = states.insert(states.end(), {state.type(), {}});
    found->second.insert(state.userid());
  }
  for (const auto& [type, users] : states) {
    for (const auto& userId : users)
      zyn::relationOnFriendChanged(kPresenceChange, userId, static_cast<int>(type), std::nullopt);
  }
  store.replaceContactStates(states);
}

void onZoneMessageReceived(const Murmel::Response& response) {
  const auto& message = response.subzonemessagecreated();
  if (message.type() == Murmel::Notice) return;
  // The game launcher gets the type by name: one this side does not know has none.
  if (!Murmel::SubZoneMessageType_IsValid(message.type())) {
    log("Sub-zone message of unknown type " + std::to_string(message.type()) + " skipped", LogLevel::warning);
    return;
  }
  zyn::textChatSubZoneMessageCreated(message.subzoneid(), message.subzonememberid(), message.content(),
                                     std::to_string(response.timestamp().seconds()), message.nonce(),
                                     Murmel::SubZoneMessageType_Name(message.type()));
}

void onFriendRequestsWithdrawReceived(MurmelStore& store, const SessionScope& session,
                                      const Murmel::Response& response) {
  if (!session.isOpen()) return;
  store.removePersistFriendRequest({response.friendrequestswithdraw().value()});
}

void onFriendRequestReceived(MurmelStore& store, const SessionScope& session, const Murmel::Response& response) {
  if (!session.isOpen()) return;
  const Murmel::FriendRequest& request = response.friendrequest();
  box::FriendRequestBox::upsert(request, box::toMilliseconds(response.timestamp()));
  if (!store.friendRequests().contains(request.id())) {
    zyn::relationFriendRequestChanged(kFriendRequestEntry, request.from(), request.to(), request.id());
  }
  store.putFriendRequests({request});
}

murmel::PushHandlers chatPushHandlers(MurmelStore& store, const SessionScope& session, murmel::ChatRequests& chat) {
  return murmel::PushHandlers{
      [&store, &session](const Murmel::Response& response) { onFriendRequestReceived(store, session, response); },
      [&store, &session](const Murmel::Response& response) {
        onFriendRequestsWithdrawReceived(store, session, response);
      },
      [queues = std::make_shared<MessageQueues>(), &store, &session, &chat](const Murmel::Response& response) {
        onMessageCreated(queues, store, session, chat, response);
      },
      [](const Murmel::Response& response) { onZoneMessageReceived(response); },
      [&store](const Murmel::Response& response) { onUserStatesChange(store, response); },
  };
}

}  // namespace dorvel
