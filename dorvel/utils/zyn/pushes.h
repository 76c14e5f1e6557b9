#pragma once

// Bridge calls the application sends to the game launcher unasked, and the replies to its calls.
// UI loop only. Absent texts go out as JSON null. Nothing waits for the launcher's answers.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace dorvel::zyn {

using OptionalText = std::optional<std::string>;

// Sends {"type":1,"content":{"name":name,"arguments":arguments}} with a fresh packet id.
void sendPush(const std::string& name, nlohmann::ordered_json arguments);
// Sends {"type":0,"content":content} under the id of the call it answers.
void sendReply(int32_t callId, const nlohmann::ordered_json& content);

void textChatRecentChannel(const std::string& channelId, const std::vector<std::string>& memberUserIds);
void textChatMessageCreated(const std::string& channelId, const std::vector<std::string>& memberUserIds,
                            const OptionalText& senderUserId, int messageType, const std::string& content,
                            const std::string& createdSeconds, const std::string& messageId, const std::string& nonce);
void accountSingleSignOn();
// operation: 0 reset, 1 entry.
void relationFriendRequestChanged(int operation, const OptionalText& fromUserId, const OptionalText& toUserId,
                                  const OptionalText& requestId);
// operation: 0 record, 1 end of the page.
void textChatHistoryRecord(int operation, const std::string& channelId, const OptionalText& senderUserId,
                           const OptionalText& createdSeconds, const OptionalText& content, int messageType,
                           const OptionalText& messageId, const OptionalText& nonce);
void relationOnBlockChanged(int operation, const OptionalText& userId);
void textChatSubZoneMessageCreated(const std::string& subZoneId, const std::string& subZoneMemberId,
                                   const std::string& content, const std::string& timestampSeconds,
                                   const std::string& nonce, const std::string& typeName);
// operation: 0 reset, 1 entry, 3 presence change; presence: 0 online … 4 offline.
void relationOnFriendChanged(int operation, const OptionalText& userId, int presence, const OptionalText& channelId);

}  // namespace dorvel::zyn
