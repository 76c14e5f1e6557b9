#include "dorvel/global/murmel/server_sync.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "dorvel/global/murmel/murmel_store.h"
#include "dorvel/global/murmel/start_up_chain.h"
#include "dorvel/persistence/box_records.h"
#include "dorvel/utils/log.h"
#include "murmel/src/client/chat_service.h"
#include "murmel/src/model/contacts_checksum.h"

namespace dorvel {

namespace {

// The reply to `request`, or why there is none to use: the request failed, or the session it was
// sent for ended while it waited. An error reply is answered: each step decides what it means.
struct Asked {
  std::optional<Murmel::Response> reply;
  StepFailure failure;
};

QCoro::Task<Asked> ask(const StartUpContext& context, Murmel::Request request) {
  murmel::ReplyFuture pending = context.chat->send(std::move(request));
  murmel::SendResult result = co_await pending;
  if (!result.ok()) co_return Asked{std::nullopt, "request failed: " + result.error};
  if (!context.isLive()) co_return Asked{std::nullopt, std::string("the session ended")};
  co_return Asked{std::move(result.response), std::nullopt};
}

StepFailure errorOf(const Murmel::Response& reply) {
  if (!reply.has_error()) return std::nullopt;
  return "the service answered error " + std::to_string(reply.error().code());
}

// The first synchronisation: an error reply fails the run, so the user stays unflagged. What it
// receives is held as well as stored, so the store need not wait for the next start.

// Every channel is stored with its members. The channels in use, those the user is in (a member
// who has not left) and has not archived, are stored active and held at once, as the local start-up
// load holds them on a later start; the others are stored inactive.
QCoro::Task<StepFailure> recoverChannel(StartUpContext context) {
  Murmel::Request request;
  request.mutable_getchannels();
  const Asked asked = co_await ask(context, std::move(request));
  if (asked.failure) co_return asked.failure;
  if (auto error = errorOf(*asked.reply)) co_return error;
  std::vector<Murmel::Channel> inactive;
  std::vector<Murmel::ChannelMember> storedMembers;
  for (const auto& [id, received] : asked.reply->channels().channels()) {
    Murmel::Channel channel = received;
    channel.clear_members();
    if (channel.id() != id) {
      inactive.push_back(std::move(channel));
      continue;
    }
    MurmelStore::MemberMap present;
    bool joined = false;
    for (const auto& [memberId, given] : received.members()) {
      if (!given.channelid().empty() && given.channelid() != id) continue;
      Murmel::ChannelMember member = given;
      member.set_channelid(id);
      if (!member.exit()) {
        joined = joined || member.userid() == context.userId;
        present.emplace(memberId, member);
      }
      storedMembers.push_back(std::move(member));
    }
    if (!joined || channel.archived()) {
      inactive.push_back(std::move(channel));
      continue;
    }
    box::ChannelBox::upsert(channel);
    context.store.registerChannel(std::move(channel), std::move(present));
  }
  box::ChannelBox::bulkUpsert(inactive);
  co_await box::ChannelMemberBox::bulkUpsert(std::move(storedMembers));
  co_return std::nullopt;
}

QCoro::Task<StepFailure> recoverContact(StartUpContext context) {
  Murmel::Request request;
  request.mutable_getcontacts();
  const Asked asked = co_await ask(context, std::move(request));
  if (asked.failure) co_return asked.failure;
  if (auto error = errorOf(*asked.reply)) co_return error;
  const auto& received = asked.reply->contacts().contacts();
  const std::vector<Murmel::Contact> contacts(received.begin(), received.end());
  box::ContactBox::fullUpdate(contacts);
  context.store.replaceContacts(contacts);
  co_return std::nullopt;
}

QCoro::Task<StepFailure> recoverFriendRequest(StartUpContext context) {
  Murmel::Request request;
  request.mutable_getfriendrequests();
  const Asked asked = co_await ask(context, std::move(request));
  if (asked.failure) co_return asked.failure;
  if (auto error = errorOf(*asked.reply)) co_return error;
  const auto& received = asked.reply->friendrequests().requests();
  const std::vector<Murmel::FriendRequest> requests(received.begin(), received.end());
  box::FriendRequestBox::bulkUpsert(requests, box::toMilliseconds(asked.reply->timestamp()));
  // Later connections ask only for what changed since this reply: these are held now.
  context.store.putFriendRequests(requests);
  co_return std::nullopt;
}

// The synchronisation of every connection: error replies read as empty results.

QCoro::Task<StepFailure> loadChannels(StartUpContext) { co_return std::nullopt; }

QCoro::Task<StepFailure> loadContacts(StartUpContext context) {
  std::vector<Murmel::Contact> held;
  std::vector<std::string> heldIds;
  for (const auto& [userId, contact] : context.store.contacts()) {
    held.push_back(contact);
    heldIds.push_back(userId);
  }
  const std::string checksum = murmel::contactsChecksum(heldIds);

  Murmel::Request request;
  request.mutable_getcontacts()->set_checksumonly(true);
  Asked asked = co_await ask(context, request);
  if (asked.failure) co_return asked.failure;
  if (asked.reply->contacts().checksum() != checksum) {
    request.mutable_getcontacts()->set_checksumonly(false);
    asked = co_await ask(context, request);
    if (asked.failure) co_return asked.failure;
    const auto& received = asked.reply->contacts().contacts();
    held.assign(received.begin(), received.end());
    box::ContactBox::fullUpdate(held);
    std::set<std::string> kept;
    for (const auto& contact : held) kept.insert(contact.userid());
    for (const auto& userId : heldIds) {
      if (kept.count(userId) == 0) box::ContactBox::inactivate(userId);
    }
  }

  Murmel::Request presence;
  auto* userIds = presence.mutable_getuserstate()->mutable_userids();
  for (const auto& contact : held) userIds->Add(std::string(contact.userid()));
  userIds->Add(std::string(context.userId));
  asked = co_await ask(context, std::move(presence));
  if (asked.failure) co_return asked.failure;

  std::vector<std::pair<Murmel::UserStateType, std::set<std::string>>> states;
  for (const auto& state : asked.reply->userstates().userstates()) {
    if (state.userid() == context.userId) {
      context.store.setOwnUserState(state.type());
      continue;
    }
    auto found =
        std::find_if(states.begin(), states.end(), [&](const auto& entry) { return entry.first == state.type(); });
    if (found == states.end()) found = states.insert(states.end(), {state.type(), {}});
    found->second.insert(state.userid());
  }
  context.store.replaceContacts(held);
  context.store.replaceContactStates(states);
  co_return std::nullopt;
}

QCoro::Task<StepFailure> loadFriendRequests(StartUpContext context) {
  Murmel::Request request;
  *request.mutable_getupdatedfriendrequests()->mutable_since() = box::LastUpdateBox::value();
  const Asked asked = co_await ask(context, std::move(request));
  if (asked.failure) co_return asked.failure;
  const auto& received = asked.reply->friendrequests().requests();
  if (received.empty()) co_return std::nullopt;
  const std::vector<Murmel::FriendRequest> requests(received.begin(), received.end());
  box::FriendRequestBox::bulkUpsert(requests, box::toMilliseconds(asked.reply->timestamp()));
  context.store.putFriendRequests(requests);
  co_return std::nullopt;
}

QCoro::Task<StepFailure> loadBlockedList(StartUpContext context) {
  Murmel::Request request;
  request.mutable_getblocked();
  const Asked asked = co_await ask(context, std::move(request));
  if (asked.failure) co_return asked.failure;
  // A failed query keeps the list held before rather than showing nobody blocked.
  if (auto error = errorOf(*asked.reply)) co_return error;
  const auto& userIds = asked.reply->blocked().userids();
  context.store.replaceBlocked({userIds.begin(), userIds.end()});
  co_return std::nullopt;
}

QCoro::Task<bool> runSync(std::vector<StartUpNode> chain, MurmelStore& store, const SessionScope& session,
                          murmel::ChatRequests& chat, std::string userId, std::string what) {
  if (!session.isOpen()) {
    log(what + " skipped: no open session", LogLevel::warning);
    co_return false;
  }
  // Built before the await: GCC destroys a braced temporary inside a co_await expression twice.
  const StartUpContext context{store, session, session.ticket(), std::move(userId), &chat};
  const StepFailure failure = co_await runStartUpChain(std::move(chain), context);
  if (failure) {
    log(what + " failed: " + escapeForLog(*failure, 200), LogLevel::warning);
    co_return false;
  }
  co_return true;
}

}  // namespace

QCoro::Task<bool> onEverBeginToServer(MurmelStore& store, const SessionScope& session, murmel::ChatRequests& chat) {
  std::vector<StartUpNode> chain{{recoverChannel, {}}, {recoverContact, {}}, {recoverFriendRequest, {}}};
  const bool synced = co_await runSync(std::move(chain), store, session, chat, session.userId().value_or(""),
                                       "First chat synchronisation");
  co_return synced;
}

QCoro::Task<bool> onStartUpToServer(MurmelStore& store, const SessionScope& session, murmel::ChatRequests& chat,
                                    std::string userId) {
  std::vector<StartUpNode> chain{
      {loadChannels, {}}, {loadContacts, {}}, {loadFriendRequests, {}}, {loadBlockedList, {}}};
  const bool synced =
      co_await runSync(std::move(chain), store, session, chat, std::move(userId), "Chat start-up synchronisation");
  co_return synced;
}

}  // namespace dorvel
