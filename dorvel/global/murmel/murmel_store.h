#pragma once

// The chat and social state of the signed-in user: the own presence, the friends and the presence
// of users, the channels with their members, the messages since sign-in, the friend requests and
// the blocked users. The local start-up load, the synchronisation on connect and the pushed-event
// handlers fill it; the game launcher's bridge reads it and calls its actions.
//
//   dorvel::MurmelStore store(murmelClient, session);   // the session's (UserSession), next to its scope
//   auto id = co_await store.onSendMessage(MessageUtil::createPlainMessage(...));
//
// It reaches the chat service only through ChatRequests::send and stores through the per-user
// boxes. Every action that waits takes the session's ticket first and drops its work when the
// ticket expired across the wait (logout, kick-out, another sign-in); actions started without an
// open session send nothing and answer their failure value. When the session closes, the store
// empties itself, the blocked list and the own presence included. UI loop only.

#include <QCoro/QCoroTask>

#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dorvel/murmel_message/message_util.h"
#include "engine/store/action.h"
#include "engine/store/event_stream.h"
#include "engine/store/observable.h"
#include "murmel/src/model/murmel.pb.h"

namespace murmel {
class ChatRequests;
struct SendResult;
}  // namespace murmel

namespace dorvel {

class SessionScope;
class SessionTicket;

class MurmelStore {
 public:
  using MemberMap = std::map<std::string, Murmel::ChannelMember>;
  // Newest first: element 0 is the message added last at the head.
  using MessageList = std::deque<Murmel::Message>;

  MurmelStore(murmel::ChatRequests& chat, SessionScope& session);
  MurmelStore(const MurmelStore&) = delete;
  MurmelStore& operator=(const MurmelStore&) = delete;

  // Observables (tracked reads).
  Murmel::UserStateType userStateType() const { return userStateType_.get(); }
  // Users whose presence is known, by presence type.
  const engine::store::ObservableMap<Murmel::UserStateType, std::set<std::string>>& contactStates() const {
    return contactStates_;
  }
  // Friends by user id.
  const engine::store::ObservableMap<std::string, Murmel::Contact>& contacts() const { return contacts_; }
  // Every channel id here is also a key of members().
  const engine::store::ObservableMap<std::string, Murmel::Channel>& channels() const { return channels_; }
  // Channel id to its members by member id.
  const engine::store::ObservableMap<std::string, MemberMap>& members() const { return members_; }
  const engine::store::ObservableMap<std::string, Murmel::FriendRequest>& friendRequests() const {
    return friendRequests_;
  }
  const engine::store::ObservableList<std::string>& blocked() const { return blocked_; }
  // Channel id to its messages, keyed by the messages' own channel id.
  const engine::store::ObservableMap<std::string, MessageList>& messages() const { return messages_; }

  // Asynchronous actions.

  // The presence of another user; nullopt when the service gave none (an error reply among them),
  // the request failed, or the session ended meanwhile.
  QCoro::Task<std::optional<Murmel::UserStateType>> getOtherUserState(std::string userId);
  // Sets the own presence; only online and invisible can be chosen. False, sending nothing, for
  // another type or without a session; false when the request failed or the session ended.
  QCoro::Task<bool> updateUserState(Murmel::UserStateType type);
  // Sends a chat message through its local copy, which the service's copy replaces (matched by
  // nonce). Answers the service's message id, or "" when the channel could not be resolved, the
  // service refused the message (the local copy stays), or the request failed.
  QCoro::Task<std::string> onSendMessage(MessageUnion message);
  // Adds a friend with the presence the service reports for it. False when nothing was added (no
  // user id, the request failed, the session ended).
  QCoro::Task<bool> onContactsAdd(Murmel::Contact contact);
  // Removes a friend, whatever the service answered. False, changing nothing, when the request
  // failed or the session ended.
  QCoro::Task<bool> removeContact(std::string userId);
  // Asks `userId` for friendship from a contact card; true with the request stored.
  QCoro::Task<bool> onSendFriendRequest(std::string userId, std::string sourceId);

  // Synchronous actions.

  // Adds a pushed message at the head of its channel unless the channel already holds it (same
  // non-empty nonce, or for a message without nonce the same id).
  void appendReceivedMessage(Murmel::Message message);
  // Puts the service's copy in place of the local copy with its nonce; nothing when none matches.
  void replaceTmpMessage(Murmel::Message message);
  // Each message at index 0 of its channel's list in turn (the last ends first), and the channel
  // with its members registered.
  void appendHeadMessages(std::vector<Murmel::Message> messages, Murmel::Channel channel);
  void removePersistFriendRequest(std::vector<std::string> ids);
  // Empties channels, contacts, presence, friend requests, members and messages; the own presence
  // and the blocked list stay until the next synchronisation replaces them.
  void clearMurmelStore();

  // The writers of whole observables: the local start-up load and the synchronisation on connect.

  // Replaces the channels and their members; every channel gets a members entry, empty when none
  // is given.
  void replaceChannels(const std::map<std::string, Murmel::Channel>& channels,
                       const std::map<std::string, MemberMap>& members);
  // Replaces the friends; until the service reports presence every friend counts as offline.
  void replaceContactsAllOffline(const std::map<std::string, Murmel::Contact>& contacts);
  // Replaces the friend requests; a later request with an id already given replaces the earlier.
  void replaceFriendRequests(const std::vector<Murmel::FriendRequest>& requests);
  // Replaces one channel's messages (newest first).
  void setChannelMessages(const std::string& channelId, MessageList list);

  // The writers of the synchronisation on connect and the pushed-event handlers.

  void setOwnUserState(Murmel::UserStateType type);
  // Replaces the friends by the given ones, in their order.
  void replaceContacts(const std::vector<Murmel::Contact>& contacts);
  // Replaces the presence map by the given entries, in their order (empty sets stay).
  void replaceContactStates(const std::vector<std::pair<Murmel::UserStateType, std::set<std::string>>>& states);
  void replaceBlocked(std::vector<std::string> userIds);
  // Adds the requests by id, in order; a held request with the same id is replaced.
  void putFriendRequests(const std::vector<Murmel::FriendRequest>& requests);
  // The user is no friend any more; their presence stays known.
  void dropContact(const std::string& userId);
  // Holds the channel with exactly these members.
  void registerChannel(Murmel::Channel channel, MemberMap members);

  // One line per observable, in declaration order: "name: value". Records appear by their keys
  // only, so the text never carries message content or names.
  std::string toString() const;

 private:
  // True while the ticket's session is the open one, so its boxes may be written.
  bool isLive(const SessionTicket& ticket) const;
  // The reply's response when the request succeeded and the ticket is still live.
  std::optional<Murmel::Response> liveReply(const SessionTicket& ticket, murmel::SendResult result) const;

  engine::store::ActionTask<std::optional<Murmel::UserStateType>> getOtherUserStateBody(std::string userId);
  engine::store::ActionTask<bool> updateUserStateBody(Murmel::UserStateType type);
  engine::store::ActionTask<std::string> onSendMessageBody(MessageUnion message);
  engine::store::ActionTask<bool> onContactsAddBody(Murmel::Contact contact);
  engine::store::ActionTask<bool> removeContactBody(std::string userId);
  engine::store::ActionTask<bool> onSendFriendRequestBody(std::string userId, std::string sourceId);

  murmel::ChatRequests& chat_;
  SessionScope& session_;

  engine::store::Observable<Murmel::UserStateType> userStateType_{"_MurmelStore.userStateType",
                                                                  Murmel::UserStateTypeOffLine};
  engine::store::ObservableMap<Murmel::UserStateType, std::set<std::string>> contactStates_{
      "_MurmelStore.contactStates"};
  engine::store::ObservableMap<std::string, Murmel::Contact> contacts_{"_MurmelStore.contacts"};
  engine::store::ObservableMap<std::string, Murmel::Channel> channels_{"_MurmelStore.channels"};
  engine::store::ObservableMap<std::string, MemberMap> members_{"_MurmelStore.members"};
  engine::store::ObservableMap<std::string, Murmel::FriendRequest> friendRequests_{"_MurmelStore.friendRequests"};
  engine::store::ObservableList<std::string> blocked_{"_MurmelStore.blocked"};
  engine::store::ObservableMap<std::string, MessageList> messages_{"_MurmelStore.messages"};

  engine::store::AsyncAction getOtherUserState_{"_MurmelStore.getOtherUserState"};
  engine::store::AsyncAction updateUserState_{"_MurmelStore.updateUserState"};
  engine::store::AsyncAction onSendMessage_{"_MurmelStore.onSendMessage"};
  engine::store::AsyncAction onContactsAdd_{"_MurmelStore.onContactsAdd"};
  engine::store::AsyncAction removeContact_{"_MurmelStore.removeContact"};
  engine::store::AsyncAction onSendFriendRequest_{"_MurmelStore.onSendFriendRequest"};
  engine::store::ActionController actions_{"_MurmelStore"};

  engine::store::EventSubscription clearOnSessionClose_;
};

}  // namespace dorvel
