/*
 * Pins down the text form of the messages between a page and the application. A request is a JSON
 * list of an id, a method name and typed argument entries; decoding gives the request or nothing.
 * A response is a list of the id and one entry for each reply value whose key is text. Both
 * directions run as tables, and encoded responses are compared character by character.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "chromium/kit/page_messages.h"
#include "tests/support/test_support.h"

namespace chromium::kit {
namespace {

engine::EncodableValue key(const char* name) { return engine::EncodableValue(name); }

struct RequestCase {
  const char* name;
  // Held as a std::string because some rows are built by concatenation, one of them with 200,000
  // brackets.
  std::string message;
  // The request it decodes to, or none when the message is dropped.
  std::optional<PageRequest> expected;
};

void PrintTo(const RequestCase& row, std::ostream* out) { *out << row.name; }

class DecodingARequest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(DecodingARequest, GivesTheRequestOrDropsTheMessage) {
  const auto decoded = decodePageRequest(GetParam().message);
  ASSERT_EQ(decoded.has_value(), GetParam().expected.has_value());
  // The check above has already matched a dropped message against its row, so nothing is left to
  // compare.
  if (!decoded) return;
  EXPECT_EQ(decoded->id, GetParam().expected->id);
  EXPECT_EQ(decoded->method, GetParam().expected->method);
  EXPECT_EQ(decoded->arguments, GetParam().expected->arguments);
}

// For example, nested(2) gives [[]]. The brackets balance, so a refusal is down to nesting and not
// to broken JSON.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A bad entry and a bad message fare differently. An entry of the wrong type, without a name, or
// with an int such as 4294967296 that needs more than 32 bits is skipped and the rest is kept, but
// a list as a value drops the whole message. The id has to be a signed 32-bit integer: 2147483648
// is one past the largest. TooLong adds ten characters of framing to a string already as long as
// kLongestPageMessage.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodingARequest,
    ::testing::Values(
        RequestCase{"NoArguments", R"([5,"document_ready"])", PageRequest{5, "document_ready", {}}},
        RequestCase{"TypedArguments",
                    R"([6,"open",{"type":"int","name":"step","value":5},{"type":"bool","name":"done","value":true},)"
                    R"({"type":"string","name":"url","value":"https://x.test/\u00e9"}])",
                    PageRequest{6,
                                "open",
                                {{key("step"), engine::EncodableValue(int32_t{5})},
                                 {key("done"), engine::EncodableValue(true)},
                                 {key("url"), engine::EncodableValue("https://x.test/\xc3\xa9")}}}},
        RequestCase{"LaterEntryOfOneNameCounts",
                    R"([7,"m",{"type":"int","name":"a","value":1},{"type":"int","name":"a","value":2}])",
                    PageRequest{7, "m", {{key("a"), engine::EncodableValue(int32_t{2})}}}},
        RequestCase{"EntriesOfOtherFormsAreSkipped",
                    R"([8,"m",{"type":"float","name":"a","value":1.5},{"type":"int","name":"b","value":1.5},)"
                    R"({"type":"int","name":"c","value":4294967296},{"type":"bool","name":"d","value":1},)"
                    R"({"type":"string","name":"e","value":7},{"name":"f","value":"x"},{"type":"int","value":3},)"
                    R"({"type":"int","name":5,"value":3},"loose",12,null,{"type":"int","name":"g","value":-3}])",
                    PageRequest{8, "m", {{key("g"), engine::EncodableValue(int32_t{-3})}}}},
        RequestCase{"NegativeId", R"([-2,"m"])", PageRequest{-2, "m", {}}},
        RequestCase{"NotJson", R"([5,"document_ready")", std::nullopt}, RequestCase{"Empty", "", std::nullopt},
        RequestCase{"NotAList", R"({"id":5,"method":"m"})", std::nullopt},
        RequestCase{"NoMethod", R"([5])", std::nullopt}, RequestCase{"IdAsText", R"(["5","m"])", std::nullopt},
        RequestCase{"IdAsReal", R"([5.5,"m"])", std::nullopt},
        RequestCase{"IdPast32Bits", R"([2147483648,"m"])", std::nullopt},
        RequestCase{"MethodNotText", R"([5,{"m":1}])", std::nullopt},
        RequestCase{"ValueNestedDeeperThanTheForm", R"([5,"m",{"type":"int","name":"a","value":[1]}])", std::nullopt},
        RequestCase{"DeeplyNested", "[5,\"m\"," + nested(100000) + "]", std::nullopt},
        RequestCase{"InvalidUtf8", "[5,\"m\xff\xfe\"]", std::nullopt},
        RequestCase{"TooLong", "[5,\"m\",\"" + std::string(kLongestPageMessage, 'x') + "\"]", std::nullopt},
        RequestCase{"TrailingText", R"([5,"m"] [6,"n"])", std::nullopt}),
    vellix::test::CaseName());

struct ResponseCase {
  const char* name;
  engine::EncodableMap reply;
  std::string expected;
};

void PrintTo(const ResponseCase& row, std::ostream* out) { *out << row.name; }

class EncodingAResponse : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(EncodingAResponse, TypesWhatThePageScriptReads) {
  // The id is 9 for each row, so the expected strings begin with it and the rows vary only in the
  // reply.
  EXPECT_EQ(encodePageResponse(9, GetParam().reply), GetParam().expected);
}

// Entries come out in name order, whatever order the row lists them in: big, real, none, list, map
// becomes big, list, map, none, real. Booleans, 32-bit integers and strings get a type and a
// value; the other kinds in the table send their name alone. The byte ff is not valid UTF-8 and
// turns into the three bytes ef bf bd, the replacement character. Script tags pass unchanged, and
// only the quote after them is escaped.
INSTANTIATE_TEST_SUITE_P(
    Cases, EncodingAResponse,
    ::testing::Values(
        ResponseCase{"Empty", {}, "[9]"},
        ResponseCase{"BoolIntAndString",
                     {{key("a"), engine::EncodableValue(true)},
                      {key("b"), engine::EncodableValue(int32_t{-4})},
                      {key("c"), engine::EncodableValue("caf\xc3\xa9")}},
                     R"([9,{"name":"a","type":"bool","value":true},{"name":"b","type":"int","value":-4},)"
                     "{\"name\":\"c\",\"type\":\"string\",\"value\":\"caf\xc3\xa9\"}]"},
        ResponseCase{"UntypedValuesGoByNameOnly",
                     {{key("big"), engine::EncodableValue(int64_t{1} << 40)},
                      {key("real"), engine::EncodableValue(0.5)},
                      {key("none"), engine::EncodableValue()},
                      {key("list"), engine::EncodableValue(engine::EncodableList{int32_t{1}})},
                      {key("map"), engine::EncodableValue(engine::EncodableMap{})}},
                     R"([9,{"name":"big"},{"name":"list"},{"name":"map"},{"name":"none"},{"name":"real"}])"},
        ResponseCase{"KeysThatAreNotTextAreLeftOut",
                     {{engine::EncodableValue(int32_t{1}), engine::EncodableValue(true)}},
                     "[9]"},
        ResponseCase{"TextThatIsNotUtf8IsReplaced",
                     {{key("t"), engine::EncodableValue("a\xff")}},
                     "[9,{\"name\":\"t\",\"type\":\"string\",\"value\":\"a\xef\xbf\xbd\"}]"},
        ResponseCase{"ScriptTextStaysText",
                     {{key("t"), engine::EncodableValue("</script><script>alert(1)</script>\"")}},
                     R"([9,{"name":"t","type":"string","value":"</script><script>alert(1)</script>\""}])"}),
    vellix::test::CaseName());

}  // namespace
}  // namespace chromium::kit
