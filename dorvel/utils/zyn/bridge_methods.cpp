/*
 * Builds the table of handlers that answers the game launcher's calls about friends, chats,
 * invitations, share links and analytics. A handler checks its positional arguments, reads the
 * stores through a `Bridge` or sends a chat request, and answers through its responder; lists
 * travel as separate pushes instead of in the reply. Handlers that wait are coroutines wrapped by
 * `asynchronous`, so whatever they throw becomes the error reply. Those that await a chat reply
 * take a session ticket before sending and pass the result through `liveReply`, which keeps an
 * answer from one session out of the next.
 */
#include "dorvel/utils/zyn/bridge_methods.h"

#include <QUrl>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dorvel/global/murmel/murmel_store.h"
#include "dorvel/global/session/session_scope.h"
#include "dorvel/global/store/global_store.h"
#include "dorvel/murmel_message/message_util.h"
#include "dorvel/persistence/box_records.h"
#include "dorvel/utils/analytics.h"
#include "dorvel/utils/configuration.h"
#include "dorvel/utils/website.h"
#include "dorvel/utils/zyn/pushes.h"
#include "engine/async/uncaught_error.h"
#include "korvan/src/backend_client.h"
#include "korvan/src/gateway.pb.h"
#include "korvan/src/gateway_client.h"
#include "murmel/src/client/chat_service.h"
#include "murmel/src/model/errors.pb.h"

namespace dorvel::zyn {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// First argument of the relation pushes: one `kReset` opens a list, then each row follows as
// `kEntry`. `kHistoryEnd` has the same number as `kEntry` but belongs to the history push, where 0
// marks a message and 1 the end.
constexpr int kReset = 0;
constexpr int kEntry = 1;
constexpr int kHistoryEnd = 1;
// Reply text of `requestStranger`. Besides the signed-out case it also answers a session that
// ended midway and a stranger request the chat service refused, so the launcher can't tell these
// apart.
constexpr const char* kSignedOutError = "error";

// Holds references only, so copying it into handlers and coroutines is cheap, but the four objects
// must outlive the method table and every call still waiting.
struct Bridge {
  const GlobalStore& global;
  MurmelStore& store;
  SessionScope& session;
  murmel::ChatRequests& chat;

  bool signedIn() const { return session.isOpen(); }
};

// Arguments that do not fit fail the call (its error reply) with a message that names the call's slot.
const json& argumentAt(const json& arguments, std::size_t index) {
  // The bounds check has to come first: indexing a constant JSON array past its end is undefined.
  // The returned reference points into `arguments` and is valid only as long as they are.
  if (!arguments.is_array() || index >= arguments.size()) {
    throw std::invalid_argument("bridge call: argument " + std::to_string(index) + " is missing");
  }
  return arguments[index];
}

std::string textAt(const json& arguments, std::size_t index) {
  const json& value = argumentAt(arguments, index);
  if (!value.is_string())
    throw std::invalid_argument("bridge call: argument " + std::to_string(index) + " is not a text");
  return value.get<std::string>();
}

std::int64_t integerAt(const json& arguments, std::size_t index) {
  const json& value = argumentAt(arguments, index);
  // True for signed and unsigned whole numbers alike; 3.0 is a floating-point value and is
  // refused.
  if (!value.is_number_integer()) {
    throw std::invalid_argument("bridge call: argument " + std::to_string(index) + " is not an integer");
  }
  // JSON numbers above the signed range are held as unsigned and would turn negative when
  // converted. They are capped instead: 9223372036854775808 becomes 9223372036854775807.
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return value.get<std::int64_t>();
}

// The reply of a request sent for the session of `ticket`; none when the session ended meanwhile.
// A failed request fails the call.
std::optional<Murmel::Response> liveReply(const Bridge& bridge, const SessionTicket& ticket,
                                          murmel::SendResult result) {
  // A request that failed to get a reply throws even when the session is gone. An error sent by
  // the chat service is different: it arrives as a normal response, and callers test `has_error()`
  // themselves.
  if (!result.ok()) throw std::runtime_error("chat request failed: " + result.error);
  // Being signed in is not enough, since a new session may have opened while the request was under
  // way; the ticket ties the reply to the session that asked.
  if (!ticket.isCurrent() || !bridge.signedIn()) return std::nullopt;
  return std::move(result.response);
}

// Runs an asynchronous handler; its failure is the call's error reply.
template <typename Body>
BridgeHandler asynchronous(Body body) {
  // `arguments` is only a reference for the duration of the call, while the task may run on long
  // after. The coroutines therefore take the arguments, the bridge and the responder by value;
  // taking them by reference would leave them dangling after the first suspension.
  return
      [body](const json& arguments, BridgeResponder responder) { answerLater(body(arguments, responder), responder); };
}

// Encodes the id as a single path component, so a slash in it can't add a path level: "a/b c" ends
// up as "/app/spaces/a%2Fb%20c". No session is needed.
std::string shareLink(const std::string& spaceId) {
  return websiteUrl(configuration().environment(),
                    "/app/spaces/" + QUrl::toPercentEncoding(QString::fromStdString(spaceId)).toStdString());
}

// Replies 1 when the chat service accepted the message and 0 when it refused, the user is signed
// out or the session ended meanwhile. A request that got no reply at all gives the error reply,
// not 0. Arguments are checked before the session, so a malformed call fails even when signed out.
QCoro::Task<void> postSubZoneMessage(Bridge bridge, json arguments, BridgeResponder responder) {
  const std::string subZoneId = textAt(arguments, 0);
  const std::string text = textAt(arguments, 1);
  const std::string nonce = textAt(arguments, 2);
  const std::int64_t type = integerAt(arguments, 3);
  // The range is tested before the cast because narrowing could turn a wrong number into a valid
  // type: 4294967297 would become 1.
  if (type < 0 || type > std::numeric_limits<int>::max() ||
      !Murmel::SubZoneMessageType_IsValid(static_cast<int>(type))) {
    throw std::invalid_argument("bridge call: no sub-zone message type " + std::to_string(type));
  }
  if (!bridge.signedIn()) {
    responder.reply(0);
    co_return;
  }
  const SessionTicket ticket = bridge.session.ticket();
  Murmel::Request request;
  auto* post = request.mutable_postsubzonemessage();
  post->set_subzoneid(subZoneId);
  post->set_text(text);
  post->set_nonce(nonce);
  post->set_type(static_cast<Murmel::SubZoneMessageType>(type));
  murmel::ReplyFuture pending = bridge.chat.send(std::move(request));
  const auto reply = liveReply(bridge, ticket, co_await pending);
  responder.reply(reply && !reply->has_error() ? 1 : 0);
}

QCoro::Task<void> requestFriend(Bridge bridge, json arguments, BridgeResponder responder) {
  const std::string userId = textAt(arguments, 0);
  argumentAt(arguments, 1);  // present, not used
  const std::string sourceId = textAt(arguments, 2);
  // The session is not looked at here; the store's result alone decides between 1 and 0.
  const bool sent = co_await bridge.store.onSendFriendRequest(userId, sourceId);
  responder.reply(sent ? 1 : 0);
}

// The friends go out as pushes, and the null reply follows the last of them, so it marks the list
// as complete. Signed out, the launcher gets the reset and no entries.
void getFriends(const Bridge& bridge, BridgeResponder responder) {
  relationOnFriendChanged(kReset, std::nullopt, 0, std::nullopt);
  if (bridge.signedIn()) {
    for (const auto& [type, users] : bridge.store.contactStates()) {
      for (const auto& userId : users) {
        const Murmel::Contact* contact = bridge.store.contacts().find(userId);
        // Presence is also known of users who are no friends (any more): only friends are listed.
        if (contact == nullptr) continue;
        // A user is pushed once for each presence type that lists them, with the type as its plain
        // number.
        relationOnFriendChanged(kEntry, userId, static_cast<int>(type), contact->channelid());
      }
    }
  }
  responder.reply(nullptr);
}

// Works like `getFriends`: a reset, one push per user, then the null reply.
void getBlocked(const Bridge& bridge, BridgeResponder responder) {
  relationOnBlockChanged(kReset, std::nullopt);
  // The blocked list outlives a logout until the next synchronisation: never shown signed out.
  if (bridge.signedIn()) {
    for (const auto& userId : bridge.store.blocked()) relationOnBlockChanged(kEntry, userId);
  }
  responder.reply(nullptr);
}

// Sends a friend an in-game invitation as a media message in their shared channel. A user who is
// not among the contacts fails the call; an unknown game or an ended session gives null and sends
// nothing.
QCoro::Task<void> sendInvitation(Bridge bridge, json arguments, BridgeResponder responder) {
  const std::string userId = textAt(arguments, 0);
  const std::string gameId = textAt(arguments, 1);
  const std::string roomName = textAt(arguments, 2);
  if (!bridge.signedIn()) {
    responder.reply(nullptr);
    co_return;
  }
  const Murmel::Contact* contact = bridge.store.contacts().find(userId);
  if (contact == nullptr) throw std::invalid_argument("bridge call: the invited user is no friend");
  // Channel id and user are copied before the first suspension: the contact belongs to the store,
  // which may change or drop it while the game is being fetched.
  const std::string channelId = contact->channelid();
  const User currentUser = bridge.global.currentUser();
  const SessionTicket ticket = bridge.session.ticket();

  GetGameByIdArgs args;
  args.set_gameid(gameId);
  // A failed or timed-out lookup throws here, which fails the call before any message is built.
  const GetGameByIdReply game =
      co_await korvan::backendClient()->getGameById(std::move(args)).withTimeout(korvan::gatewayCallBound());
  // Tested before `values(0)` is read below, which needs at least one game.
  if (game.values().empty() || !ticket.isCurrent() || !bridge.signedIn()) {
    responder.reply(nullptr);
    co_return;
  }
  Murmel::MessageMeta meta;
  meta.set_mime("application/tolv+ingame");
  meta.set_objectid(gameId);
  auto& properties = *meta.mutable_extendedproperties();
  properties["hostUser"] = currentUser.nickname();
  properties["gameName"] = game.values(0).name();
  properties["roomName"] = roomName;
  // The message is not awaited, so the null reply doesn't tell whether it was delivered.
  engine::async::fireAndForget(
      bridge.store.onSendMessage(MessageUtil::createMediaMessage(channelId, currentUser.id(), meta)));
  responder.reply(nullptr);
}

// Sends one analytics event from two parallel lists of names and values. The launcher gets no
// reply unless an argument is malformed, which throws.
void analyticsUniversal(const json& arguments) {
  const std::string eventName = textAt(arguments, 0);
  const json& keys = argumentAt(arguments, 1);
  const json& values = argumentAt(arguments, 2);
  if (!keys.is_array() || !values.is_array()) throw std::invalid_argument("bridge call: keys and values must be lists");
  // Lists of different lengths can't be paired, so the whole event is dropped with a console line
  // and no error reply.
  if (keys.size() != values.size()) {
    std::puts("Warning: Launcher analyticsUniversal passed key-values can NOT MATCH.");
    return;
  }
  // Each name is sent once: a later value replaces an earlier one where the name first came.
  GAEvent::Attributes attributes{{"field", "launcher"}};
  // Maps each name to its index in `attributes`. "field" is entered at 0 beforehand, so a launcher
  // key of that name replaces the value "launcher" instead of adding a second attribute.
  std::unordered_map<std::string, std::size_t> positions{{"field", 0}};
  for (std::size_t i = 0; i < keys.size(); ++i) {
    std::string key = textAt(keys, i);
    std::string value = textAt(values, i);
    static constexpr std::string_view kIntSuffix = "_int";
    // Only the name loses its suffix; the value stays text. Keys "level_int", "mode", "level" with
    // values "3", "duel", "4" give field=launcher, level=4, mode=duel, because the third key meets
    // the first one's position.
    if (key.size() >= kIntSuffix.size() && key.ends_with(kIntSuffix)) key.resize(key.size() - kIntSuffix.size());
    // `attributes.size()` is the index the new attribute gets if the name is new. The map keeps
    // its own copy of the key, so the key can be moved afterwards.
    const auto [position, added] = positions.try_emplace(key, attributes.size());
    if (added) {
      attributes.emplace_back(std::move(key), std::move(value));
    } else {
      attributes[position->second].second = std::move(value);
    }
  }
  GAEvent::custom(eventName, std::move(attributes)).send();
}

QCoro::Task<void> postMessage(Bridge bridge, json arguments, BridgeResponder responder) {
  const std::string channelId = textAt(arguments, 0);
  const std::string text = textAt(arguments, 1);
  const std::string nonce = textAt(arguments, 2);
  const std::string userId = bridge.global.currentUser().id();
  // The launcher gets the id the store returns for the message; if the store throws, the call
  // fails instead.
  const std::string id =
      co_await bridge.store.onSendMessage(MessageUtil::createPlainMessage(channelId, userId, nonce, text));
  responder.reply(id);
}

// Pushes each held channel with the user ids of its members and sends no reply, so a signed-out
// call gets no answer at all.
void getRecentChannels(const Bridge& bridge) {
  if (!bridge.signedIn()) return;
  for (const auto& [channelId, channel] : bridge.store.channels()) {
    const MurmelStore::MemberMap* members = bridge.store.members().find(channelId);
    // The store is expected to hold a member map for every channel it holds. If one is missing the
    // call fails, though channels pushed before it have already gone out.
    if (members == nullptr) throw std::logic_error("a held channel without its members");
    std::vector<std::string> userIds;
    for (const auto& [id, member] : *members) userIds.push_back(member.userid());
    textChatRecentChannel(channelId, userIds);
  }
}

// Closes a history answer, also an empty one. A call that fails with an exception gets the error
// reply and no end record.
void sendHistoryEnd(const std::string& channelId) {
  textChatHistoryRecord(kHistoryEnd, channelId, std::nullopt, std::nullopt, std::nullopt, 0, std::nullopt,
                        std::nullopt);
}

// The members of a channel the user is in, by member id: as the store holds them or, for a channel
// only the boxes know (a chat with a stranger), the stored members who have not left. None for a
// channel the user is not in.
std::optional<MurmelStore::MemberMap> membersOfJoinedChannel(const Bridge& bridge, const std::string& channelId) {
  // A channel the store holds counts as joined without a further check. The result is a copy, so
  // it stays valid when the store changes.
  if (const MurmelStore::MemberMap* held = bridge.store.members().find(channelId)) return *held;
  const std::string userId = bridge.global.currentUser().id();
  MurmelStore::MemberMap members;
  bool joined = false;
  for (auto& [id, member] : box::ChannelMemberBox::getMembers(channelId)) {
    if (member.exit()) continue;
    // Reached only for members who have not left, so a user whose own record is marked as exited
    // does not count as joined.
    joined = joined || member.userid() == userId;
    members.emplace(id, std::move(member));
  }
  // Without a current user the id is empty and could match a stored member whose user id is empty
  // too; such a match must not count as joined.
  if (!joined || userId.empty()) return std::nullopt;
  return members;
}

// Pushes up to `limit` stored messages of a channel, then the end record, then the null reply. A
// limit of 0 reads nothing but still checks that the user is in the channel.
QCoro::Task<void> getHistoryRecord(Bridge bridge, json arguments, BridgeResponder responder) {
  const std::string channelId = textAt(arguments, 0);
  const std::optional<std::int64_t> before = historyBeforeMilliseconds(textAt(arguments, 1));
  const std::int64_t limit = integerAt(arguments, 2);
  if (limit < 0) throw std::invalid_argument("bridge call: a negative history limit");
  if (!bridge.signedIn()) {
    sendHistoryEnd(channelId);
    responder.reply(nullptr);
    co_return;
  }
  // Only channels the user is in have their history read.
  if (!membersOfJoinedChannel(bridge, channelId)) throw std::invalid_argument("bridge call: not a held channel");
  const SessionTicket ticket = bridge.session.ticket();
  std::vector<Murmel::Message> messages;
  if (limit > 0) {
    // The limit is capped before it is narrowed to int, so a huge value can't wrap round to a
    // small or negative one.
    messages = co_await box::MessageBox::get(channelId, before, static_cast<int>(std::min(limit, kHistoryPageCap)));
  }
  // If the session ended during the read, the messages are dropped and only the end record goes
  // out.
  if (!ticket.isCurrent() || !bridge.signedIn()) {
    sendHistoryEnd(channelId);
    responder.reply(nullptr);
    co_return;
  }
  // Looked up again because the members may have changed during the read, and the user may have
  // left the channel.
  const std::optional<MurmelStore::MemberMap> members = membersOfJoinedChannel(bridge, channelId);
  if (!members) throw std::invalid_argument("bridge call: not a held channel");
  for (const auto& message : messages) {
    const auto member = members->find(message.memberid());
    // A sender who left the channel is no member any more: sent as null.
    const OptionalText sender = member == members->end() ? OptionalText() : OptionalText(member->second.userid());
    // The time goes out as whole seconds in decimal text, the same form in which `before` is read.
    textChatHistoryRecord(0, channelId, sender, std::to_string(message.createdtime().seconds()), message.content(),
                          static_cast<int>(message.type()), message.id(), message.nonce());
  }
  sendHistoryEnd(channelId);
  responder.reply(nullptr);
}

// Pushes a reset, then every request the store holds with both its sender and receiver. There is
// no reply, and signed out the reset is all that is sent.
void getFriendRequests(const Bridge& bridge) {
  relationFriendRequestChanged(kReset, std::nullopt, std::nullopt, std::nullopt);
  if (!bridge.signedIn()) return;
  for (const auto& [id, request] : bridge.store.friendRequests()) {
    relationFriendRequestChanged(kEntry, request.from(), request.to(), request.id());
  }
}

// Accepts a request, then reloads the contacts to find the new friend's channel, which the friend
// push needs. The reply is null in every case that does not throw, so the push is what tells the
// launcher about success.
QCoro::Task<void> acceptFriendRequest(Bridge bridge, json arguments, BridgeResponder responder) {
  const std::string requestId = textAt(arguments, 0);
  const Murmel::FriendRequest* held = bridge.signedIn() ? bridge.store.friendRequests().find(requestId) : nullptr;
  if (held == nullptr) {
    responder.reply(nullptr);
    co_return;
  }
  // Copied because `held` points into the store, where the request may be gone once the coroutine
  // resumes.
  const std::string from = held->from();
  const SessionTicket ticket = bridge.session.ticket();
  Murmel::Request accept;
  accept.mutable_acceptfriendrequest()->set_requestid(requestId);
  murmel::ReplyFuture accepted = bridge.chat.send(std::move(accept));
  const auto reply = liveReply(bridge, ticket, co_await accepted);
  if (!reply) {
    responder.reply(nullptr);
    co_return;
  }
  if (reply->has_error()) {
    const auto code = reply->error().code();
    // A request the service no longer knows or has closed can never be accepted, so it is removed
    // here too. After other errors it stays and can be tried again.
    if (code == Murmel::RequestClosed || code == Murmel::RequestNotFound) {
      bridge.store.removePersistFriendRequest({requestId});
    }
    responder.reply(nullptr);
    co_return;
  }
  Murmel::Request contactsRequest;
  contactsRequest.mutable_getcontacts()->set_checksumonly(false);
  murmel::ReplyFuture contactsPending = bridge.chat.send(std::move(contactsRequest));
  const auto contacts = liveReply(bridge, ticket, co_await contactsPending);
  if (!contacts) {
    responder.reply(nullptr);
    co_return;
  }
  const Murmel::Contact* friendContact = nullptr;
  for (const auto& contact : contacts->contacts().contacts()) {
    if (contact.userid() == from) {
      friendContact = &contact;
      break;
    }
  }
  // Thrown before the request is removed below, so in this case it stays in the store although the
  // service has accepted it.
  if (friendContact == nullptr) throw std::runtime_error("the accepted friend is not among the contacts");
  // The new friend is announced with presence type 0, without consulting the store's presence
  // data.
  relationOnFriendChanged(kEntry, friendContact->userid(), 0, friendContact->channelid());
  // The store adds the contact on its own time; neither the removal of the request nor the reply
  // waits for it.
  engine::async::fireAndForget(bridge.store.onContactsAdd(*friendContact));
  bridge.store.removePersistFriendRequest({requestId});
  responder.reply(nullptr);
}

// Sends no reply, and does nothing when signed out beyond checking the argument.
void rejectFriendRequest(const Bridge& bridge, const json& arguments) {
  const std::string requestId = textAt(arguments, 0);
  if (!bridge.signedIn()) return;
  Murmel::Request reject;
  reject.mutable_rejectfriendrequest()->set_requestid(requestId);
  // Nobody waits for the answer: the request goes from the launcher's list either way.
  bridge.chat.send(std::move(reject));
  bridge.store.removePersistFriendRequest({requestId});
}

// Opens a chat with a user who need not be a friend and replies with its channel id. Channel and
// members are put into the boxes because `membersOfJoinedChannel` looks there for channels the
// store does not hold.
QCoro::Task<void> requestStranger(Bridge bridge, json arguments, BridgeResponder responder) {
  const std::string userId = textAt(arguments, 0);
  if (!bridge.signedIn()) {
    responder.reply(kSignedOutError);
    co_return;
  }
  const SessionTicket ticket = bridge.session.ticket();
  Murmel::Request request;
  request.mutable_requeststranger()->set_userid(userId);
  murmel::ReplyFuture pending = bridge.chat.send(std::move(request));
  const auto reply = liveReply(bridge, ticket, co_await pending);
  if (!reply || reply->has_error()) {
    responder.reply(kSignedOutError);
    co_return;
  }
  const std::string channelId = reply->strangerrequest().channelid();
  // A channel the store already holds needs nothing from the boxes, so both fetches are skipped.
  if (bridge.store.channels().contains(channelId)) {
    responder.reply(channelId);
    co_return;
  }
  // Fetched only when the box lacks the channel; a stored one is used as it is, without
  // refreshing.
  if (!box::ChannelBox::get(channelId)) {
    Murmel::Request channelRequest;
    channelRequest.mutable_getchannel()->set_channelid(channelId);
    murmel::ReplyFuture channelPending = bridge.chat.send(std::move(channelRequest));
    const auto channel = liveReply(bridge, ticket, co_await channelPending);
    if (!channel) {
      responder.reply(kSignedOutError);
      co_return;
    }
    // An error reply stores nothing: an empty channel would hide the real one.
    if (!channel->has_error() && channel->channel().id() == channelId)
      box::ChannelBox::upsert(channel->channel(), false);
  }
  if (box::ChannelMemberBox::getMembers(channelId).empty()) {
    Murmel::Request membersRequest;
    auto* ask = membersRequest.mutable_getchannelmembers();
    ask->set_channelid(channelId);
    // The user's own record must be included: `membersOfJoinedChannel` treats the channel as
    // joined only when it finds that record, and reading the history depends on it.
    ask->set_includingself(true);
    ask->set_includingexit(false);
    murmel::ReplyFuture membersPending = bridge.chat.send(std::move(membersRequest));
    const auto members = liveReply(bridge, ticket, co_await membersPending);
    if (!members) {
      responder.reply(kSignedOutError);
      co_return;
    }
    std::vector<Murmel::ChannelMember> received;
    for (const auto& [id, member] : members->channelmembers().members()) received.push_back(member);
    // Awaited so that the members are stored before the launcher learns the channel id and can ask
    // for its history. An error reply stores nothing, and the box is asked again next time.
    if (!members->has_error()) co_await box::ChannelMemberBox::bulkUpsert(std::move(received));
  }
  // Also reached when the service answered the channel or member request with an error; the id
  // itself came from the stranger request.
  responder.reply(channelId);
}

}  // namespace

// Turns the launcher's decimal seconds into milliseconds: "1700000000" gives 1700000000000, and an
// empty text means no bound.
std::optional<std::int64_t> historyBeforeMilliseconds(const std::string& before) {
  if (before.empty()) return std::nullopt;
  std::int64_t seconds = 0;
  const auto [end, error] = std::from_chars(before.data(), before.data() + before.size(), seconds);
  // `end` must reach the end of the text, otherwise "12x" would pass as 12. The upper limit,
  // 9223372036854775 seconds, is the largest that can be multiplied by 1000 without overflow.
  if (error != std::errc() || end != before.data() + before.size() || seconds < 0 ||
      seconds > std::numeric_limits<std::int64_t>::max() / 1000) {
    throw std::invalid_argument("bridge call: `before` is not whole seconds as decimal text");
  }
  return seconds * 1000;
}

// Each handler captures its own copy of `bridge`, so the table can be moved or copied freely.
// Handlers that leave the responder unnamed send no reply of their own; the launcher hears from
// them only through pushes, or through the error reply when they throw.
BridgeMethods launcherBridgeMethods(const GlobalStore& global, MurmelStore& store, SessionScope& session,
                                    murmel::ChatRequests& chat) {
  const Bridge bridge{global, store, session, chat};
  BridgeMethods methods;
  // Signed out, the reply is an empty text, not an error.
  methods["zyn_current_user_id"] = [bridge](const json&, BridgeResponder responder) {
    responder.reply(bridge.signedIn() ? bridge.global.currentUser().id() : std::string());
  };
  methods["zyn_text_chat_post_subs_zone_message"] =
      asynchronous([bridge](const json& arguments, BridgeResponder responder) {
        return postSubZoneMessage(bridge, arguments, std::move(responder));
      });
  methods["zyn_relation_request_friend"] = asynchronous([bridge](const json& arguments, BridgeResponder responder) {
    return requestFriend(bridge, arguments, std::move(responder));
  });
  methods["zyn_relation_get_friends"] = [bridge](const json&, BridgeResponder responder) {
    getFriends(bridge, std::move(responder));
  };
  methods["zyn_relation_get_blocked"] = [bridge](const json&, BridgeResponder responder) {
    getBlocked(bridge, std::move(responder));
  };
  methods["zyn_text_chat_send_invitation"] = asynchronous([bridge](const json& arguments, BridgeResponder responder) {
    return sendInvitation(bridge, arguments, std::move(responder));
  });
  methods["zyn_team_up_share_link"] = [](const json& arguments, BridgeResponder responder) {
    responder.reply(shareLink(textAt(arguments, 0)));
  };
  methods["zyn_analytics_universal"] = [](const json& arguments, BridgeResponder) { analyticsUniversal(arguments); };
  methods["zyn_text_chat_post_message"] = asynchronous([bridge](const json& arguments, BridgeResponder responder) {
    return postMessage(bridge, arguments, std::move(responder));
  });
  methods["zyn_text_chat_get_recent_channels"] = [bridge](const json&, BridgeResponder) { getRecentChannels(bridge); };
  methods["zyn_text_chat_get_history_record"] =
      asynchronous([bridge](const json& arguments, BridgeResponder responder) {
        return getHistoryRecord(bridge, arguments, std::move(responder));
      });
  methods["zyn_relation_get_friend_request"] = [bridge](const json&, BridgeResponder) { getFriendRequests(bridge); };
  methods["zyn_relation_remove_friend"] = [bridge](const json& arguments, BridgeResponder) {
    // Read before the session check, so a missing user id fails the call even when signed out. The
    // removal itself is not awaited.
    const std::string userId = textAt(arguments, 0);
    if (bridge.signedIn()) engine::async::fireAndForget(bridge.store.removeContact(userId));
  };
  methods["zyn_relation_accept_friend_request"] =
      asynchronous([bridge](const json& arguments, BridgeResponder responder) {
        return acceptFriendRequest(bridge, arguments, std::move(responder));
      });
  methods["zyn_relation_reject_friend_request"] = [bridge](const json& arguments, BridgeResponder) {
    rejectFriendRequest(bridge, arguments);
  };
  methods["zyn_text_chat_request_stranger"] = asynchronous([bridge](const json& arguments, BridgeResponder responder) {
    return requestStranger(bridge, arguments, std::move(responder));
  });
  return methods;
}

}  // namespace dorvel::zyn
