// Wire form of the chat envelopes: case tags, the channel member map and the other tags that
// differ from what one would guess.

#include <gtest/gtest.h>

#include <string>

#include "murmel/src/model/response_result.h"

namespace {

// Reads two digits per byte. A leftover odd digit is dropped, and a pair that does not start with
// a hex digit makes std::stoi throw, so the literals in the tests must be well formed.
std::string fromHex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::string toHex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string hex;
  // The bytes are taken as unsigned because a negative char would shift to a negative index into
  // the digit table.
  for (const unsigned char c : bytes) {
    hex.push_back(digits[c >> 4]);
    hex.push_back(digits[c & 15]);
  }
  return hex;
}

// The hex is the whole serialized request in lower case, as toHex writes it; the name only labels
// a failure.
struct RequestCase {
  const char* name;
  Murmel::Request request;
  const char* hex;
};

// The id gives 0a 01 31. The body's key byte is 6 * 8 + 2 = 50, or 0x32, where 2 is the wire type
// for length-delimited data, followed by length 3 and the ack's own field.
RequestCase ackCase() {
  Murmel::Request request;
  request.set_id("1");
  request.mutable_ack()->set_value("7");
  return {"ack under tag 6", request, "0a013132030a0137"};
}

RequestCase getBlockedCase() {
  Murmel::Request request;
  request.set_id("2");
  // Calling the mutable accessor is enough to select the case, so an empty body still travels as
  // its key and a zero length. The key is 0x100F * 8 + 2 = 32890, which as a varint is fa 80 02.
  request.mutable_getblocked();
  return {"getBlocked under 0x100F, empty body", request, "0a0132fa800200"};
}

// The body is five bytes long: 0a 01 67 for the group id in field 1 and 18 01 for the flag in
// field 3.
RequestCase mutedCase() {
  Murmel::Request request;
  request.set_id("3");
  request.mutable_updatetempgroupusermuted()->set_tempgroupid("g");
  request.mutable_updatetempgroupusermuted()->set_muted(true);
  return {"updateTempGroupUserMuted under 0x7010", request, "0a013382810e050a01671801"};
}

RequestCase startGameCase() {
  Murmel::Request request;
  // No id is set, so the bytes begin directly with the body's key.
  request.mutable_starttempgroupgame()->set_tempgroupid("g");
  return {"startTempGroupGame under 0x7014", request, "a2810e030a0167"};
}

RequestCase getChannelsCase() {
  Murmel::Request request;
  request.mutable_getchannels();
  return {"getChannels under 0x3000", request, "82800600"};
}

RequestCase postMessageCase() {
  Murmel::Request request;
  request.mutable_postmessage();
  return {"postMessage under 0x4000", request, "82800800"};
}

RequestCase requestFriendCase() {
  Murmel::Request request;
  request.mutable_requestfriend();
  return {"requestFriend under 0x1000", request, "82800200"};
}

TEST(MurmelSchema, RequestCaseTagsEncodeAsSpecified) {
  for (const auto& c : {ackCase(), getBlockedCase(), mutedCase(), startGameCase(), getChannelsCase(), postMessageCase(),
                        requestFriendCase()}) {
    EXPECT_EQ(toHex(c.request.SerializeAsString()), c.hex) << c.name;
    // Decoding the literal rather than the bytes just produced checks the reading side
    // independently of the writing side.
    Murmel::Request decoded;
    ASSERT_TRUE(decoded.ParseFromString(fromHex(c.hex))) << c.name;
    EXPECT_EQ(decoded.body_case(), c.request.body_case()) << c.name;
  }
}

TEST(MurmelSchema, RequestTagsBetweenCasesAreNotCases) {
  // 28682..28687 lie between updateTempGroupUserState and updateTempGroupUserMuted.
  for (int tag = 28682; tag <= 28687; ++tag) {
    EXPECT_EQ(Murmel::Request::descriptor()->FindFieldByNumber(tag), nullptr) << tag;
  }
  // The lookup returns null for a tag that is not declared, so a missing field would crash here
  // instead of failing the expectation.
  EXPECT_EQ(Murmel::Request::descriptor()->FindFieldByNumber(28688)->name(), "updateTempGroupUserMuted");
  EXPECT_EQ(Murmel::Request::descriptor()->FindFieldByNumber(4115)->name(), "getContactsAnyone");
  EXPECT_EQ(Murmel::Request::descriptor()->FindFieldByNumber(4112), nullptr);
  // The counts pin the number of cases in each oneof, so adding or removing a case means changing
  // them too.
  EXPECT_EQ(Murmel::Request::descriptor()->oneof_decl(0)->field_count(), 67);
  EXPECT_EQ(Murmel::Response::descriptor()->oneof_decl(0)->field_count(), 30);
}

TEST(MurmelSchema, SecondBodyReplacesTheFirst) {
  Murmel::Request request;
  request.mutable_getcontacts()->set_checksumonly(true);
  // The bodies share one oneof, so selecting getChannels clears getContacts, and none of its bytes
  // may appear in the output.
  request.mutable_getchannels();
  EXPECT_EQ(request.body_case(), Murmel::Request::kGetChannels);
  EXPECT_EQ(toHex(request.SerializeAsString()), "82800600");
}

// A map entry is a small message with the key in field 1 and the value in field 2. Here the entry
// is 14 bytes (0e): four for the key "m1", two for the value's key and length, and eight for the
// member. With a single entry the bytes do not depend on the map's iteration order.
TEST(MurmelSchema, ChannelMembersTravelUnderTag4096AsMapEntries) {
  Murmel::Channel channel;
  channel.set_id("c1");
  Murmel::ChannelMember member;
  member.set_id("m1");
  member.set_userid("u1");
  (*channel.mutable_members())["m1"] = member;
  const std::string hex = "0a0263318280020e0a026d3112080a026d3112027531";
  EXPECT_EQ(toHex(channel.SerializeAsString()), hex);
  Murmel::Channel decoded;
  ASSERT_TRUE(decoded.ParseFromString(fromHex(hex)));
  EXPECT_EQ(decoded.members().at("m1").userid(), "u1");
}

TEST(MurmelSchema, ResponseResultCases) {
  struct Case {
    const char* hex;
    murmel::Response_Result result;
    const char* text;
  };
  // Each literal is a whole response. In the first, 0a 02 70 31 is the id "p1" and 42 opens field
  // 8, the version body; the last two hold an id but no known result.
  const Case cases[] = {
      {"0a02703142060a0176120173", murmel::Response_Result::version, "Response_Result.version"},
      {"0a01399a8006050a030a0163", murmel::Response_Result::joiningEvents, "Response_Result.joiningEvents"},
      {"82800200", murmel::Response_Result::friendRequest, "Response_Result.friendRequest"},
      {"92800a00", murmel::Response_Result::subZoneMessageCreated, "Response_Result.subZoneMessageCreated"},
      {"9a800e00", murmel::Response_Result::thirdPartyToken, "Response_Result.thirdPartyToken"},
      {"2a020806", murmel::Response_Result::error, "Response_Result.error"},
      {"0a0131", murmel::Response_Result::notSet, "Response_Result.notSet"},
      // An unknown tag (0x7777) is kept as an unknown field and holds no case.
      {"0a0131baf70e00", murmel::Response_Result::notSet, "Response_Result.notSet"},
  };
  for (const auto& c : cases) {
    Murmel::Response response;
    ASSERT_TRUE(response.ParseFromString(fromHex(c.hex))) << c.hex;
    EXPECT_EQ(murmel::whichResult(response), c.result) << c.hex;
    EXPECT_EQ(murmel::toString(murmel::whichResult(response)), c.text) << c.hex;
    // The error check has to agree with the case in both directions, true for the error row and
    // false for the others.
    EXPECT_EQ(murmel::hasError(response), c.result == murmel::Response_Result::error) << c.hex;
  }
}

TEST(MurmelSchema, VersionGreetingCarriesTheBaseSessionId) {
  Murmel::Response response;
  ASSERT_TRUE(response.ParseFromString(fromHex("0a02703142060a0176120173")));
  EXPECT_EQ(response.id(), "p1");
  EXPECT_EQ(response.version().basesessionid(), "s");
}

// Zigzag coding maps 3 to 6 and -1 to 1, so small negative codes stay short on the wire. The code
// field is a plain integer rather than an enum, which lets a value outside MurmelError survive the
// round trip.
TEST(MurmelSchema, ErrorCodeIsZigzagAndUnknownCodesStayNumbers) {
  Murmel::Response response;
  response.mutable_error()->set_code(Murmel::AuthorizationFailed);
  EXPECT_EQ(toHex(response.SerializeAsString()), "2a020806");

  response.mutable_error()->set_code(-1);
  Murmel::Response decoded;
  ASSERT_TRUE(decoded.ParseFromString(response.SerializeAsString()));
  EXPECT_EQ(decoded.error().code(), -1);
  EXPECT_FALSE(Murmel::MurmelError_IsValid(decoded.error().code()));
  EXPECT_EQ(Murmel::RequestClosed, 0x3009);
  EXPECT_EQ(Murmel::ZoneNotFound, 0x6001);
  EXPECT_EQ(Murmel::TempGroupGameMissing, 0x7005);
}

TEST(MurmelSchema, OtherTrickyTags) {
  // Field 2 gives the key byte 12, which is repeated before each string because strings are never
  // packed.
  Murmel::GetUserState state;
  state.add_userids("a");
  state.add_userids("b");
  EXPECT_EQ(toHex(state.SerializeAsString()), "120161120162");

  Murmel::MessageMeta meta;
  // Width is zigzag coded, so 1 is written as 02.
  meta.set_width(1);
  EXPECT_EQ(toHex(meta.SerializeAsString()), "1002");

  Murmel::NoticeData notice;
  // Enums are plain varints, so 20 is written as 14 in hex; zigzag would have given 28.
  notice.set_type(Murmel::kSystemSingleSignOn);
  EXPECT_EQ(toHex(notice.SerializeAsString()), "0814");

  Murmel::CreateSubZone subZone;
  subZone.add_userids("u");
  EXPECT_EQ(toHex(subZone.SerializeAsString()), "1a0175");

  Murmel::UpdateTempGroup update;
  // The key byte 30 is field 6 with wire type 0.
  update.set_visible(Murmel::TempGroupInviteOnly);
  EXPECT_EQ(toHex(update.SerializeAsString()), "3002");

  Murmel::GetBlockedRequest blocked;
  EXPECT_TRUE(blocked.SerializeAsString().empty());
}

TEST(MurmelSchema, PostMessageKeepsAnUnknownTag5) {
  // The unknown field is kept when parsing and written back when serializing, so passing a message
  // through this schema does not lose it.
  Murmel::PostMessage post;
  // channelId "c", then tag 5 as a string "x".
  ASSERT_TRUE(post.ParseFromString(fromHex("1201632a0178")));
  EXPECT_EQ(post.channelid(), "c");
  EXPECT_EQ(toHex(post.SerializeAsString()), "1201632a0178");
}

}  // namespace
