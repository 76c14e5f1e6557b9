/*
 * Holds the chat state in observables and runs the requests that change it. Each public
 * asynchronous method hands a Body coroutine to its own AsyncAction; the body takes a session
 * ticket, sends through chat_, filters the awaited reply through liveReply and only then makes the
 * writes that depend on it. The synchronous methods wrap their writes in a named action on
 * actions_. Of these, only removePersistFriendRequest also writes a box, so callers of the others
 * see to persistence themselves.
 */
#include "dorvel/global/murmel/murmel_store.h"

#include <algorithm>
#include <utility>

#include "dorvel/global/session/session_scope.h"
#include "dorvel/persistence/box_records.h"
#include "dorvel/utils/log.h"
#include "engine/async/uncaught_error.h"
#include "murmel/src/client/chat_service.h"

namespace dorvel {

namespace {

// Whether `held` is `message`: by nonce when the message has one, else by its service id. A local
// copy has neither an id nor (from other senders) a known nonce, so empty values never match.
bool isSameMessage(const Murmel::Message& held, const Murmel::Message& message) {
  // A nonce decides alone, even where the ids differ: a local copy with nonce "n1" and no id
  // matches the service's message with nonce "n1" and id "m7". That is how a sent message finds
  // its local copy.
  if (!message.nonce().empty()) return held.nonce() == message.nonce();
  return !message.id().empty() && held.id() == message.id();
}

// The box writes that run on without the action take their records by reference: these frames keep
// the records alive until the writes end.
QCoro::Task<void> storeMembers(std::vector<Murmel::ChannelMember> members) {
  co_await box::ChannelMemberBox::bulkUpsert(members);
}

QCoro::Task<void> storeMessage(Murmel::Message message) { co_await box::MessageBox::insert(message); }

// Size 1 means that only the bracket has been written, so the separator is left out before the
// first key: keys a and b give "[a, b]", an empty map "[]".
template <typename Map>
std::string keysOf(const Map& map) {
  std::string text = "[";
  for (const auto& [key, value] : map) {
    if (text.size() > 1) text += ", ";
    text += escapeForLog(key, 100);
  }
  return text + "]";
}

}  // namespace

// The subscription is the last member declared, so the observables its callback empties exist
// before it starts listening and are destroyed after it has stopped. The callback holds `this`,
// which stays valid because the store can't be copied or moved.
MurmelStore::MurmelStore(murmel::ChatRequests& chat, SessionScope& session)
    : chat_(chat), session_(session), clearOnSessionClose_(session.closed().listen([this] {
        clearMurmelStore();
        // What clearMurmelStore keeps for a reconnect is the closed user's too: it goes with them.
        actions_.run("_MurmelStore.forgetClosedUser", [this] {
          blocked_.assign({});
          userStateType_.set(Murmel::UserStateTypeOffLine);
        });
      })) {}

bool MurmelStore::isLive(const SessionTicket& ticket) const { return ticket.isCurrent() && session_.isOpen(); }

// Liveness is tested before success, so a reply that arrives for an ended session is dropped
// without a log line. Success here means only that the request got a response: an error carried
// inside the response passes through, and callers that care test has_error() or look for the
// expected content.
std::optional<Murmel::Response> MurmelStore::liveReply(const SessionTicket& ticket, murmel::SendResult result) const {
  if (!isLive(ticket)) return std::nullopt;
  if (!result.ok()) {
    log("Chat request failed: " + escapeForLog(result.error, 100), LogLevel::warning);
    return std::nullopt;
  }
  return std::move(result.response);
}

// Parameters are taken by value here and in the other asynchronous actions, so the coroutine's
// frame owns them across its waits, whatever the caller does with its own copies.
QCoro::Task<std::optional<Murmel::UserStateType>> MurmelStore::getOtherUserState(std::string userId) {
  return getOtherUserState_.run(getOtherUserStateBody(std::move(userId)));
}

engine::store::ActionTask<std::optional<Murmel::UserStateType>> MurmelStore::getOtherUserStateBody(std::string userId) {
  const SessionTicket ticket = session_.ticket();
  if (!isLive(ticket)) co_return std::nullopt;
  Murmel::Request request;
  request.mutable_getuserstate()->add_userids(userId);
  murmel::ReplyFuture pending = chat_.send(std::move(request));
  const auto reply = liveReply(ticket, co_await pending);
  // Reading userstates() from a reply of another kind gives protobuf's empty default, so this test
  // covers an error reply as well as an empty answer.
  if (!reply || reply->userstates().userstates().empty()) co_return std::nullopt;
  co_return reply->userstates().userstates(0).type();
}

QCoro::Task<bool> MurmelStore::updateUserState(Murmel::UserStateType type) {
  return updateUserState_.run(updateUserStateBody(type));
}

// The request carries an action instead of a state, so going online is sent as cancelling
// invisibility. Types without such an action end before the ticket is taken.
engine::store::ActionTask<bool> MurmelStore::updateUserStateBody(Murmel::UserStateType type) {
  Murmel::UserStateAction action;
  if (type == Murmel::UserStateTypeOnline) {
    action = Murmel::UserStateActionCancelInvisible;
  } else if (type == Murmel::UserStateTypeInvisible) {
    action = Murmel::UserStateActionInvisible;
  } else {
    co_return false;
  }
  const SessionTicket ticket = session_.ticket();
  if (!isLive(ticket)) co_return false;
  Murmel::Request request;
  request.mutable_postuserstate()->set_action(action);
  murmel::ReplyFuture pending = chat_.send(std::move(request));
  if (!liveReply(ticket, co_await pending)) co_return false;
  // Set after the reply and not before, so a failed request or an ended session leaves the
  // previous presence in place.
  userStateType_.set(type);
  co_return true;
}

QCoro::Task<std::string> MurmelStore::onSendMessage(MessageUnion message) {
  return onSendMessage_.run(onSendMessageBody(std::move(message)));
}

// Runs in a fixed order: find the channel (store, then box, then service), find its members (box,
// then service), show the local copy, post, then swap in the service's copy. Each wait is followed
// by a liveReply check, because the later steps write boxes that belong to the open session.
engine::store::ActionTask<std::string> MurmelStore::onSendMessageBody(MessageUnion message) {
  const SessionTicket ticket = session_.ticket();
  if (!isLive(ticket)) co_return std::string();
  const std::string channelId = message.postBody.channelid();

  std::optional<Murmel::Channel> channel;
  if (const Murmel::Channel* held = channels_.find(channelId)) {
    // Copied, not pointed to, because channels_ may change during the waits below. The members
    // held separately in members_ are merged into the copy, since appendHeadMessages takes the
    // members from the channel it is given.
    channel = *held;
    if (const MemberMap* heldMembers = members_.find(channelId)) {
      for (const auto& [id, member] : *heldMembers) (*channel->mutable_members())[id] = member;
    }
  } else {
    channel = box::ChannelBox::get(channelId);
  }
  if (!channel) {
    Murmel::Request request;
    request.mutable_getchannel()->set_channelid(channelId);
    murmel::ReplyFuture pending = chat_.send(std::move(request));
    const auto reply = liveReply(ticket, co_await pending);
    // An error (or another channel) registers nothing: an empty channel would hide the real one.
    if (!reply || reply->has_error() || !reply->has_channel() || reply->channel().id() != channelId) {
      co_return std::string();
    }
    channel = reply->channel();
  }

  // Asked of the box even when the store already supplied members. The service is asked only when
  // the box has none for this channel.
  MemberMap members = box::ChannelMemberBox::getMembers(channelId);
  if (members.empty()) {
    Murmel::Request request;
    auto* ask = request.mutable_getchannelmembers();
    ask->set_channelid(channelId);
    ask->set_includingself(true);
    ask->set_includingexit(false);
    murmel::ReplyFuture pending = chat_.send(std::move(request));
    const auto reply = liveReply(ticket, co_await pending);
    if (!reply || reply->has_error()) co_return std::string();
    std::vector<Murmel::ChannelMember> received;
    // Two copies are made on purpose: the list goes to the box write, the map serves this send.
    for (const auto& [id, member] : reply->channelmembers().members()) {
      received.push_back(member);
      members[id] = member;
    }
    // The send doesn't wait for this write. The list is moved into the coroutine's frame, so it
    // outlives this action if need be.
    engine::async::fireAndForget(storeMembers(std::move(received)));
  }
  // Later sources win on the same id: with a and b from the store and b and c from the box, the
  // channel ends up with a, b and c, where b is the box's record.
  for (const auto& [id, member] : members) (*channel->mutable_members())[id] = member;

  // Before the post, so the message shows at once and replaceTmpMessage later has a copy to find.
  // The channel is passed as a copy because the box write below still needs it.
  appendHeadMessages({message.localMessage}, *channel);
  box::ChannelBox::activeIfAbsentUpsert(*channel);

  Murmel::Request post;
  *post.mutable_postmessage() = message.postBody;
  murmel::ReplyFuture pending = chat_.send(std::move(post));
  const auto reply = liveReply(ticket, co_await pending);
  if (!reply || reply->has_error()) co_return std::string();
  // A reference into `reply`, which lives in this frame until the end. A reply without a created
  // message gives an empty default, which the id test below turns into a failure.
  const Murmel::Message& created = reply->messagecreated().message();
  if (created.id().empty()) co_return std::string();
  engine::async::fireAndForget(storeMessage(created));
  // If the pushed event came first with the same nonce, appendReceivedMessage has skipped it
  // because of the local copy, so the list still holds one entry for the message, replaced here in
  // its place.
  replaceTmpMessage(created);
  co_return created.id();
}

QCoro::Task<bool> MurmelStore::onContactsAdd(Murmel::Contact contact) {
  return onContactsAdd_.run(onContactsAddBody(std::move(contact)));
}

// The presence is fetched first and the friend written afterwards, so a failed request leaves box
// and store unchanged. A response without any states still adds the friend, just with no presence.
engine::store::ActionTask<bool> MurmelStore::onContactsAddBody(Murmel::Contact contact) {
  const SessionTicket ticket = session_.ticket();
  if (contact.userid().empty() || !isLive(ticket)) co_return false;
  Murmel::Request request;
  request.mutable_getuserstate()->add_userids(contact.userid());
  murmel::ReplyFuture pending = chat_.send(std::move(request));
  const auto reply = liveReply(ticket, co_await pending);
  if (!reply) co_return false;
  // No wait follows from here on, so box, friend and presence are all written under the session
  // that liveReply has just confirmed.
  box::ContactBox::upsert(contact);
  contacts_.set(contact.userid(), contact);
  for (const auto& state : reply->userstates().userstates()) {
    contactStates_.update(state.type(), [&](std::set<std::string>& users) { users.insert(state.userid()); });
  }
  co_return true;
}

QCoro::Task<bool> MurmelStore::removeContact(std::string userId) {
  return removeContact_.run(removeContactBody(std::move(userId)));
}

engine::store::ActionTask<bool> MurmelStore::removeContactBody(std::string userId) {
  const SessionTicket ticket = session_.ticket();
  if (!isLive(ticket)) co_return false;
  Murmel::Request request;
  request.mutable_removefriend()->set_userid(userId);
  murmel::ReplyFuture pending = chat_.send(std::move(request));
  if (!liveReply(ticket, co_await pending)) co_return false;
  box::ContactBox::inactivate(userId);
  contacts_.remove(userId);
  // Replaced as a whole, so its observers hear of it even when the user was in no set.
  std::vector<std::pair<Murmel::UserStateType, std::set<std::string>>> states;
  // Builds a new list instead of erasing while iterating. Removing a from {online: a, b; offline:
  // c} gives {online: b; offline: c}; a set that loses its last user stays as an empty set.
  for (const auto& [type, users] : contactStates_) {
    auto& kept = states.emplace_back(type, users).second;
    kept.erase(userId);
  }
  contactStates_.assign(states);
  co_return true;
}

QCoro::Task<bool> MurmelStore::onSendFriendRequest(std::string userId, std::string sourceId) {
  return onSendFriendRequest_.run(onSendFriendRequestBody(std::move(userId), std::move(sourceId)));
}

engine::store::ActionTask<bool> MurmelStore::onSendFriendRequestBody(std::string userId, std::string sourceId) {
  const SessionTicket ticket = session_.ticket();
  if (!isLive(ticket)) co_return false;
  Murmel::Request request;
  auto* ask = request.mutable_requestfriend();
  ask->set_userid(userId);
  ask->set_message("");
  ask->set_sourcetype(Murmel::CONTACT_CARD);
  ask->set_sourceid(sourceId);
  murmel::ReplyFuture pending = chat_.send(std::move(request));
  const auto reply = liveReply(ticket, co_await pending);
  if (!reply) co_return false;
  // An error reply carries no request (the reply holds one result), so it ends here too.
  const Murmel::FriendRequest& created = reply->friendrequest();
  if (created.id().empty()) co_return false;
  // The stored time comes from the service's reply, converted to milliseconds, and not from this
  // machine's clock.
  box::FriendRequestBox::upsert(created, box::toMilliseconds(reply->timestamp()));
  friendRequests_.set(created.id(), created);
  co_return true;
}

void MurmelStore::appendReceivedMessage(Murmel::Message message) {
  actions_.run("_MurmelStore.appendReceivedMessage", [&] {
    // Copied first, because the message itself may be moved into the list inside the update.
    const std::string channelId = message.channelid();
    messages_.update(channelId, [&](MessageList& list) {
      const bool held = std::any_of(list.begin(), list.end(),
                                    [&](const Murmel::Message& other) { return isSameMessage(other, message); });
      if (!held) list.push_front(std::move(message));
    });
  });
}

// Searches before it updates, so a message without a match leaves messages_ untouched. The
// position in the list is kept, which matters when newer messages have arrived at the head since
// the local copy was added.
void MurmelStore::replaceTmpMessage(Murmel::Message message) {
  actions_.run("_MurmelStore.replaceTmpMessage", [&] {
    const MessageList* list = messages_.find(message.channelid());
    if (list == nullptr) return;
    const auto found = std::find_if(list->begin(), list->end(),
                                    [&](const Murmel::Message& held) { return isSameMessage(held, message); });
    if (found == list->end()) return;
    // Carried over as an index because the found iterator is const, while update hands out its own
    // writable list.
    const auto index = found - list->begin();
    messages_.update(message.channelid(),
                     [&](MessageList& held) { held[static_cast<std::size_t>(index)] = std::move(message); });
  });
}

// Messages m1, m2 put on a list holding x give m2, m1, x. Each goes to the channel named in the
// message itself, which need not be `channel`, and without the duplicate test of
// appendReceivedMessage.
void MurmelStore::appendHeadMessages(std::vector<Murmel::Message> messages, Murmel::Channel channel) {
  actions_.run("_MurmelStore.appendHeadMessages", [&] {
    for (auto& message : messages) {
      const std::string channelId = message.channelid();
      messages_.update(channelId, [&](MessageList& list) { list.push_front(std::move(message)); });
    }
    const std::string channelId = channel.id();
    // Merged, not replaced: members already held stay, and those with the same id take the new
    // record. This comes before channels_ is set, so that the channel's members entry is there
    // first.
    members_.update(channelId, [&](MemberMap& held) {
      for (const auto& [id, member] : channel.members()) held[id] = member;
    });
    channels_.set(channelId, std::move(channel));
  });
}

void MurmelStore::removePersistFriendRequest(std::vector<std::string> ids) {
  actions_.run("_MurmelStore.removePersistFriendRequest", [&] {
    // Signed out there are no boxes to write; the held requests still go.
    if (session_.isOpen()) box::FriendRequestBox::bulkRemove(ids);
    for (const auto& id : ids) friendRequests_.remove(id);
  });
}

// Only the observables are emptied. The boxes keep their records, so a later local load can fill
// the store again.
void MurmelStore::clearMurmelStore() {
  actions_.run("_MurmelStore.clearMurmelStore", [&] {
    channels_.clear();
    contacts_.clear();
    contactStates_.clear();
    friendRequests_.clear();
    members_.clear();
    messages_.clear();
  });
}

void MurmelStore::replaceChannels(const std::map<std::string, Murmel::Channel>& channels,
                                  const std::map<std::string, MemberMap>& members) {
  actions_.run("_MurmelStore.replaceChannels", [&] {
    std::vector<std::pair<std::string, Murmel::Channel>> channelEntries(channels.begin(), channels.end());
    std::vector<std::pair<std::string, MemberMap>> memberEntries;
    // Driven by the channels alone: with channels c1 and c2 and members for c1 and c9, c1 gets its
    // members, c2 an empty map, and c9 is dropped.
    for (const auto& [channelId, channel] : channels) {
      const auto found = members.find(channelId);
      memberEntries.emplace_back(channelId, found == members.end() ? MemberMap() : found->second);
    }
    channels_.assign(channelEntries);
    members_.assign(memberEntries);
  });
}

void MurmelStore::replaceContactsAllOffline(const std::map<std::string, Murmel::Contact>& contacts) {
  actions_.run("_MurmelStore.replaceContactsAllOffline", [&] {
    std::set<std::string> offline;
    for (const auto& [userId, contact] : contacts) offline.insert(userId);
    contacts_.assign({contacts.begin(), contacts.end()});
    // Replaces the whole presence map, so presence known for users who aren't friends goes too.
    // Friends u1 and u2 give the single entry offline: u1, u2; without friends that entry holds an
    // empty set.
    contactStates_.assign({{Murmel::UserStateTypeOffLine, std::move(offline)}});
  });
}

void MurmelStore::replaceFriendRequests(const std::vector<Murmel::FriendRequest>& requests) {
  actions_.run("_MurmelStore.replaceFriendRequests", [&] {
    std::vector<std::pair<std::string, Murmel::FriendRequest>> entries;
    for (const auto& request : requests) entries.emplace_back(request.id(), request);
    friendRequests_.assign(entries);
  });
}

// The list is taken as it is, with no search for duplicates, and whatever the channel held before
// is gone.
void MurmelStore::setChannelMessages(const std::string& channelId, MessageList list) {
  actions_.run("_MurmelStore.setChannelMessages", [&] { messages_.set(channelId, std::move(list)); });
}

// Changes the held value only; updateUserState is the one that asks the service.
void MurmelStore::setOwnUserState(Murmel::UserStateType type) {
  actions_.run("_MurmelStore.setOwnUserState", [&] { userStateType_.set(type); });
}

// Leaves contactStates_ alone, unlike replaceContactsAllOffline, so the caller brings the presence
// up to date separately with replaceContactStates.
void MurmelStore::replaceContacts(const std::vector<Murmel::Contact>& contacts) {
  actions_.run("_MurmelStore.replaceContacts", [&] {
    std::vector<std::pair<std::string, Murmel::Contact>> entries;
    for (const auto& contact : contacts) entries.emplace_back(contact.userid(), contact);
    contacts_.assign(entries);
  });
}

void MurmelStore::replaceContactStates(
    const std::vector<std::pair<Murmel::UserStateType, std::set<std::string>>>& states) {
  actions_.run("_MurmelStore.replaceContactStates", [&] { contactStates_.assign(states); });
}

void MurmelStore::replaceBlocked(std::vector<std::string> userIds) {
  actions_.run("_MurmelStore.replaceBlocked", [&] { blocked_.assign(std::move(userIds)); });
}

// Held requests with other ids stay, unlike in replaceFriendRequests. The box isn't written here.
void MurmelStore::putFriendRequests(const std::vector<Murmel::FriendRequest>& requests) {
  actions_.run("_MurmelStore.putFriendRequests", [&] {
    for (const auto& request : requests) friendRequests_.set(request.id(), request);
  });
}

// Touches the store alone: no request is sent and the box keeps its record, where removeContact
// does both and clears the presence as well.
void MurmelStore::dropContact(const std::string& userId) {
  actions_.run("_MurmelStore.dropContact", [&] { contacts_.remove(userId); });
}

// Replaces the members entry, so members missing from the given map are dropped, where
// appendHeadMessages would keep them. The id is copied before the channel is moved from, and
// members_ is written first as there.
void MurmelStore::registerChannel(Murmel::Channel channel, MemberMap members) {
  actions_.run("_MurmelStore.registerChannel", [&] {
    const std::string channelId = channel.id();
    members_.set(channelId, std::move(members));
    channels_.set(channelId, std::move(channel));
  });
}

std::string MurmelStore::toString() const {
  std::string presence = "{";
  for (const auto& [type, users] : contactStates_) {
    if (presence.size() > 1) presence += ", ";
    presence += Murmel::UserStateType_Name(type) + ": [";
    // A flag instead of the size test used elsewhere, because the text already holds the type name
    // when the first user is added.
    bool first = true;
    for (const auto& user : users) {
      presence += (first ? "" : ", ") + escapeForLog(user, 100);
      first = false;
    }
    presence += "]";
  }
  presence += "}";
  std::string memberText = "{";
  for (const auto& [channelId, channelMembers] : members_) {
    if (memberText.size() > 1) memberText += ", ";
    memberText += escapeForLog(channelId, 100) + ": " + keysOf(channelMembers);
  }
  memberText += "}";
  std::string blockedText = "[";
  for (const auto& user : blocked_) {
    if (blockedText.size() > 1) blockedText += ", ";
    blockedText += escapeForLog(user, 100);
  }
  blockedText += "]";
  std::string messageText = "{";
  for (const auto& [channelId, list] : messages_) {
    if (messageText.size() > 1) messageText += ", ";
    // Only the count is written, for example "c1: 3 messages", which keeps the messages' text out
    // of the result.
    messageText += escapeForLog(channelId, 100) + ": " + std::to_string(list.size()) + " messages";
  }
  messageText += "}";
  return "userStateType: " + Murmel::UserStateType_Name(userStateType_.get()) + "\n" + "contactStates: " + presence +
         "\n" + "contacts: " + keysOf(contacts_) + "\n" + "channels: " + keysOf(channels_) + "\n" +
         "members: " + memberText + "\n" + "friendRequests: " + keysOf(friendRequests_) + "\n" +
         "blocked: " + blockedText + "\n" + "messages: " + messageText;
}

}  // namespace dorvel
