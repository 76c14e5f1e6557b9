// The tag-keyed JSON form in which stored chat records keep their nested records.

#include <gtest/gtest.h>

#include <functional>
#include <google/protobuf/util/message_differencer.h>
#include <memory>
#include <string>
#include <vector>

#include "dorvel/utils/json_limits.h"
#include "murmel/src/model/murmel.pb.h"
#include "murmel/src/model/tag_json.h"

namespace {

using google::protobuf::Message;
using google::protobuf::util::MessageDifferencer;

google::protobuf::Timestamp at(std::int64_t seconds, std::int32_t nanos = 0) {
  google::protobuf::Timestamp t;
  t.set_seconds(seconds);
  t.set_nanos(nanos);
  return t;
}

// Key "b" is inserted before "a" on purpose: the written form is expected to list them sorted,
// whatever order they went in.
Murmel::MessageMeta inGameMeta() {
  Murmel::MessageMeta meta;
  meta.set_mime("application/tolv+ingame");
  meta.set_objectid("object-1");
  (*meta.mutable_extendedproperties())["b"] = "two";
  (*meta.mutable_extendedproperties())["a"] = "one";
  return meta;
}

Murmel::ChannelMember member(const std::string& id, const std::string& user) {
  Murmel::ChannelMember m;
  m.set_id(id);
  m.set_userid(user);
  m.set_channelid("channel-1");
  m.set_exit(true);
  m.set_role(Murmel::OWNER);
  m.set_alias("Al");
  *m.mutable_jointime() = at(1700000000, 5);
  return m;
}

// One of each record kind the local database keeps, with every field set.
std::vector<std::pair<std::string, std::function<std::unique_ptr<Message>()>>> storedRecords() {
  // The list holds factories because an initializer list copies its elements and a unique_ptr
  // cannot be copied. Each lambda's concrete pointer converts to a Message pointer, so one loop
  // can handle all the record kinds.
  return {
      {"MessageMeta",
       [] {
         auto meta = std::make_unique<Murmel::MessageMeta>(inGameMeta());
         // A negative value checks that the sign survives in the JSON number.
         meta->set_width(-3);
         meta->set_height(480);
         meta->set_duration(12);
         meta->set_thumbnail("thumb");
         return meta;
       }},
      {"NoticeData",
       [] {
         auto notice = std::make_unique<Murmel::NoticeData>();
         notice->set_type(Murmel::kSystemSingleSignOn);
         notice->set_source("user-1");
         notice->add_targets("a");
         notice->add_targets("b");
         return notice;
       }},
      {"RichSpans",
       [] {
         auto spans = std::make_unique<Murmel::RichSpans>();
         auto* span = spans->add_richspans();
         span->set_type(Murmel::HYPER_LINK);
         span->set_text("link");
         // The explicit length is needed because the first byte is zero and would end a C string
         // at once. The eight bytes are the seven written out plus the literal's terminating zero,
         // so the data has a zero at both ends.
         span->set_data(std::string("\x00\xff\x10 bin", 8));
         // The second span sets only its text, so the array mixes a full record with a sparse one.
         spans->add_richspans()->set_text("plain");
         return spans;
       }},
      {"Message",
       [] {
         auto message = std::make_unique<Murmel::Message>();
         message->set_id("message-1");
         message->set_type(Murmel::MEDIA);
         message->set_channelid("channel-1");
         message->set_memberid("member-1");
         message->set_nonce("nonce");
         *message->mutable_createdtime() = at(1700000000, 123000000);
         message->set_content("hello");
         message->add_richspans()->set_text("hello");
         *message->mutable_meta() = inGameMeta();
         message->mutable_notice()->set_type(Murmel::kAcceptFriendRequest);
         return message;
       }},
      {"Channel",
       [] {
         auto channel = std::make_unique<Murmel::Channel>();
         channel->set_id("channel-1");
         channel->set_type(Murmel::GROUP);
         channel->set_name("Friends");
         *channel->mutable_createdtime() = at(1);
         *channel->mutable_metaupdatedtime() = at(2);
         *channel->mutable_memberupdatedtime() = at(3);
         channel->set_mute(true);
         channel->set_archived(true);
         (*channel->mutable_members())["m1"] = member("m1", "u1");
         (*channel->mutable_members())["m2"] = member("m2", "u2");
         return channel;
       }},
      {"ChannelMember", [] { return std::make_unique<Murmel::ChannelMember>(member("m1", "u1")); }},
      {"Contact",
       [] {
         auto contact = std::make_unique<Murmel::Contact>();
         contact->set_userid("u1");
         contact->set_channelid("c1");
         contact->set_alias("Al");
         contact->set_from("u2");
         contact->set_sourcetype(Murmel::CONTACT_CARD);
         contact->set_sourceid("card");
         return contact;
       }},
      {"FriendRequest",
       [] {
         auto request = std::make_unique<Murmel::FriendRequest>();
         request->set_id("fr-1");
         request->set_from("u1");
         request->set_to("u2");
         auto* text = request->add_messages();
         text->set_author("u1");
         text->set_content("hi");
         request->set_state(Murmel::DENIED);
         *request->mutable_updatedtime() = at(-5, 1);
         request->set_sourcetype(Murmel::GAME);
         return request;
       }},
      {"UserState",
       [] {
         auto state = std::make_unique<Murmel::UserState>();
         state->set_clientid("client");
         state->set_userid("u1");
         state->set_type(Murmel::UserStateTypeOffLine);
         state->set_payload("p");
         *state->mutable_createdtime() = at(9);
         return state;
       }},
  };
}

TEST(MurmelTagJson, EveryStoredRecordKindRoundTrips) {
  for (const auto& [name, make] : storedRecords()) {
    const auto original = make();
    const std::string text = murmel::writeTagJson(*original);
    // New gives an empty message of the same concrete type as the original, and the caller owns
    // it. The reader finds the field kinds from that message, since the text holds only tags and
    // values.
    std::unique_ptr<Message> read(original->New());
    const auto outcome = murmel::readTagJson(text, *read);
    ASSERT_TRUE(outcome.ok) << name << ": " << outcome.error;
    EXPECT_TRUE(MessageDifferencer::Equals(*original, *read)) << name << ": " << text;
    // Writing the copy again must give the same text, which holds for maps only if their entries
    // are written in a fixed order.
    EXPECT_EQ(murmel::writeTagJson(*read), text) << name;
  }
}

// Fields that are not set, here 2 to 5, leave no key behind. The map becomes an array of objects
// with the entry's key under "1" and its value under "2", sorted by key.
TEST(MurmelTagJson, InGameMetaGivesKeys1And6And7) {
  EXPECT_EQ(murmel::writeTagJson(inGameMeta()),
            R"({"1":"application/tolv+ingame","6":"object-1","7":[{"1":"a","2":"one"},{"1":"b","2":"two"}]})");
}

// Seconds are 64-bit and are written as a quoted string, while the 32-bit nanos are a bare number.
// Enums are written as their numbers, so NOTICE is 5 and kSystemSingleSignOn is 20.
TEST(MurmelTagJson, ValueKinds) {
  Murmel::Message message;
  *message.mutable_createdtime() = at(1700000000, 7);
  message.set_type(Murmel::NOTICE);
  message.mutable_notice()->set_type(Murmel::kSystemSingleSignOn);
  EXPECT_EQ(murmel::writeTagJson(message), R"({"2":5,"6":{"1":"1700000000","2":7},"10":{"1":20}})");

  Murmel::RichSpan span;
  // The bytes 68 69 3f end in six one bits, which is index 63, so the text shows that the standard
  // Base64 alphabet with "/" is used and not the URL one with "_".
  span.set_data("hi?");
  EXPECT_EQ(murmel::writeTagJson(span), R"({"3":"aGk/"})");

  Murmel::Channel channel;
  channel.set_mute(true);
  EXPECT_EQ(murmel::writeTagJson(channel), R"({"7":true})");
}

TEST(MurmelTagJson, EmptyRichSpansIsAnEmptyObject) {
  EXPECT_EQ(murmel::writeTagJson(Murmel::RichSpans()), "{}");
  Murmel::RichSpans spans;
  // The span added here must be gone after the read: reading replaces the message's content and
  // does not merge into it.
  spans.add_richspans();
  ASSERT_TRUE(murmel::readTagJson("{}", spans).ok);
  EXPECT_EQ(spans.richspans_size(), 0);
}

TEST(MurmelTagJson, ReadingIsLenientWhereItMayBe) {
  Murmel::Message message;
  // Numbers may be quoted or bare whatever their width: the enum and the nanos arrive as strings
  // and the seconds as a number. Keys that name no known tag, such as "99" and "x", are skipped
  // whatever their value.
  const auto outcome = murmel::readTagJson(
      R"({"2":"2","6":{"1":1700000000,"2":"9"},"99":"ignored","x":1,"9":{"2":"-4","7":[{"1":"k","2":"v"}]}})", message);
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(message.type(), Murmel::MEDIA);
  EXPECT_EQ(message.createdtime().seconds(), 1700000000);
  EXPECT_EQ(message.createdtime().nanos(), 9);
  EXPECT_EQ(message.meta().width(), -4);
  EXPECT_EQ(message.meta().extendedproperties().at("k"), "v");

  for (const char* yes : {R"({"7":true})", R"({"7":"true"})", R"({"7":1})"}) {
    Murmel::Channel channel;
    ASSERT_TRUE(murmel::readTagJson(yes, channel).ok) << yes;
    EXPECT_TRUE(channel.mute()) << yes;
  }
  for (const char* no : {R"({"7":false})", R"({"7":"false"})", R"({"7":0})"}) {
    Murmel::Channel channel;
    // False is also the default, so the field starts as true; otherwise a reader that ignored the
    // key would pass.
    channel.set_mute(true);
    ASSERT_TRUE(murmel::readTagJson(no, channel).ok) << no;
    EXPECT_FALSE(channel.mute()) << no;
  }
}

TEST(MurmelTagJson, ValueOfTheWrongKindIsRefusedWithoutThrowing) {
  // Most of these rows give a known tag a value of the wrong kind; the last ones are not an object
  // or not JSON at all. 4294967296 is 2 to the power of 32, which would wrap to 0 if it were cut
  // down to 32 bits.
  const char* refused[] = {
      R"({"1":5})",                  // mime is text
      R"({"2":"wide"})",             // width is a number
      R"({"2":1.5})",                // width is whole
      R"({"2":4294967296})",         // width is 32-bit
      R"({"7":{"1":"k","2":"v"}})",  // a map is an array
      R"({"7":[["k","v"]]})",        // of objects
      R"({"7":[{"1":"k","2":3}]})",  // whose values have their field's kind
      R"({"1":null})",
      R"([1,2])",
      R"("text")",
      "not json",
      "",
  };
  for (const char* text : refused) {
    // The target starts filled so that the last check can show that a refused read leaves it as it
    // was, even when the error sits deep inside a map entry.
    Murmel::MessageMeta meta = inGameMeta();
    // Declared outside the macro because the assignment happens within the macro's own block and
    // the result is needed after it.
    murmel::TagJsonRead outcome;
    EXPECT_NO_THROW(outcome = murmel::readTagJson(text, meta)) << text;
    EXPECT_FALSE(outcome.ok) << text;
    EXPECT_FALSE(outcome.error.empty()) << text;
    EXPECT_TRUE(MessageDifferencer::Equals(meta, inGameMeta())) << "changed by " << text;
  }

  // Each row brings its own factory because the same tag has a different kind in each record: "1"
  // is an array in RichSpans but an enum in NoticeData.
  const std::pair<const char*, std::function<std::unique_ptr<Message>()>> others[] = {
      {R"({"7":2})", [] { return std::make_unique<Murmel::Channel>(); }},  // a bool is 0 or 1
      {R"({"7":"yes"})", [] { return std::make_unique<Murmel::Channel>(); }},
      {R"({"3":"***"})", [] { return std::make_unique<Murmel::RichSpan>(); }},       // bytes are Base64
      {R"({"1":{}})", [] { return std::make_unique<Murmel::RichSpans>(); }},         // repeated is an array
      {R"({"1":[5]})", [] { return std::make_unique<Murmel::RichSpans>(); }},        // of records
      {R"({"6":"soon"})", [] { return std::make_unique<Murmel::Message>(); }},       // a record is an object
      {R"({"6":{"1":"1e3"}})", [] { return std::make_unique<Murmel::Message>(); }},  // seconds are whole
      {R"({"1":"x"})", [] { return std::make_unique<Murmel::NoticeData>(); }},       // an enum is a number
  };
  for (const auto& [text, make] : others) {
    auto message = make();
    EXPECT_FALSE(murmel::readTagJson(text, *message).ok) << text;
  }
}

TEST(MurmelTagJson, TextNestedBeyondTheLimitIsRefusedBeforeParsing) {
  // The outer object counts as one level and the arrays supply the rest, so a depth of 3 gives
  // {"7":[[]]}. The depth must be at least 1, because a negative count would turn into a huge
  // size_t.
  const auto nested = [](int depth) {
    return R"({"7":)" + std::string(static_cast<std::size_t>(depth - 1), '[') +
           std::string(static_cast<std::size_t>(depth - 1), ']') + "}";
  };
  Murmel::MessageMeta meta = inGameMeta();
  // One level over the limit has to give the depth error itself. The same text at the limit is
  // refused as well, since tag 7 needs an array of objects, so only the error text tells the two
  // refusals apart.
  const murmel::TagJsonRead refused = murmel::readTagJson(nested(dorvel::kMaxJsonDepth + 1), meta);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "nested too deeply");
  EXPECT_TRUE(MessageDifferencer::Equals(meta, inGameMeta()));
  // At the limit the text is read, and refused only for its kinds.
  EXPECT_EQ(murmel::readTagJson(nested(dorvel::kMaxJsonDepth), meta).error.find("nested"), std::string::npos);
}

}  // namespace
