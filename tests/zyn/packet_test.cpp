/*
 * Checks both directions of the launcher pipe's wire format, plus the reading of studio notices.
 * Outgoing envelopes are encoded and stapled into a frame, and the bytes are compared with literal
 * JSON. Incoming frames are built by frameBytes from an id, a kind and a JSON text, then go
 * through parseExact to parseLauncherCall, or straight to parseFrame, which also reads replies.
 * The parameterized suites splice a JSON fragment into an envelope and share the nesting helpers,
 * so depth limits are tried on calls, replies and notices alike.
 */
#include "dorvel/utils/zyn/packet.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "dorvel/utils/json_limits.h"
#include "tests/zyn/pipe_client.h"

namespace dorvel::zyn {
namespace {

using vellix::test::frameBytes;

// The layout is a 4-byte id, a 4-byte kind, the JSON text and one zero byte. Here that is 8 + 25 +
// 1 = 34 bytes, and size() has to count the terminator as well.
TEST(PacketTest, StapleLaysOutIdConstantKindAndTerminatedText) {
  Packet packet = Packet::of(-5, JsonData{JsonData::reply, "é"});
  packet.kind = 9;  // the frame always says 1
  const std::string text = R"({"type":0,"content":"é"})";
  ASSERT_EQ(packet.size(), static_cast<int32_t>(8 + text.size() + 1));
  EXPECT_EQ(text.size(), 25u);  // "é" is two UTF-8 bytes
  // The bytes pointer below looks into this block, so the block has to stay in scope until the
  // last check.
  NativeBlock block = packet.staple();
  const auto* bytes = reinterpret_cast<const char*>(block.get());
  int32_t id = 0, kind = 0;
  // The fields are copied out rather than read through a cast pointer, which avoids alignment and
  // aliasing trouble. The comparison is in the host's byte order.
  std::memcpy(&id, bytes, 4);
  std::memcpy(&kind, bytes + 4, 4);
  EXPECT_EQ(id, -5);
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(std::string(bytes + 8, text.size()), text);
  EXPECT_EQ(bytes[8 + text.size()], '\0');
}

// The expected text depends on ordered_json keeping insertion order. Plain nlohmann::json sorts
// its keys, which would put "content" before "type" and "arguments" before "name".
TEST(PacketTest, CallEnvelopeKeepsKeyOrderWithoutSpaces) {
  FunctionCall call{"zyn_relation_on_friend_changed", nlohmann::ordered_json::array({0, nullptr, 0, nullptr})};
  EXPECT_EQ((JsonData{JsonData::call, call.toJson()}.encode()),
            R"({"type":1,"content":{"name":"zyn_relation_on_friend_changed","arguments":[0,null,0,null]}})");
  // A call built without arguments must still encode an empty list, not null and not a missing
  // member.
  FunctionCall none{"zyn_account_single_sign_on"};
  EXPECT_EQ((JsonData{JsonData::call, none.toJson()}.encode()),
            R"({"type":1,"content":{"name":"zyn_account_single_sign_on","arguments":[]}})");
}

// By default nlohmann's dump throws on invalid UTF-8, so encode() has to ask for replacement. One
// bad byte becomes one U+FFFD and the letters around it survive.
TEST(PacketTest, InvalidUtf8IsReplacedNotThrown) {
  // U+FFFD, the replacement character, in UTF-8.
  const std::string replacement = "\xEF\xBF\xBD";
  // The second case joins two literals because a hex escape takes as many hex digits as follow:
  // written in one literal, the b would be read as part of the escape.
  const struct {
    const char* name;
    std::string text;
    std::string encoded;
  } cases[] = {
      {"bad last byte", "a\xff", R"({"type":0,"content":"a)" + replacement + R"("})"},
      {"bad byte between letters", std::string("a\xff") + "b", R"({"type":0,"content":"a)" + replacement + R"(b"})"},
  };
  for (const auto& each : cases) {
    std::string encoded;
    EXPECT_NO_THROW(encoded = (JsonData{JsonData::reply, each.text}.encode())) << each.name;
    EXPECT_EQ(encoded, each.encoded) << each.name;
  }
}

// Each case is copied into a heap block of exactly its length, so a read past it is caught by
// AddressSanitizer.
std::optional<LauncherCall> parseExact(const std::string& bytes) {
  // Empty input still gets a one-byte block, while the length passed on stays 0. The block is
  // freed on return, so callers examine the result after its bytes are gone, and a call that kept
  // pointers into the frame would show up under AddressSanitizer too.
  std::unique_ptr<char[]> block(new char[bytes.size() == 0 ? 1 : bytes.size()]);
  std::memcpy(block.get(), bytes.data(), bytes.size());
  return parseLauncherCall(block.get(), bytes.size());
}

TEST(PacketTest, ParsesACall) {
  auto call = parseExact(frameBytes(42, 1, R"({"type":1,"content":{"name":"n","arguments":[1,"a",null]}})"));
  ASSERT_TRUE(call);
  EXPECT_EQ(call->id, 42);
  EXPECT_EQ(call->name, "n");
  EXPECT_EQ(call->arguments, nlohmann::json::parse(R"([1,"a",null])"));
}

// The content is raw JSON text placed unquoted after "content": in an envelope. The name becomes
// part of the test's name, so it may hold only letters, digits and underscores.
struct ContentCase {
  const char* name;
  std::string content;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ContentCase. Without it a parameter would be printed in full, and some hold hundreds of
// thousands of brackets.
void PrintTo(const ContentCase& each, std::ostream* out) { *out << each.name; }
std::string caseName(const ::testing::TestParamInfo<ContentCase>& info) { return info.param.name; }

class NoArgumentsTest : public ::testing::TestWithParam<ContentCase> {};

// Null and absent arguments both have to come out as an empty list, so code that uses a call can
// treat its arguments as a list without checking.
TEST_P(NoArgumentsTest, IsACallWithoutArguments) {
  auto call = parseExact(frameBytes(1, 1, R"({"type":1,"content":)" + GetParam().content + "}"));
  ASSERT_TRUE(call);
  EXPECT_EQ(call->name, "n");
  EXPECT_EQ(call->arguments, nlohmann::json::array());
}

// The third form has a list under another key after the name, which must not be taken for the
// arguments.
INSTANTIATE_TEST_SUITE_P(Forms, NoArgumentsTest,
                         ::testing::Values(ContentCase{"Null", R"({"name":"n","arguments":null})"},
                                           ContentCase{"Missing", R"({"name":"n"})"},
                                           ContentCase{"MissingBeforeOtherMembers", R"({"name":"n","extra":[1]})"}),
                         caseName);

// nested(3) gives [[[]]], which is valid JSON, so a refusal can only come from its depth.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// nestedObjects(2) gives {"a":{"a":0}}. It shows that braces count towards the depth as brackets
// do.
std::string nestedObjects(std::size_t depth) {
  std::string text;
  for (std::size_t level = 0; level < depth; ++level) text += R"({"a":)";
  return text + "0" + std::string(depth, '}');
}

class DeepFrameTest : public ::testing::TestWithParam<ContentCase> {};

// Parsing or converting any of these recursively would run off the end of the stack.
TEST_P(DeepFrameTest, IsRefusedBeforeItIsParsed) {
  // The same content is tried as a call through parseLauncherCall and as a reply through
  // parseFrame, since both entry points need the depth check.
  EXPECT_FALSE(parseExact(frameBytes(1, 1, R"({"type":1,"content":)" + GetParam().content + "}")));
  std::string reply = frameBytes(1, 1, R"({"type":0,"content":)" + GetParam().content + "}");
  EXPECT_FALSE(parseFrame(reply.data(), reply.size()));
}

// The envelope and its content add two levels, so nested(kMaxJsonDepth - 1) reaches kMaxJsonDepth
// + 1, the smallest depth that must be refused. NestingUpToTheLimitIsRead holds the other side of
// that boundary.
INSTANTIATE_TEST_SUITE_P(
    Depths, DeepFrameTest,
    ::testing::Values(ContentCase{"Arguments200000Deep", R"({"name":"n","arguments":)" + nested(200000) + "}"},
                      ContentCase{"Arguments75000Deep", R"({"name":"n","arguments":)" + nested(75000) + "}"},
                      ContentCase{"OneLevelPastTheLimit",
                                  R"({"name":"n","arguments":)" + nested(kMaxJsonDepth - 1) + "}"},
                      ContentCase{"Objects200000Deep", R"({"name":"n","arguments":[)" + nestedObjects(200000) + "]}"}),
    caseName);

TEST(PacketTest, NestingUpToTheLimitIsRead) {
  // The envelope and its content take two levels.
  auto call = parseExact(
      frameBytes(1, 1, R"({"type":1,"content":{"name":"n","arguments":)" + nested(kMaxJsonDepth - 2) + "}}"));
  ASSERT_TRUE(call);
  // Only the outermost list is counted, and it holds a single element: the next list in.
  EXPECT_EQ(call->arguments.size(), 1u);
}

TEST(PacketTest, DropsWhatIsNotACall) {
  // This text is a valid call, so where it is used below only the frame around it can be the
  // reason for the refusal: a missing terminator, or a kind other than 1.
  const std::string call = R"({"type":1,"content":{"name":"n","arguments":[]}})";
  struct Case {
    const char* what;
    std::string bytes;
  };
  // The five-byte case gives its length explicitly, because a string built from the literal alone
  // would end at the first zero byte.
  const Case cases[] = {
      {"empty", ""},
      {"shorter than the header", std::string("\x01\x00\x00\x00\x01", 5)},
      {"header only", frameBytes(1, 1, "", false)},
      {"no terminator", frameBytes(1, 1, call, false)},
      {"kind 0", frameBytes(1, 0, call)},
      {"kind 2", frameBytes(1, 2, call)},
      {"a reply", frameBytes(1, 1, R"({"type":0,"content":{"name":"n","arguments":[]}})")},
      {"type 2", frameBytes(1, 1, R"({"type":2,"content":{"name":"n","arguments":[]}})")},
      {"type as text", frameBytes(1, 1, R"({"type":"1","content":{"name":"n","arguments":[]}})")},
      {"not JSON", frameBytes(1, 1, "{\"type\":1,")},
      {"not an object", frameBytes(1, 1, "[1]")},
      {"no content", frameBytes(1, 1, R"({"type":1})")},
      {"no name", frameBytes(1, 1, R"({"type":1,"content":{"arguments":[]}})")},
      {"name not text", frameBytes(1, 1, R"({"type":1,"content":{"name":3,"arguments":[]}})")},
      {"arguments not a list", frameBytes(1, 1, R"({"type":1,"content":{"name":"n","arguments":{}}})")},
  };
  for (const Case& each : cases) EXPECT_FALSE(parseExact(each.bytes)) << each.what;
}

// Calls are read as the parser goes: what they give is what the parsed document holds, the last of
// members named twice included.
TEST(PacketTest, ReadsTheCallThatTheParsedDocumentHolds) {
  // A case without a name expects a refusal. The arguments are JSON text, and their default of an
  // empty list also fits calls whose arguments are missing or null.
  struct Case {
    const char* what;
    std::string envelope;
    std::optional<std::string> name;  // as read; none: not a call
    std::string arguments = "[]";
  };
  // Integers of up to 18 digits and of more, past 64 bits either way, and fractions.
  const std::string kNumbers =
      "[0,-0,-7,123456789012345678,1234567890123456789,18446744073709551616,-9223372036854775809,1.5,2e3,-0.0]";
  // A repeated member replaces the earlier one entirely: a second content of {} discards the name
  // read from the first. Two type values guard against careless number reading:
  // 18446744073709551617 is 2^64 + 1 and would wrap to 1 in 64 bits, and 0000000000000000001 has
  // the value 1 but is not valid JSON.
  const Case cases[] = {
      {"members in another order", R"({"content":{"arguments":[1],"name":"n"},"type":1})", "n", "[1]"},
      {"other members around", R"({"a":{"name":"x"},"type":1,"b":[{"type":0}],"content":{"x":[],"name":"n"}})", "n"},
      {"nested arguments", R"({"type":1,"content":{"name":"n","arguments":[{"k":[1,{"name":2}]},-1.5,true]}})", "n",
       R"([{"k":[1,{"name":2}]},-1.5,true])"},
      {"escaped name", R"({"type":1,"content":{"name":"a\"b\u00e9","arguments":["\n"]}})", "a\"b\xc3\xa9", R"(["\n"])"},
      {"type twice, a call last", R"({"type":0,"content":{"name":"n"},"type":1})", "n"},
      {"type twice, a reply last", R"({"type":1,"content":{"name":"n"},"type":0})", std::nullopt},
      {"type 1.0", R"({"type":1.0,"content":{"name":"n"}})", std::nullopt},
      {"type -1", R"({"type":-1,"content":{"name":"n"}})", std::nullopt},
      {"type as a list", R"({"type":[1],"content":{"name":"n"}})", std::nullopt},
      {"content twice, the last without a name", R"({"type":1,"content":{"name":"n"},"content":{}})", std::nullopt},
      {"content twice, the last a call", R"({"type":1,"content":3,"content":{"name":"m","arguments":[2]}})", "m",
       "[2]"},
      {"content as a list", R"({"type":1,"content":[{"name":"n"}]})", std::nullopt},
      {"name twice", R"({"type":1,"content":{"name":"n","name":"m"}})", "m"},
      {"name twice, the last not text", R"({"type":1,"content":{"name":"n","name":null}})", std::nullopt},
      {"arguments twice", R"({"type":1,"content":{"name":"n","arguments":[1],"arguments":[2,3]}})", "n", "[2,3]"},
      {"arguments twice, null last", R"({"type":1,"content":{"name":"n","arguments":[1],"arguments":null}})", "n"},
      {"arguments twice, a list last", R"({"type":1,"content":{"name":"n","arguments":7,"arguments":[]}})", "n"},
      {"arguments as text", R"({"type":1,"content":{"name":"n","arguments":"[]"}})", std::nullopt},
      {"text after the envelope", R"({"type":1,"content":{"name":"n"}} {})", std::nullopt},
      {"broken past the call", R"({"type":1,"content":{"name":"n","arguments":[]},"x":tru})", std::nullopt},
      {"spaces everywhere",
       " \t{ \"type\" :\r1 ,\n\"content\": { \"name\" : \"n\" , \"arguments\" : [ 1 , [ ] , { } ] } } \n", "n",
       "[1,[],{}]"},
      {"numbers of every kind", R"({"type":1,"content":{"name":"n","arguments":)" + kNumbers + "}}", "n", kNumbers},
      {"a type of many digits", R"({"type":0000000000000000001,"content":{"name":"n"}})", std::nullopt},
      {"a type past 64 bits", R"({"type":18446744073709551617,"content":{"name":"n"}})", std::nullopt},
      {"texts with escapes and beyond ASCII",
       R"({"type":1,"content":{"name":"n\u0041\/","arguments":["\ud83d\ude00",")"
       "\xc3\xa9\x7f"
       R"("]}})",
       "nA/", "[\"\xf0\x9f\x98\x80\",\"\xc3\xa9\x7f\"]"},
      {"a leading byte order mark", "\xef\xbb\xbf{\"type\":1,\"content\":{\"name\":\"n\"}}", "n"},
      {"a trailing comma", R"({"type":1,"content":{"name":"n","arguments":[1,]}})", std::nullopt},
      {"a number with a leading zero", R"({"type":1,"content":{"name":"n","arguments":[01]}})", std::nullopt},
      {"a number run into a word", R"({"type":1,"content":{"name":"n","arguments":[1true]}})", std::nullopt},
      {"a literal cut short", R"({"type":1,"content":{"name":"n","arguments":[tru]}})", std::nullopt},
      {"a control character in a text", "{\"type\":1,\"content\":{\"name\":\"a\tb\"}}", std::nullopt},
      {"a lone surrogate", R"({"type":1,"content":{"name":"n","arguments":["\ud83d"]}})", std::nullopt},
      {"an overflowing float", R"({"type":1,"content":{"name":"n","arguments":[1e400]}})", std::nullopt},
      {"an unclosed text", R"({"type":1,"content":{"name":"n)", std::nullopt},
      {"invalid UTF-8 elsewhere", "{\"type\":1,\"content\":{\"name\":\"n\"},\"x\":\"\xff\"}", std::nullopt},
  };
  for (const Case& each : cases) {
    auto call = parseExact(frameBytes(5, 1, each.envelope));
    // This has to be an ASSERT: on a mismatch the lines below would dereference an empty optional.
    // It ends the whole test, so later cases do not run.
    ASSERT_EQ(call.has_value(), each.name.has_value()) << each.what;
    if (!call) continue;
    EXPECT_EQ(call->id, 5) << each.what;
    EXPECT_EQ(call->name, *each.name) << each.what;
    // The expected value comes from nlohmann's own parser, which serves as the reference for
    // escapes, large numbers and nesting.
    EXPECT_EQ(call->arguments, nlohmann::json::parse(each.arguments)) << each.what;
  }
}

// If the text ran on to the end of the frame, the trailing bytes would make it invalid JSON and
// the call would be refused.
TEST(PacketTest, TextEndsAtTheFirstTerminatorWithinTheFrame) {
  std::string bytes = frameBytes(3, 1, R"({"type":1,"content":{"name":"n","arguments":[]}})");
  bytes += "trailing garbage";
  auto call = parseExact(bytes);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->id, 3);
}

TEST(PacketTest, ParseFrameReadsReplies) {
  std::string bytes = frameBytes(8, 1, R"({"type":0,"content":null})");
  auto frame = parseFrame(bytes.data(), bytes.size());
  ASSERT_TRUE(frame);
  // A null content is a valid reply, so it must give a frame holding null rather than no frame.
  // The type checked here is the envelope's 0, not the kind 1 in the header.
  EXPECT_EQ(frame->id, 8);
  EXPECT_EQ(frame->type, 0);
  EXPECT_TRUE(frame->content.is_null());
}

// The game id is the expected result, and it stays empty for each kind but save.
struct NoticeCase {
  std::string name;
  std::string text;
  StudioNotice::Kind kind;
  std::string gameId;
};
void PrintTo(const NoticeCase& each, std::ostream* out) { *out << each.name; }

class StudioNoticeTest : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(StudioNoticeTest, IsReadAsItsKind) {
  const StudioNotice notice = parseStudioNotice(GetParam().text);
  EXPECT_EQ(notice.kind, GetParam().kind);
  EXPECT_EQ(notice.gameId, GetParam().gameId);
  // An error text is present exactly when the notice is unreadable, so a tooDeep notice carries
  // none.
  EXPECT_EQ(notice.error.empty(), notice.kind != StudioNotice::Kind::unreadable);
}

// Only a Save needs a game id, and it must be text. The 200,000-level notice must be reported as
// tooDeep, although a list in place of the game id would also be the wrong type.
INSTANTIATE_TEST_SUITE_P(
    Notices, StudioNoticeTest,
    ::testing::Values(NoticeCase{"Save", R"({"name":"Save","gameId":"g-1"})", StudioNotice::Kind::save, "g-1"},
                      NoticeCase{"OtherName", R"({"name":"Opened"})", StudioNotice::Kind::other, ""},
                      NoticeCase{"SaveWithoutGameId", R"({"name":"Save"})", StudioNotice::Kind::unreadable, ""},
                      NoticeCase{"GameIdNotText", R"({"name":"Save","gameId":7})", StudioNotice::Kind::unreadable, ""},
                      NoticeCase{"NameNotText", R"({"name":1})", StudioNotice::Kind::unreadable, ""},
                      NoticeCase{"NotJson", "Save", StudioNotice::Kind::unreadable, ""},
                      NoticeCase{"TooDeep", R"({"name":"Save","gameId":)" + nested(200'000) + "}",
                                 StudioNotice::Kind::tooDeep, ""}),
    vellix::test::CaseName());

}  // namespace
}  // namespace dorvel::zyn
