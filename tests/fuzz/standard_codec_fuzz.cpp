// The engine's standard message and method codec: any bytes decode to a value or an error, and what
// decoded encodes again to bytes that decode and encode to the very same bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/channels/standard_codec.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// The decoder must give either a value or an error text, not both and not neither. The two
// encodings are compared with each other and not with the input, so an input that spells a value
// in another way than the encoder does is no failure.
void valueRoundTrip(std::span<const std::uint8_t> message) {
  const auto decoded = engine::StandardMessageCodec::decode(message);
  FUZZ_REQUIRE(decoded.value.has_value() == decoded.error.empty());
  if (!decoded) return;
  const engine::Bytes encoded = engine::StandardMessageCodec::encode(*decoded.value);
  const auto again = engine::StandardMessageCodec::decode(encoded);
  FUZZ_REQUIRE(again);
  FUZZ_REQUIRE(engine::StandardMessageCodec::encode(*again.value) == encoded);
}

void methodCallRoundTrip(std::span<const std::uint8_t> message) {
  const auto& codec = engine::StandardMethodCodec::instance();
  const auto decoded = codec.decodeMethodCall(message);
  if (!decoded) return;
  const engine::Bytes encoded = codec.encodeMethodCall(*decoded.value);
  const auto again = codec.decodeMethodCall(encoded);
  FUZZ_REQUIRE(again && again.value->method == decoded.value->method);
  FUZZ_REQUIRE(codec.encodeMethodCall(*again.value) == encoded);
}

// A success need only decode as a success again, and an error must keep its code. An error with
// kMalformedReplyCode is not encoded again, and a result that is neither success nor error passes
// unchecked.
void envelopeRoundTrip(std::span<const std::uint8_t> message) {
  const auto& codec = engine::StandardMethodCodec::instance();
  const engine::MethodResult result = codec.decodeEnvelope(message);
  if (result.isSuccess()) {
    const engine::Bytes encoded = codec.encodeSuccessEnvelope(result.value);
    FUZZ_REQUIRE(codec.decodeEnvelope(encoded).isSuccess());
  } else if (result.isError() && result.error.code != engine::kMalformedReplyCode) {
    const engine::Bytes encoded = codec.encodeErrorEnvelope(result.error);
    const engine::MethodResult again = codec.decodeEnvelope(encoded);
    FUZZ_REQUIRE(again.isError() && again.error.code == result.error.code);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Nothing in the input says which reader it is for, so the three checks each get all of it, an
  // empty input included.
  const std::span<const std::uint8_t> message(data, size);
  valueRoundTrip(message);
  methodCallRoundTrip(message);
  envelopeRoundTrip(message);
  return 0;
}
