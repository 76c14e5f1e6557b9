/*
 * Turns application events into calls to the launcher and answers the launcher's own calls. Each
 * typed function packs its parameters by position into a JSON array and passes it to sendPush,
 * which adds the name and a fresh id and pushes the frame on a named channel. Replies go another
 * way: sendReply writes to a numbered pipe under the caller's id.
 */
#include "dorvel/utils/zyn/pushes.h"

#include "dorvel/utils/zyn/packet.h"
#include "zyn_vellix/src/zyn_binding.h"

namespace dorvel::zyn {

namespace {

// Must stay equal to the launcher pipe number in sdk.cpp, or replies would leave on another pipe
// than the calls came in on.
constexpr int32_t kLauncherPipe = 1;
constexpr const char* kLauncherChannel = "tolv_to_launcher";

// Only an absent text becomes null: a present but empty one goes out as "".
nlohmann::ordered_json orNull(const OptionalText& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

void sendPush(const std::string& name, nlohmann::ordered_json arguments) {
  FunctionCall call{name, std::move(arguments)};
  // The frame is binary: its kind field, 1 in four bytes, already holds three zero bytes, so the
  // length must come from size() and never from a zero-terminated reading.
  const std::string frame = frameOf(::zyn::nextId(), JsonData::call, call.toJson());
  ::zyn::push(kLauncherChannel, frame.data(), static_cast<int32_t>(frame.size()));
}

// A reply carries no name, so `callId` is its only link to the call: pass the id the call arrived
// with.
void sendReply(int32_t callId, const nlohmann::ordered_json& content) {
  const std::string frame = frameOf(callId, JsonData::reply, content);
  ::zyn::exhale(kLauncherPipe, frame.data(), static_cast<int32_t>(frame.size()));
}

// The members stay one nested array: channel "c" with members "a" and "b" gives ["c",["a","b"]],
// and without members ["c",[]].
void textChatRecentChannel(const std::string& channelId, const std::vector<std::string>& memberUserIds) {
  sendPush("zyn_text_chat_recent_channel", nlohmann::ordered_json::array({channelId, memberUserIds}));
}

void textChatMessageCreated(const std::string& channelId, const std::vector<std::string>& memberUserIds,
                            const OptionalText& senderUserId, int messageType, const std::string& content,
                            const std::string& createdSeconds, const std::string& messageId, const std::string& nonce) {
  sendPush("zyn_text_chat_message_created",
           nlohmann::ordered_json::array({channelId, memberUserIds, orNull(senderUserId), messageType, content,
                                          createdSeconds, messageId, nonce}));
}

void accountSingleSignOn() { sendPush("zyn_account_single_sign_on", nlohmann::ordered_json::array()); }

void relationFriendRequestChanged(int operation, const OptionalText& fromUserId, const OptionalText& toUserId,
                                  const OptionalText& requestId) {
  sendPush("zyn_relation_friend_request_changed",
           nlohmann::ordered_json::array({operation, orNull(fromUserId), orNull(toUserId), orNull(requestId)}));
}

// The order differs from textChatMessageCreated: here the time comes before the content and the
// type after it. Absent texts keep their place as null, so later positions do not shift.
void textChatHistoryRecord(int operation, const std::string& channelId, const OptionalText& senderUserId,
                           const OptionalText& createdSeconds, const OptionalText& content, int messageType,
                           const OptionalText& messageId, const OptionalText& nonce) {
  sendPush("zyn_text_chat_history_record",
           nlohmann::ordered_json::array({operation, channelId, orNull(senderUserId), orNull(createdSeconds),
                                          orNull(content), messageType, orNull(messageId), orNull(nonce)}));
}

void relationOnBlockChanged(int operation, const OptionalText& userId) {
  sendPush("zyn_relation_on_block_changed", nlohmann::ordered_json::array({operation, orNull(userId)}));
}

void textChatSubZoneMessageCreated(const std::string& subZoneId, const std::string& subZoneMemberId,
                                   const std::string& content, const std::string& timestampSeconds,
                                   const std::string& nonce, const std::string& typeName) {
  sendPush("zyn_text_chat_sub_zone_message_created",
           nlohmann::ordered_json::array({subZoneId, subZoneMemberId, content, timestampSeconds, nonce, typeName}));
}

void relationOnFriendChanged(int operation, const OptionalText& userId, int presence, const OptionalText& channelId) {
  sendPush("zyn_relation_on_friend_changed",
           nlohmann::ordered_json::array({operation, orNull(userId), presence, orNull(channelId)}));
}

}  // namespace dorvel::zyn
