#pragma once

#include <QCoro/QCoroTask>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dorvel/persistence/box_record.h"
#include "murmel/src/model/channel.pb.h"
#include "murmel/src/model/message.pb.h"
#include "murmel/src/model/relationship.pb.h"

// The records the application keeps in its boxes, and the operations on each box. Records hold
// plain texts, integers and booleans: times as milliseconds since the epoch, enumerations as their
// protocol numbers, nested protocol records as tag-keyed JSON. Every operation finds its box among
// the open boxes and throws BoxNotOpen when it is not open.
namespace dorvel::box {

// Protocol time to stored milliseconds (below a millisecond is dropped), and back.
std::int64_t toMilliseconds(const google::protobuf::Timestamp& time);
google::protobuf::Timestamp fromMilliseconds(std::int64_t milliseconds);

struct UserPersistence {
  static constexpr int kTypeId = 1;
  std::array<std::string, 8> texts;
  std::int64_t number = 0;
  DateTime time{};

  std::string toBytes() const;
  static std::optional<UserPersistence> fromBytes(std::string_view bytes);
};

struct ContactBox {
  static constexpr int kTypeId = 2;
  static constexpr const char* kBoxName = "contact";
  std::string userId;
  std::string channelId;
  bool active = false;
  std::string alias;
  std::int64_t sourceType = 0;
  std::string from;

  std::string toBytes() const;
  static std::optional<ContactBox> fromBytes(std::string_view bytes);

  static void upsert(const Murmel::Contact& contact);
  // Afterwards exactly `contacts` are active; others stay stored, inactive.
  static void fullUpdate(const std::vector<Murmel::Contact>& contacts);
  static void inactivate(const std::string& userId);
  static std::map<std::string, Murmel::Contact> getActive();
};

struct ChannelBox {
  static constexpr int kTypeId = 3;
  static constexpr const char* kBoxName = "channel";
  std::string id;
  std::int64_t type = 0;
  std::string name;
  std::int64_t createdTime = 0;
  std::int64_t memberUpdatedTime = 0;
  std::int64_t metaUpdatedTime = 0;
  bool active = false;
  bool mute = false;
  bool archived = false;

  std::string toBytes() const;
  static std::optional<ChannelBox> fromBytes(std::string_view bytes);

  static void upsert(const Murmel::Channel& channel, bool active = true);
  static void bulkUpsert(const std::vector<Murmel::Channel>& channels);
  static void activeIfAbsentUpsert(const Murmel::Channel& channel);
  static std::optional<Murmel::Channel> get(const std::string& id);
  static std::map<std::string, Murmel::Channel> getActive();
};

struct FriendRequestBox {
  static constexpr int kTypeId = 4;
  static constexpr const char* kBoxName = "friend-request";
  std::string id;
  std::string from;
  std::string to;
  std::string message;  // always written empty
  std::int64_t state = 0;
  std::int64_t updatedTime = 0;

  std::string toBytes() const;
  static std::optional<FriendRequestBox> fromBytes(std::string_view bytes);

  // `time` is the chat server's time of the reply, in milliseconds.
  static void upsert(const Murmel::FriendRequest& request, std::int64_t time);
  static void bulkUpsert(const std::vector<Murmel::FriendRequest>& requests, std::int64_t time);
  static void bulkRemove(const std::vector<std::string>& ids);
  static std::vector<Murmel::FriendRequest> all();
};

struct ChannelMemberBox {
  static constexpr int kTypeId = 5;
  static constexpr const char* kBoxName = "channelMember";
  std::string id;
  std::string channelId;
  std::string userId;
  std::int64_t role = 0;
  std::int64_t joinTime = 0;
  bool exit = false;

  std::string toBytes() const;
  static std::optional<ChannelMemberBox> fromBytes(std::string_view bytes);

  static QCoro::Task<> bulkUpsert(std::vector<Murmel::ChannelMember> members);
  static std::map<std::string, Murmel::ChannelMember> getMembers(const std::string& channelId);
};

struct NewestMessages {
  std::vector<std::vector<Murmel::Message>> perChannel;
  std::string error;  // empty when every channel was read
};

struct MessageBox {
  static constexpr int kTypeId = 6;
  static constexpr int kPageSize = 50;
  std::string id;
  std::int64_t type = 0;
  std::string channelId;
  std::string memberId;
  std::string content;
  std::string nonce;
  std::int64_t createdTime = 0;
  std::string meta;       // MessageMeta as tag-keyed JSON
  std::string richSpans;  // RichSpans as tag-keyed JSON
  std::string notice;     // NoticeData as tag-keyed JSON

  std::string toBytes() const;
  static std::optional<MessageBox> fromBytes(std::string_view bytes);
  // The same, read into `record` in place (the box engine opens thousands of these straight into
  // their map); false, leaving `record` partly assigned, when the bytes cannot be read.
  static bool readBytes(std::string_view bytes, MessageBox& record);

  // False, writing nothing, when a message with that id is stored already. Arguments of these
  // tasks are taken by value: a task waits for its box and outlives the caller's temporaries.
  static QCoro::Task<bool> insert(Murmel::Message message);
  // Newest first: at most `limit` messages, only those strictly older than `before` when given.
  // Equal times come in id order.
  static QCoro::Task<std::vector<Murmel::Message>> get(std::string channelId,
                                                       std::optional<std::int64_t> before = std::nullopt,
                                                       int limit = kPageSize);
  // What `get` answers with its defaults, for every channel at once, in the order of `channelIds`,
  // without opening their boxes: the start-up load of many long channels reads only what it shows.
  static QCoro::Task<NewestMessages> newestOfChannels(std::vector<std::string> channelIds);
  // The stored creation time, read from a record's bytes without decoding the rest.
  static std::optional<std::int64_t> createdTimeOf(std::string_view bytes);

  static MessageBox fromMessage(const Murmel::Message& message);
  Murmel::Message toMessage() const;
};

struct LastUpdateBox {
  static constexpr int kTypeId = 7;
  static constexpr const char* kBoxName = "last-update";
  static constexpr const char* kFriendRequest = "friendRequest";
  std::int64_t time = 0;
  std::string type;

  std::string toBytes() const;
  static std::optional<LastUpdateBox> fromBytes(std::string_view bytes);

  static void update(std::int64_t time);
  // The time of the newest friend-request mark, or now when there is none.
  static google::protobuf::Timestamp value();
};

struct CachedImageBox {
  static constexpr int kTypeId = 8;
  static constexpr const char* kBoxName = "cached-image";
  std::string url;
  std::string path;

  std::string toBytes() const;
  static std::optional<CachedImageBox> fromBytes(std::string_view bytes);

  static std::optional<std::string> get(const std::string& url);
  static void set(const std::string& url, const std::string& path);
  static void remove(const std::string& url);
};

}  // namespace dorvel::box
