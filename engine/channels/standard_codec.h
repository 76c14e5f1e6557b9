#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/channels/encodable_value.h"

// The engine's standard binary encoding of values and method calls, byte for byte, so both sides
// of a channel exchange real messages. Little-endian; sizes use the compact form (< 254: one byte;
// 254 + uint16; 255 + uint32); float64 and the typed number lists are aligned to their element
// size from the start of the message. Float32 lists and the legacy big-integer type have no
// EncodableValue alternative and decode as errors.
namespace engine {

using Bytes = std::vector<uint8_t>;

// A decoded value, or why the bytes were not a valid message. `value` is set exactly when `error`
// is empty.
template <typename T>
struct Decoded {
  std::optional<T> value;
  std::string error;

  explicit operator bool() const { return value.has_value(); }
};

class StandardMessageCodec {
 public:
  static Bytes encode(const EncodableValue& value);
  // Never reads outside `message`; malformed input (truncated, unknown type, trailing bytes,
  // duplicate map keys, nesting deeper than a sane bound) gives an error.
  static Decoded<EncodableValue> decode(std::span<const uint8_t> message);
};

struct MethodCall {
  std::string method;
  EncodableValue arguments;
};

struct MethodError {
  std::string code;
  std::optional<std::string> message;
  EncodableValue details;
};

// The outcome of invoking a method on a channel.
struct MethodResult {
  enum class Kind { success, error, notImplemented };

  Kind kind = Kind::notImplemented;
  EncodableValue value;  // success only
  MethodError error;     // error only

  static MethodResult success(EncodableValue value);
  static MethodResult failure(MethodError error);
  static MethodResult notImplemented();

  bool isSuccess() const { return kind == Kind::success; }
  bool isError() const { return kind == Kind::error; }
  bool isNotImplemented() const { return kind == Kind::notImplemented; }
};

// Error code of the result a caller gets when the reply bytes were not a valid envelope.
inline constexpr char kMalformedReplyCode[] = "malformed_reply";

class StandardMethodCodec {
 public:
  static const StandardMethodCodec& instance();

  // A call is the method name (a string) followed by the arguments value.
  Bytes encodeMethodCall(const MethodCall& call) const;
  Decoded<MethodCall> decodeMethodCall(std::span<const uint8_t> message) const;

  // Envelopes: 0 + value; 1 + code + message (string or null) + details. The empty reply means
  // not implemented.
  Bytes encodeSuccessEnvelope(const EncodableValue& value) const;
  Bytes encodeErrorEnvelope(const MethodError& error) const;
  // Empty bytes give notImplemented; bytes that are not an envelope give an error result with
  // code kMalformedReplyCode.
  MethodResult decodeEnvelope(std::span<const uint8_t> reply) const;
};

}  // namespace engine
