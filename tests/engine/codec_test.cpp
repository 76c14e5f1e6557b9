/*
 * Checks the standard message and method codecs against hand-written bytes, against their own
 * output, and against broken input. Values pass through encode() and roundTrip(), while expected
 * messages holding doubles are assembled with concat() and doubleBytes(). A decode result tests as
 * false on failure and then carries an error text, so the tests check it before touching its
 * value. The method codec tests build on the same value encoding: a call is a name followed by its
 * arguments, and an envelope is a kind byte followed by values. The tests share no mutable state,
 * so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/channels/standard_codec.h"

namespace engine {
namespace {

Bytes encode(const EncodableValue& value) { return StandardMessageCodec::encode(value); }

// A failed decode is recorded without ending the test, and the caller gets a null value, so the
// missing result is not dereferenced.
EncodableValue roundTrip(const EncodableValue& value) {
  const Bytes bytes = encode(value);
  auto decoded = StandardMessageCodec::decode(bytes);
  EXPECT_TRUE(decoded) << decoded.error;
  return decoded ? *decoded.value : EncodableValue();
}

// Copies the double as it lies in memory, so the expected bytes follow the host's byte order. On a
// little-endian machine 1.0 becomes six zero bytes, then 0xf0 and 0x3f.
Bytes doubleBytes(double value) {
  Bytes out(8);
  std::memcpy(out.data(), &value, 8);
  return out;
}

// Joins the parts with nothing between them, so a caller has to write any alignment padding into
// the parts itself.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A value and its exact encoding, used in both directions. The name only labels failure output.
struct GoldenCase {
  const char* name;
  EncodableValue value;
  Bytes bytes;
};

TEST(EngineMessageCodec, EncodesTheKnownBytes) {
  // Numbers are little-endian, so -2 as an int32 is fe ff ff ff. A single int64 starts right after
  // its type byte, without the padding a double gets. Typed lists pad between size and data: the
  // int64 list has its type at 0 and its size at 1, so six zero bytes lead to the data at offset
  // 8.
  const std::vector<GoldenCase> cases = {
      {"null", EncodableValue(), {0x00}},
      {"true", true, {0x01}},
      {"false", false, {0x02}},
      {"int32 1", int32_t{1}, {0x03, 0x01, 0x00, 0x00, 0x00}},
      {"int32 -2", int32_t{-2}, {0x03, 0xfe, 0xff, 0xff, 0xff}},
      {"int64 1", int64_t{1}, {0x04, 0x01, 0, 0, 0, 0, 0, 0, 0}},
      {"string hi", "hi", {0x07, 0x02, 0x68, 0x69}},
      {"empty string", "", {0x07, 0x00}},
      // The double is aligned to 8 bytes from the start of the message: 7 bytes of padding.
      {"float64 alone", 1.0, concat({{0x06, 0, 0, 0, 0, 0, 0, 0}, doubleBytes(1.0)})},
      // In a list after a 5-byte prefix ("a"), the type byte sits at 5 and 2 padding bytes follow.
      {"float64 after a prefix", EncodableList{"a", 2.5},
       concat({{0x0c, 0x02, 0x07, 0x01, 0x61, 0x06, 0x00, 0x00}, doubleBytes(2.5)})},
      {"uint8 list", std::vector<uint8_t>{1, 2}, {0x08, 0x02, 0x01, 0x02}},
      {"int32 list", std::vector<int32_t>{1}, {0x09, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}},
      {"int64 list",
       std::vector<int64_t>{-1},
       {0x0a, 0x01, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
      {"float64 list", std::vector<double>{1.0}, concat({{0x0b, 0x01, 0, 0, 0, 0, 0, 0}, doubleBytes(1.0)})},
      {"list", EncodableList{true, EncodableValue()}, {0x0c, 0x02, 0x01, 0x00}},
      {"map", EncodableMap{{"a", int32_t{1}}}, {0x0d, 0x01, 0x07, 0x01, 0x61, 0x03, 0x01, 0x00, 0x00, 0x00}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode(c.value), c.bytes) << c.name;
    // Decodes the hand-written bytes and not the encoder's output, so a mistake made the same way
    // in both directions still shows.
    auto decoded = StandardMessageCodec::decode(c.bytes);
    // Has to stop the test here, because the next line dereferences the decoded value.
    ASSERT_TRUE(decoded) << c.name << ": " << decoded.error;
    EXPECT_EQ(*decoded.value, c.value) << c.name;
  }
}

// A size up to 253 fits in one byte. 254 and 255 are markers, for a 2-byte and a 4-byte
// little-endian size, so the tests sit on both sides of each boundary.
TEST(EngineMessageCodec, UsesTheCompactSizeForms) {
  const Bytes at253 = encode(std::string(253, 'x'));
  EXPECT_EQ(Bytes(at253.begin(), at253.begin() + 2), (Bytes{0x07, 253}));
  // 254 is the first size that collides with a marker. It becomes the marker 254 followed by
  // 0x00fe, low byte first.
  const Bytes at254 = encode(std::string(254, 'x'));
  EXPECT_EQ(Bytes(at254.begin(), at254.begin() + 4), (Bytes{0x07, 254, 0xfe, 0x00}));
  const Bytes at65535 = encode(std::string(65535, 'x'));
  EXPECT_EQ(Bytes(at65535.begin(), at65535.begin() + 4), (Bytes{0x07, 254, 0xff, 0xff}));
  // 65536 is one more than two bytes can hold: the marker 255, then 0x00010000 as 00 00 01 00.
  const Bytes at65536 = encode(std::string(65536, 'x'));
  EXPECT_EQ(Bytes(at65536.begin(), at65536.begin() + 6), (Bytes{0x07, 255, 0x00, 0x00, 0x01, 0x00}));
  const std::vector<std::pair<const Bytes*, size_t>> decodedLengths = {
      {&at253, 253}, {&at254, 254}, {&at65535, 65535}, {&at65536, 65536}};
  // The checks above cover only the encoder's prefixes; this makes the decoder read each size form
  // back.
  for (const auto& [bytes, length] : decodedLengths) {
    auto decoded = StandardMessageCodec::decode(*bytes);
    ASSERT_TRUE(decoded) << decoded.error;
    EXPECT_EQ(decoded.value->get<std::string>().size(), length);
  }
  // Compares the content as well, since the loop above looks only at lengths.
  EXPECT_EQ(roundTrip(std::string(65536, 'y')), EncodableValue(std::string(65536, 'y')));
}

TEST(EngineMessageCodec, RoundTripsEveryTypeAndKeepsNumberTypesApart) {
  // One map holds every case, so a single comparison covers them all. Its keys are mixed on
  // purpose: most are strings, but an int64 and a list serve as keys too.
  const EncodableValue everything = EncodableMap{
      {"null", EncodableValue()},
      {"true", true},
      {"false", false},
      {"int32", int32_t{7}},
      {"int64", int64_t{7}},
      {"float64", 7.0},
      {"int32 limits", EncodableList{std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}},
      {"int64 limits", EncodableList{std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}},
      {"float64 extremes", EncodableList{-0.0, std::numeric_limits<double>::infinity(), 1e-308}},
      {"utf8", "Grüße, 世界"},
      {"bytes", std::vector<uint8_t>{0, 255, 128}},
      {"int32s", std::vector<int32_t>{-1, 0, 1}},
      {"int64s", std::vector<int64_t>{std::numeric_limits<int64_t>::min(), 3}},
      {"float64s", std::vector<double>{0.5, -2.25}},
      {"empty typed",
       EncodableList{std::vector<uint8_t>{}, std::vector<int32_t>{}, std::vector<int64_t>{}, std::vector<double>{}}},
      {"nested", EncodableList{EncodableList{EncodableMap{{int32_t{1}, EncodableList{}}}}, EncodableMap{}}},
      {int64_t{42}, "a non-string key"},
      {EncodableList{true}, "a list key"},
  };
  const EncodableValue back = roundTrip(everything);
  EXPECT_EQ(back, everything);

  const auto& map = back.get<EncodableMap>();
  // Asks for the stored type directly, so this check does not depend on how equality treats
  // numbers of different types.
  EXPECT_TRUE(map.at("int32").holds<int32_t>());
  EXPECT_TRUE(map.at("int64").holds<int64_t>());
  EXPECT_TRUE(map.at("float64").holds<double>());
  // Same number, three different values.
  EXPECT_NE(EncodableValue(int32_t{7}), EncodableValue(int64_t{7}));
  EXPECT_NE(EncodableValue(int64_t{7}), EncodableValue(7.0));
  // asInt64() widens an int32 but refuses a double, even one such as 7.0 that has an exact integer
  // value.
  EXPECT_EQ(map.at("int32").asInt64(), 7);
  EXPECT_EQ(map.at("int64").asInt64(), 7);
  EXPECT_EQ(map.at("float64").asInt64(), std::nullopt);
}

// The list of doubles is nested, which tells the two ways of counting apart. Measured from its own
// type byte the data would start at 2 and need 6 bytes of padding; measured from the message it is
// already at 8 and needs none.
TEST(EngineMessageCodec, AlignsTypedListsFromTheStartOfTheMessage) {
  // ["ab", Float64List[1.5]]: type byte of the list at 6, its size at 7, the data at 8.
  const Bytes bytes = encode(EncodableList{"ab", std::vector<double>{1.5}});
  EXPECT_EQ(bytes, concat({{0x0c, 0x02, 0x07, 0x02, 0x61, 0x62, 0x0b, 0x01}, doubleBytes(1.5)}));
  // An int32 list after one byte: 2 bytes of padding to offset 4.
  EXPECT_EQ(encode(EncodableList{std::vector<int32_t>{5}}), (Bytes{0x0c, 0x01, 0x09, 0x01, 0x05, 0x00, 0x00, 0x00}));
}

// Input that must not decode as a valid message, call or envelope, shared by the tests of all
// three.
struct MalformedCase {
  const char* name;
  Bytes bytes;
};

TEST(EngineMessageCodec, ReportsMalformedInputAsErrors) {
  // Builds 2000 one-element lists inside each other, closed by a null: 4001 bytes that are well
  // formed apart from their depth. Only a nesting limit can reject them, and without one a
  // recursive decoder could exhaust the stack.
  Bytes deep;
  for (int i = 0; i < 2000; ++i) deep.insert(deep.end(), {0x0c, 0x01});
  deep.push_back(0x00);

  // Counts have to be checked against the bytes that remain before memory is reserved for them.
  // The huge int64 list claims 0xffffffff elements, about 32 GiB, in a message of 16 bytes. The
  // duplicate key case is complete and well formed, with the key true given twice, so it fails for
  // the repeated key alone.
  const std::vector<MalformedCase> cases = {
      {"empty", {}},
      {"unknown type 5", {0x05}},
      {"unknown type 14", {0x0e, 0x00}},
      {"unknown type 255", {0xff}},
      {"truncated int32", {0x03, 0x01, 0x00}},
      {"truncated int64", {0x04, 0x01, 0, 0, 0, 0, 0, 0}},
      {"float64 without padding", {0x06, 0x00}},
      {"float64 without value", {0x06, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00}},
      {"string longer than the message", {0x07, 0x05, 0x61}},
      {"size 254 truncated", {0x07, 254, 0x01}},
      {"size 255 truncated", {0x07, 255, 0x01, 0x00}},
      {"size 255 huge", {0x07, 255, 0xff, 0xff, 0xff, 0xff, 0x61}},
      {"uint8 list too long", {0x08, 0x03, 0x01, 0x02}},
      {"int32 list too long", {0x09, 0x02, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}},
      {"int64 list huge", {0x0a, 255, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"float64 list padding truncated", {0x0b, 0x01, 0x00}},
      {"list count huge", {0x0c, 255, 0xff, 0xff, 0xff, 0xff, 0x00}},
      {"list truncated", {0x0c, 0x02, 0x00}},
      {"map count huge", {0x0d, 255, 0xff, 0xff, 0xff, 0x7f, 0x00, 0x00}},
      {"map value missing", {0x0d, 0x01, 0x00}},
      {"duplicate map key", {0x0d, 0x02, 0x01, 0x00, 0x01, 0x00}},
      {"trailing bytes", {0x00, 0x00}},
      {"nesting too deep", deep},
  };
  for (const auto& c : cases) {
    auto decoded = StandardMessageCodec::decode(c.bytes);
    EXPECT_FALSE(decoded) << c.name;
    // A failure without a text would leave the caller nothing to report, so the message is
    // required as well.
    EXPECT_FALSE(decoded.error.empty()) << c.name;
  }
}

TEST(EngineMessageCodec, EveryTruncationOfAValidMessageFails) {
  // The outer map announces three entries, so any shorter prefix ends before the last one is
  // complete. The 300-character string needs the 2-byte size form, which puts some of the cuts
  // inside a size.
  const Bytes whole = encode(EncodableMap{
      {"id", int64_t{1} << 40},
      {"pixels", std::vector<double>{1.0, 2.0}},
      {"names", EncodableList{"a", std::string(300, 'b'), 3.5, std::vector<int32_t>{1, 2, 3}}},
  });
  for (size_t length = 0; length < whole.size(); ++length) {
    // A copy of exactly `length` bytes, so the sanitizer sees any read past it.
    const Bytes prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
    EXPECT_FALSE(StandardMessageCodec::decode(prefix)) << "length " << length;
  }
  // Shows that the message is valid as a whole, so the failures above come from the cuts.
  EXPECT_TRUE(StandardMessageCodec::decode(whole));
}

TEST(EngineMessageCodec, SurvivesGarbage) {
  // The fixed seed repeats the same inputs on every run with the same standard library, so a
  // failure can be reproduced.
  std::mt19937 random(20261217);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> length(0, 64);
  for (int round = 0; round < 20000; ++round) {
    // Length 0 can be drawn too, which puts the empty message among the inputs.
    Bytes garbage(static_cast<size_t>(length(random)));
    // Mostly small bytes, so many messages start with valid type tags and get deep into decoding.
    for (auto& b : garbage) b = static_cast<uint8_t>(byte(random) % 16 == 0 ? byte(random) : byte(random) % 14);
    auto decoded = StandardMessageCodec::decode(garbage);
    if (decoded) {
      // Whatever decodes encodes back to a message that decodes to the same value (compared as
      // bytes, since a NaN is not equal to itself).
      const Bytes encoded = encode(*decoded.value);
      auto again = StandardMessageCodec::decode(encoded);
      ASSERT_TRUE(again) << again.error;
      // Compares the two encodings with each other and not with the garbage, which need not be in
      // the form the encoder would choose.
      EXPECT_EQ(encode(*again.value), encoded);
    } else {
      EXPECT_FALSE(decoded.error.empty());
    }
  }
}

TEST(EngineMethodCodec, EncodesAndDecodesMethodCalls) {
  const auto& codec = StandardMethodCodec::instance();
  const Bytes bytes = codec.encodeMethodCall({"ping", int32_t{1}});
  // The name and the arguments are two plain values in a row, with no count or header around them.
  EXPECT_EQ(bytes, (Bytes{0x07, 0x04, 'p', 'i', 'n', 'g', 0x03, 0x01, 0x00, 0x00, 0x00}));
  auto call = codec.decodeMethodCall(bytes);
  ASSERT_TRUE(call) << call.error;
  EXPECT_EQ(call.value->method, "ping");
  EXPECT_EQ(call.value->arguments, EncodableValue(int32_t{1}));

  // Null arguments still take a byte in the message; leaving them out is an error, as the
  // "arguments missing" case below shows.
  auto noArguments = codec.decodeMethodCall(codec.encodeMethodCall({"listen_next_deeplink", {}}));
  ASSERT_TRUE(noArguments);
  EXPECT_TRUE(noArguments.value->arguments.isNull());

  // In the first of the name cases both values are readable, an int32 and a null, so only the type
  // of the name can cause the failure.
  const std::vector<MalformedCase> cases = {
      {"empty", {}},
      {"name not a string", {0x03, 0x01, 0x00, 0x00, 0x00, 0x00}},
      {"arguments missing", {0x07, 0x01, 'a'}},
      {"trailing bytes", {0x07, 0x01, 'a', 0x00, 0x00}},
  };
  for (const auto& c : cases) EXPECT_FALSE(codec.decodeMethodCall(c.bytes)) << c.name;
}

TEST(EngineMethodCodec, EncodesAndDecodesEnvelopes) {
  const auto& codec = StandardMethodCodec::instance();
  EXPECT_EQ(codec.encodeSuccessEnvelope("hi"), (Bytes{0x00, 0x07, 0x02, 0x68, 0x69}));
  // An error envelope holds code, message and details in that order. An absent message and null
  // details are each written as 0x00, so the three values are there even when two are empty.
  EXPECT_EQ(codec.encodeErrorEnvelope({"bad", std::nullopt, {}}), (Bytes{0x01, 0x07, 0x03, 'b', 'a', 'd', 0x00, 0x00}));

  // A double in a success envelope is aligned from the start of the envelope.
  EXPECT_EQ(codec.encodeSuccessEnvelope(0.5), concat({{0x00, 0x06, 0, 0, 0, 0, 0, 0}, doubleBytes(0.5)}));

  const MethodResult success = codec.decodeEnvelope(codec.encodeSuccessEnvelope(int64_t{9}));
  ASSERT_TRUE(success.isSuccess());
  EXPECT_EQ(success.value, EncodableValue(int64_t{9}));

  const MethodResult error = codec.decodeEnvelope(codec.encodeErrorEnvelope({"code", "message", EncodableList{1.5}}));
  ASSERT_TRUE(error.isError());
  EXPECT_EQ(error.error.code, "code");
  EXPECT_EQ(error.error.message, "message");
  EXPECT_EQ(error.error.details, EncodableValue(EncodableList{1.5}));

  // An absent message has to come back as absent and not as an empty string.
  const MethodResult nullMessage = codec.decodeEnvelope(codec.encodeErrorEnvelope({"code", std::nullopt, {}}));
  ASSERT_TRUE(nullMessage.isError());
  EXPECT_EQ(nullMessage.error.message, std::nullopt);

  // An empty reply is the sign that nobody implements the method, so it must be recognised before
  // a kind byte is read.
  EXPECT_TRUE(codec.decodeEnvelope(Bytes{}).isNotImplemented());
}

TEST(EngineMethodCodec, MalformedEnvelopesBecomeErrors) {
  const auto& codec = StandardMethodCodec::instance();
  // The empty envelope is not listed, since it has a meaning of its own. In "error without
  // details" the last 0x00 is the null message, so the details are what is missing.
  const std::vector<MalformedCase> cases = {
      {"unknown kind", {0x02, 0x00}},
      {"success without value", {0x00}},
      {"success with trailing bytes", {0x00, 0x00, 0x00}},
      {"error code not a string", {0x01, 0x03, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"error message an int", {0x01, 0x07, 0x01, 'c', 0x03, 0x01, 0x00, 0x00, 0x00, 0x00}},
      {"error without details", {0x01, 0x07, 0x01, 'c', 0x00}},
      {"error with trailing bytes", {0x01, 0x07, 0x01, 'c', 0x00, 0x00, 0x00}},
  };
  for (const auto& c : cases) {
    const MethodResult result = codec.decodeEnvelope(c.bytes);
    ASSERT_TRUE(result.isError()) << c.name;
    // isError() alone would not be enough. If trailing bytes were ignored, the last case would
    // decode as a genuine error with the code "c"; the special code tells the two apart.
    EXPECT_EQ(result.error.code, kMalformedReplyCode) << c.name;
  }
}

}  // namespace
}  // namespace engine
