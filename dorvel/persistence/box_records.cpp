/*
 * Converts protocol messages to stored records and back, and carries out the reads and writes on
 * the boxes that hold them. In each record type, toBytes gives a field a fixed index and the
 * reading side asks for the same index and kind, so the two must change together. Operations look
 * their box up by name when called, and change a stored record by putting back a modified copy.
 * Messages differ: their box depends on the channel and is awaited, so those operations are tasks.
 * Storing friend requests also adds a mark to the last-update box, which must therefore be open
 * too.
 */
#include "dorvel/persistence/box_records.h"

#include <google/protobuf/util/time_util.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "dorvel/persistence/box_engine.h"
#include "dorvel/persistence/database.h"
#include "dorvel/utils/log.h"
#include "murmel/src/model/tag_json.h"

namespace dorvel::box {
namespace {

template <BoxRecord T>
std::shared_ptr<Box<T>> openBox(const char* name) {
  return BoxEngine::instance().box<T>(name);
}

// A number the protocol does not define becomes the enumeration's zero value, so a stored record
// with an unfamiliar number still loads.
template <typename Enum>
Enum enumFrom(std::int64_t number, bool (*isValid)(int)) {
  return isValid(static_cast<int>(number)) ? static_cast<Enum>(number) : Enum{};
}

// Nested protocol records are stored as tag-keyed JSON; a stored text that cannot be read leaves
// the record empty rather than losing the whole message.
template <typename Proto>
Proto readNested(const std::string& json, const char* what, const std::string& messageId) {
  Proto proto;
  // An empty text means there is nothing to read, not a failure, so it gives a default record
  // without a warning.
  if (json.empty()) return proto;
  const auto read = murmel::readTagJson(std::string_view(json), proto);
  if (!read.ok)
    log("Stored " + std::string(what) + " of message " + escapeForLog(messageId) + " unreadable: " + read.error,
        LogLevel::warning);
  return proto;
}

}  // namespace

std::int64_t toMilliseconds(const google::protobuf::Timestamp& time) {
  // The chat service's times are taken within the years a Timestamp may hold, so none overflows.
  using google::protobuf::util::TimeUtil;
  // Only the seconds are clamped. At the upper limit, about 2.5e11 seconds, the product below is
  // about 2.5e17 and fits 64 bits.
  const std::int64_t seconds =
      std::clamp<std::int64_t>(time.seconds(), TimeUtil::kTimestampMinSeconds, TimeUtil::kTimestampMaxSeconds);
  const std::int64_t micros = seconds * 1'000'000 + time.nanos() / 1'000;
  // Both divisions cut toward zero: 1 s and 500,999,999 ns make 1,500,999 microseconds and then
  // 1500 ms, while 1.5 ms before the epoch becomes -1.
  return micros / 1'000;
}

google::protobuf::Timestamp fromMilliseconds(std::int64_t milliseconds) {
  google::protobuf::Timestamp time;
  std::int64_t seconds = milliseconds / 1000;
  std::int64_t rest = milliseconds % 1000;
  // A Timestamp wants nanos from 0 up even before the epoch, but % keeps the sign of the dividend.
  // For -1 ms, seconds 0 and rest -1 become seconds -1 and rest 999, which is 999,000,000 ns.
  if (rest < 0) {  // round down for times before the epoch
    seconds -= 1;
    rest += 1000;
  }
  time.set_seconds(seconds);
  time.set_nanos(static_cast<std::int32_t>(rest * 1'000'000));
  return time;
}

// ---- UserPersistence ----

std::string UserPersistence::toBytes() const {
  // Eight texts at indices 0 to 7, then the number at 8 and the time at 9, make the ten announced.
  // Changing the size of the array would shift the texts against these fixed numbers.
  RecordWriter writer(10);
  for (std::uint8_t i = 0; i < texts.size(); ++i) writer.text(i, texts[i]);
  return writer.integer(8, number).dateTime(9, time).finish();
}

std::optional<UserPersistence> UserPersistence::fromBytes(std::string_view bytes) {
  const auto fields = RecordFields::parse(bytes);
  if (!fields) return std::nullopt;
  UserPersistence record;
  for (std::uint8_t i = 0; i < record.texts.size(); ++i) {
    auto text = fields->text(i);
    // One missing text rejects the whole record; a partly filled one is never returned.
    if (!text) return std::nullopt;
    record.texts[i] = std::move(*text);
  }
  const auto number = fields->integer(8);
  // This time is stored as the date-time kind, in microseconds, unlike the millisecond integers of
  // the other records. Asking for it with integer() would answer none.
  const auto time = fields->dateTime(9);
  if (!number || !time) return std::nullopt;
  record.number = *number;
  record.time = *time;
  return record;
}

// ---- ContactBox ----

std::string ContactBox::toBytes() const {
  // The indices are the stored format. Giving one a new meaning or kind would make records already
  // written unreadable or wrong.
  return RecordWriter(6)
      .text(0, userId)
      .text(1, channelId)
      .boolean(2, active)
      .text(3, alias)
      .integer(4, sourceType)
      .text(5, from)
      .finish();
}

std::optional<ContactBox> ContactBox::fromBytes(std::string_view bytes) {
  const auto fields = RecordFields::parse(bytes);
  if (!fields) return std::nullopt;
  auto userId = fields->text(0);
  auto channelId = fields->text(1);
  auto active = fields->boolean(2);
  auto alias = fields->text(3);
  auto sourceType = fields->integer(4);
  auto from = fields->text(5);
  // These tests ask whether a field was present, not what it holds: an inactive contact with
  // source type 0 passes, since its optionals hold false and 0.
  if (!userId || !channelId || !active || !alias || !sourceType || !from) return std::nullopt;
  return ContactBox{std::move(*userId), std::move(*channelId), *active,
                    std::move(*alias),  *sourceType,           std::move(*from)};
}

void ContactBox::upsert(const Murmel::Contact& contact) {
  openBox<ContactBox>(kBoxName)->put(
      contact.userid(),
      ContactBox{contact.userid(), contact.channelid(), true, contact.alias(), contact.sourcetype(), contact.from()});
}

// Marks everything stored inactive first and then upserts the given contacts, which sets them
// active again. The other order would switch off the contacts just written. With A and B stored
// and B and C given, A ends inactive and B and C active; an empty list leaves none active.
void ContactBox::fullUpdate(const std::vector<Murmel::Contact>& contacts) {
  auto box = openBox<ContactBox>(kBoxName);
  // The changed copies are gathered here and written after the loop, so the box is not modified
  // while its entries are being walked.
  std::vector<std::pair<Key, ContactBox>> inactive;
  for (const auto& [key, record] : box->entries()) {
    ContactBox copy = record;
    copy.active = false;
    inactive.emplace_back(key, std::move(copy));
  }
  box->putAll(std::move(inactive));
  for (const auto& contact : contacts) upsert(contact);
}

void ContactBox::inactivate(const std::string& userId) {
  auto box = openBox<ContactBox>(kBoxName);
  // An unknown user is left alone: no inactive placeholder is created.
  if (const ContactBox* stored = box->find(userId)) {
    ContactBox copy = *stored;
    copy.active = false;
    box->put(userId, std::move(copy));
  }
}

std::map<std::string, Murmel::Contact> ContactBox::getActive() {
  std::map<std::string, Murmel::Contact> contacts;
  for (const auto& [key, record] : openBox<ContactBox>(kBoxName)->entries()) {
    if (!record.active) continue;
    Murmel::Contact contact;
    contact.set_userid(record.userId);
    contact.set_channelid(record.channelId);
    contact.set_alias(record.alias);
    contact.set_from(record.from);
    contact.set_sourcetype(
        enumFrom<Murmel::RequestFriendSourceType>(record.sourceType, Murmel::RequestFriendSourceType_IsValid));
    // Keyed by user id, the same key upsert stores the contact under.
    contacts.emplace(record.userId, std::move(contact));
  }
  return contacts;
}

// ---- ChannelBox ----

std::string ChannelBox::toBytes() const {
  return RecordWriter(9)
      .text(0, id)
      .integer(1, type)
      .text(2, name)
      .integer(3, createdTime)
      .integer(4, memberUpdatedTime)
      .integer(5, metaUpdatedTime)
      .boolean(6, active)
      .boolean(7, mute)
      .boolean(8, archived)
      .finish();
}

std::optional<ChannelBox> ChannelBox::fromBytes(std::string_view bytes) {
  const auto fields = RecordFields::parse(bytes);
  if (!fields) return std::nullopt;
  auto id = fields->text(0);
  auto type = fields->integer(1);
  auto name = fields->text(2);
  auto created = fields->integer(3);
  auto memberUpdated = fields->integer(4);
  auto metaUpdated = fields->integer(5);
  auto active = fields->boolean(6);
  auto mute = fields->boolean(7);
  auto archived = fields->boolean(8);
  // All nine fields are required. As with contacts, a flag that is stored as false still counts as
  // present.
  if (!id || !type || !name || !created || !memberUpdated || !metaUpdated || !active || !mute || !archived) {
    return std::nullopt;
  }
  return ChannelBox{std::move(*id), *type, std::move(*name), *created, *memberUpdated, *metaUpdated,
                    *active,        *mute, *archived};
}

// The active flag is a parameter because it is local state, not taken from the protocol channel;
// toChannel accordingly leaves it out on the way back.
static ChannelBox channelRecord(const Murmel::Channel& channel, bool active) {
  return ChannelBox{channel.id(),
                    channel.type(),
                    channel.name(),
                    toMilliseconds(channel.createdtime()),
                    toMilliseconds(channel.memberupdatedtime()),
                    toMilliseconds(channel.metaupdatedtime()),
                    active,
                    channel.mute(),
                    channel.archived()};
}

static Murmel::Channel toChannel(const ChannelBox& record) {
  Murmel::Channel channel;
  channel.set_id(record.id);
  channel.set_type(enumFrom<Murmel::ChannelType>(record.type, Murmel::ChannelType_IsValid));
  channel.set_name(record.name);
  channel.set_mute(record.mute);
  channel.set_archived(record.archived);
  *channel.mutable_createdtime() = fromMilliseconds(record.createdTime);
  *channel.mutable_memberupdatedtime() = fromMilliseconds(record.memberUpdatedTime);
  *channel.mutable_metaupdatedtime() = fromMilliseconds(record.metaUpdatedTime);
  return channel;
}

// Replaces the whole stored record, the active flag included, so passing false also switches off a
// channel that was active.
void ChannelBox::upsert(const Murmel::Channel& channel, bool active) {
  openBox<ChannelBox>(kBoxName)->put(channel.id(), channelRecord(channel, active));
}

void ChannelBox::bulkUpsert(const std::vector<Murmel::Channel>& channels) {
  // Stored as inactive, even where the channel was active before; getActive leaves these out until
  // another upsert turns them on.
  for (const auto& channel : channels) upsert(channel, false);
}

// For a channel already stored, only the active flag changes: the name, times and mute state
// passed in are ignored and the stored ones stay. The given data is written only when the id is
// new.
void ChannelBox::activeIfAbsentUpsert(const Murmel::Channel& channel) {
  auto box = openBox<ChannelBox>(kBoxName);
  if (const ChannelBox* stored = box->find(channel.id())) {
    ChannelBox copy = *stored;
    copy.active = true;
    box->put(channel.id(), std::move(copy));
  } else {
    box->put(channel.id(), channelRecord(channel, true));
  }
}

// Finds inactive channels as well; the result does not tell the two apart.
std::optional<Murmel::Channel> ChannelBox::get(const std::string& id) {
  const ChannelBox* stored = openBox<ChannelBox>(kBoxName)->find(id);
  return stored ? std::optional(toChannel(*stored)) : std::nullopt;
}

std::map<std::string, Murmel::Channel> ChannelBox::getActive() {
  std::map<std::string, Murmel::Channel> channels;
  for (const auto& [key, record] : openBox<ChannelBox>(kBoxName)->entries()) {
    if (record.active) channels.emplace(record.id, toChannel(record));
  }
  return channels;
}

// ---- FriendRequestBox ----

std::string FriendRequestBox::toBytes() const {
  return RecordWriter(6)
      .text(0, id)
      .text(1, from)
      .text(2, to)
      .text(3, message)
      .integer(4, state)
      .integer(5, updatedTime)
      .finish();
}

std::optional<FriendRequestBox> FriendRequestBox::fromBytes(std::string_view bytes) {
  const auto fields = RecordFields::parse(bytes);
  if (!fields) return std::nullopt;
  auto id = fields->text(0);
  auto from = fields->text(1);
  auto to = fields->text(2);
  auto state = fields->integer(4);
  auto updated = fields->integer(5);
  // Index 3, the message, is neither read nor required. Whatever is stored there, the record comes
  // back with an empty message.
  if (!id || !from || !to || !state || !updated) return std::nullopt;
  return FriendRequestBox{std::move(*id), std::move(*from), std::move(*to), "", *state, *updated};
}

// Writes the request without touching the last-update mark, so that a batch can store many
// requests and mark once.
static void storeFriendRequest(Box<FriendRequestBox>& box, const Murmel::FriendRequest& request) {
  box.put(request.id(), FriendRequestBox{request.id(), request.from(), request.to(), "", request.state(),
                                         toMilliseconds(request.updatedtime())});
}

void FriendRequestBox::upsert(const Murmel::FriendRequest& request, std::int64_t time) {
  storeFriendRequest(*openBox<FriendRequestBox>(kBoxName), request);
  // The mark follows the write: if storing throws, the mark is not added and does not claim an
  // update that failed.
  LastUpdateBox::update(time);
}

void FriendRequestBox::bulkUpsert(const std::vector<Murmel::FriendRequest>& requests, std::int64_t time) {
  auto box = openBox<FriendRequestBox>(kBoxName);
  for (const auto& request : requests) storeFriendRequest(*box, request);
  // One mark covers the whole batch, and an empty batch still adds it.
  LastUpdateBox::update(time);
}

// Removing requests adds no last-update mark, unlike storing them.
void FriendRequestBox::bulkRemove(const std::vector<std::string>& ids) {
  auto box = openBox<FriendRequestBox>(kBoxName);
  for (const auto& id : ids) box->remove(id);
}

// Returns the requests in every state, in the order of the box's entries; filtering is left to the
// caller.
std::vector<Murmel::FriendRequest> FriendRequestBox::all() {
  std::vector<Murmel::FriendRequest> requests;
  for (const auto& [key, record] : openBox<FriendRequestBox>(kBoxName)->entries()) {
    Murmel::FriendRequest request;
    request.set_id(record.id);
    request.set_from(record.from);
    request.set_to(record.to);
    request.set_state(enumFrom<Murmel::FriendRequestState>(record.state, Murmel::FriendRequestState_IsValid));
    *request.mutable_updatedtime() = fromMilliseconds(record.updatedTime);
    requests.push_back(std::move(request));
  }
  return requests;
}

// ---- ChannelMemberBox ----

std::string ChannelMemberBox::toBytes() const {
  return RecordWriter(6)
      .text(0, id)
      .text(1, channelId)
      .text(2, userId)
      .integer(3, role)
      .integer(4, joinTime)
      .boolean(5, exit)
      .finish();
}

std::optional<ChannelMemberBox> ChannelMemberBox::fromBytes(std::string_view bytes) {
  const auto fields = RecordFields::parse(bytes);
  if (!fields) return std::nullopt;
  auto id = fields->text(0);
  auto channelId = fields->text(1);
  auto userId = fields->text(2);
  auto role = fields->integer(3);
  auto joinTime = fields->integer(4);
  // The exit flag is deliberately absent from this test. It falls back to false below, both when
  // it is missing and when it is of another kind.
  if (!id || !channelId || !userId || !role || !joinTime) return std::nullopt;
  // Records written before members could leave have no exit field.
  return ChannelMemberBox{
      std::move(*id), std::move(*channelId), std::move(*userId), *role, *joinTime, fields->boolean(5).value_or(false)};
}

QCoro::Task<> ChannelMemberBox::bulkUpsert(std::vector<Murmel::ChannelMember> members) {
  auto box = openBox<ChannelMemberBox>(kBoxName);
  for (const auto& member : members) {
    box->put(member.id(), ChannelMemberBox{member.id(), member.channelid(), member.userid(), member.role(),
                                           toMilliseconds(member.jointime()), member.exit()});
  }
  // Nothing above suspends. This statement is what makes the function a coroutine, which its task
  // return type needs.
  co_return;
}

// One box holds the members of all channels, so this walks every stored member and keeps those of
// the channel. Members who left are included with their exit flag set, and the map is keyed by
// member id, not user id.
std::map<std::string, Murmel::ChannelMember> ChannelMemberBox::getMembers(const std::string& channelId) {
  std::map<std::string, Murmel::ChannelMember> members;
  for (const auto& [key, record] : openBox<ChannelMemberBox>(kBoxName)->entries()) {
    if (record.channelId != channelId) continue;
    Murmel::ChannelMember member;
    member.set_id(record.id);
    member.set_channelid(record.channelId);
    member.set_userid(record.userId);
    member.set_exit(record.exit);
    member.set_role(enumFrom<Murmel::MemberRole>(record.role, Murmel::MemberRole_IsValid));
    *member.mutable_jointime() = fromMilliseconds(record.joinTime);
    members.emplace(record.id, std::move(member));
  }
  return members;
}

// ---- MessageBox ----

std::string MessageBox::toBytes() const {
  return RecordWriter(10)
      .text(0, id)
      .integer(1, type)
      .text(2, channelId)
      .text(3, memberId)
      .text(4, content)
      .text(5, nonce)
      .integer(6, createdTime)
      .text(7, meta)
      .text(8, richSpans)
      .text(9, notice)
      .finish();
}

std::optional<MessageBox> MessageBox::fromBytes(std::string_view bytes) {
  std::optional<MessageBox> record(std::in_place);
  if (!readBytes(bytes, *record)) record.reset();
  return record;
}

// Fills the record straight from the scan, without the RecordFields table that the other types go
// through, so each text is copied once into its member.
bool MessageBox::readBytes(std::string_view bytes, MessageBox& record) {
  // Bit i is set while the latest field of index i holds the kind the record wants there: later
  // duplicates win, unknown indices are ignored, and every field must be there.
  constexpr std::uint16_t kEveryField = (1u << 10) - 1;
  // All ten bits set make 1023. If index 4 arrives as text and again as an integer, its bit (16)
  // is set and then cleared, leaving 1007, and the record is refused.
  std::uint16_t valid = 0;
  const bool whole = scanFields(bytes, [&](const StoredField& field) {
    const auto text = [&field](std::string& member) {
      if (field.kind != FieldKind::text) return false;
      // The field's text is only a view into the bytes, so it has to be copied for the record to
      // outlive them.
      member.assign(field.text);
      return true;
    };
    const auto integer = [&field](std::int64_t& member) {
      if (field.kind != FieldKind::integer) return false;
      member = field.number;
      return true;
    };
    bool read = false;
    switch (field.index) {
      case 0: read = text(record.id); break;
      case 1: read = integer(record.type); break;
      case 2: read = text(record.channelId); break;
      case 3: read = text(record.memberId); break;
      case 4: read = text(record.content); break;
      case 5: read = text(record.nonce); break;
      case 6: read = integer(record.createdTime); break;
      case 7: read = text(record.meta); break;
      case 8: read = text(record.richSpans); break;
      case 9: read = text(record.notice); break;
      // Leaving here also keeps large indices away from the shift below, which is defined only for
      // counts under the width of the type.
      default: return;
    }
    const auto bit = static_cast<std::uint16_t>(1u << field.index);
    valid = read ? valid | bit : valid & ~bit;
  });
  // Both tests are needed: a count byte of 11 with bytes that end after ten good fields sets every
  // bit, yet the scan fails.
  return whole && valid == kEveryField;
}

MessageBox MessageBox::fromMessage(const Murmel::Message& message) {
  // The spans are a repeated field, so they are wrapped in a RichSpans record to be written as one
  // JSON text; toMessage unwraps them again.
  Murmel::RichSpans spans;
  *spans.mutable_richspans() = message.richspans();
  return MessageBox{message.id(),
                    message.type(),
                    message.channelid(),
                    message.memberid(),
                    message.content(),
                    message.nonce(),
                    toMilliseconds(message.createdtime()),
                    murmel::writeTagJson(message.meta()),
                    murmel::writeTagJson(spans),
                    murmel::writeTagJson(message.notice())};
}

// The reverse of fromMessage. It parses up to three JSON texts, which makes it far dearer than
// reading the plain members, so callers should convert only the messages they return.
Murmel::Message MessageBox::toMessage() const {
  Murmel::Message message;
  message.set_id(id);
  message.set_channelid(channelId);
  message.set_memberid(memberId);
  message.set_nonce(nonce);
  *message.mutable_createdtime() = fromMilliseconds(createdTime);
  message.set_content(content);
  // The field is an open enumeration: a type newer than this side reads back as the number it
  // arrived with, as the game launcher got it live.
  message.set_type(static_cast<Murmel::MessageType>(static_cast<std::int32_t>(type)));
  *message.mutable_meta() = readNested<Murmel::MessageMeta>(meta, "meta", id);
  const auto spans = readNested<Murmel::RichSpans>(richSpans, "rich spans", id);
  message.mutable_richspans()->MergeFrom(spans.richspans());
  *message.mutable_notice() = readNested<Murmel::NoticeData>(notice, "notice", id);
  return message;
}

QCoro::Task<bool> MessageBox::insert(Murmel::Message message) {
  auto opened = co_await getMessageBox(message.channelid());
  if (!opened.box) throw BoxNotOpen("message-" + message.channelid());
  // The check and the put follow each other without a suspension, so no other task on this thread
  // can store the same id in between. The message stored first is kept.
  if (opened.box->containsKey(message.id())) co_return false;
  opened.box->put(message.id(), fromMessage(message));
  co_return true;
}

QCoro::Task<std::vector<Murmel::Message>> MessageBox::get(std::string channelId, std::optional<std::int64_t> before,
                                                          int limit) {
  auto opened = co_await getMessageBox(channelId);
  if (!opened.box) throw BoxNotOpen("message-" + channelId);
  // Pointers into the box's entries, to avoid copying whole records. They rely on there being no
  // co_await between here and the conversion below, during which the box could change.
  std::vector<const MessageBox*> candidates;
  for (const auto& [key, record] : opened.box->entries()) {
    if (!before || record.createdTime < *before) candidates.push_back(&record);
  }
  // The id settles equal times, because partial_sort does not keep the order of equal elements and
  // the result would otherwise be unpredictable.
  const auto newestFirst = [](const MessageBox* a, const MessageBox* b) {
    return a->createdTime > b->createdTime || (a->createdTime == b->createdTime && a->id < b->id);
  };
  // A negative limit is raised to 0 before the conversion, since -1 as a size_t would be huge and
  // select everything. With 120 candidates and a limit of 50 this is 50; with 3 candidates it is
  // 3, which keeps the iterator below in range.
  const auto count = std::min<std::size_t>(candidates.size(), static_cast<std::size_t>(std::max(limit, 0)));
  // Only the first `count` places are sorted; the rest stay in no particular order and are never
  // read.
  std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(count), candidates.end(),
                    newestFirst);
  std::vector<Murmel::Message> messages;
  messages.reserve(count);
  for (std::size_t i = 0; i < count; ++i) messages.push_back(candidates[i]->toMessage());
  co_return messages;
}

QCoro::Task<NewestMessages> MessageBox::newestOfChannels(std::vector<std::string> channelIds) {
  auto reading = readNewestMessages(std::move(channelIds), kPageSize);
  auto read = co_await std::move(reading);
  // Moving the error out leaves the records in `read` intact for the loop. An error does not stop
  // the conversion: whatever records came with it are still returned.
  NewestMessages newest{{}, std::move(read.error)};
  newest.perChannel.reserve(read.records.size());
  // One list is added per list of records, even an empty one, so positions keep matching between
  // the two.
  for (const auto& records : read.records) {
    auto& messages = newest.perChannel.emplace_back();
    messages.reserve(records.size());
    for (const auto& record : records) messages.push_back(record.toMessage());
  }
  co_return newest;
}

// Index 6 must stay the creation time written by toBytes. The whole record is scanned, so broken
// bytes answer none, but no text is copied.
std::optional<std::int64_t> MessageBox::createdTimeOf(std::string_view bytes) {
  const auto fields = RecordFields::parse(bytes);
  return fields ? fields->integer(6) : std::nullopt;
}

// ---- LastUpdateBox ----

std::string LastUpdateBox::toBytes() const { return RecordWriter(2).integer(0, time).text(1, type).finish(); }

std::optional<LastUpdateBox> LastUpdateBox::fromBytes(std::string_view bytes) {
  const auto fields = RecordFields::parse(bytes);
  if (!fields) return std::nullopt;
  auto time = fields->integer(0);
  auto type = fields->text(1);
  if (!time || !type) return std::nullopt;
  return LastUpdateBox{*time, std::move(*type)};
}

// Adds a further mark without choosing a key, so earlier marks are not replaced here; value()
// picks among them.
void LastUpdateBox::update(std::int64_t time) { openBox<LastUpdateBox>(kBoxName)->add({time, kFriendRequest}); }

google::protobuf::Timestamp LastUpdateBox::value() {
  std::optional<std::int64_t> newest;
  for (const auto& [key, record] : openBox<LastUpdateBox>(kBoxName)->entries()) {
    // Each match overwrites the one before, so the last mark in the box's entry order counts; the
    // times themselves are not compared.
    if (record.type == kFriendRequest) newest = record.time;
  }
  // With no mark yet, the current time stands in, in the same milliseconds as the stored marks. It
  // is not stored, so a later call gives a later time.
  if (!newest) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    newest = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  }
  return fromMilliseconds(*newest);
}

// ---- CachedImageBox ----

std::string CachedImageBox::toBytes() const { return RecordWriter(2).text(0, url).text(1, path).finish(); }

std::optional<CachedImageBox> CachedImageBox::fromBytes(std::string_view bytes) {
  const auto fields = RecordFields::parse(bytes);
  if (!fields) return std::nullopt;
  auto url = fields->text(0);
  auto path = fields->text(1);
  if (!url || !path) return std::nullopt;
  return CachedImageBox{std::move(*url), std::move(*path)};
}

// Answers the path as it was stored, without checking that a file is still there.
std::optional<std::string> CachedImageBox::get(const std::string& url) {
  const CachedImageBox* stored = openBox<CachedImageBox>(kBoxName)->find(url);
  return stored ? std::optional(stored->path) : std::nullopt;
}

// The url is both the key and a field, so the record is complete when read from its bytes alone.
void CachedImageBox::set(const std::string& url, const std::string& path) {
  openBox<CachedImageBox>(kBoxName)->put(url, CachedImageBox{url, path});
}

// Forgets only the record; the file at its path is not touched.
void CachedImageBox::remove(const std::string& url) { openBox<CachedImageBox>(kBoxName)->remove(url); }

}  // namespace dorvel::box
