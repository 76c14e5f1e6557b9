/*
 * Times a round trip of one sample message through the standard codecs: first as a bare value,
 * then as a method call whose decoded arguments travel back in a success envelope. Each benchmark
 * builds its input before the timed loop and hands the decoded result to DoNotOptimize, so the
 * work inside the loop is kept.
 */
#include <benchmark/benchmark.h>

#include "engine/channels/standard_codec.h"

namespace {

// A page request as the browser bridge passes it: id, method, and a map of arguments.
engine::EncodableValue typicalMessage() {
  using engine::EncodableList;
  using engine::EncodableMap;
  // The integer widths are spelled out because they select the encoded type: 1765929600000 doesn't
  // fit in 32 bits, while 42 and 50 do.
  return EncodableMap{
      {"id", int32_t{42}},
      {"method", "get_user_profile"},
      {"arguments", EncodableMap{{"userId", "7f3c9a2e-5d41-4b8e-9c11-0a2b3c4d5e6f"},
                                 {"includeFriends", true},
                                 {"limit", int32_t{50}},
                                 {"since", int64_t{1765929600000}},
                                 {"scale", 2.0},
                                 {"tags", EncodableList{"featured", "new", "multiplayer"}}}},
  };
}

void encodeDecodeMap(benchmark::State& state) {
  const engine::EncodableValue message = typicalMessage();
  size_t bytes = 0;
  for (auto _ : state) {
    const engine::Bytes encoded = engine::StandardMessageCodec::encode(message);
    auto decoded = engine::StandardMessageCodec::decode(encoded);
    benchmark::DoNotOptimize(decoded);
    bytes = encoded.size();
  }
  state.counters["message_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(encodeDecodeMap);

void methodCallRoundTrip(benchmark::State& state) {
  const auto& codec = engine::StandardMethodCodec::instance();
  const engine::MethodCall call{"next_call", typicalMessage()};
  for (auto _ : state) {
    auto decoded = codec.decodeMethodCall(codec.encodeMethodCall(call));
    // Replying with the decoded arguments makes each pass two encodes and two decodes, the second
    // pair fed by the first.
    auto reply = codec.decodeEnvelope(codec.encodeSuccessEnvelope(decoded.value->arguments));
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(methodCallRoundTrip);

}  // namespace
