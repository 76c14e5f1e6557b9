/*
 * Turns values into tagged bytes and back, and frames them as method calls and reply envelopes.
 * Writer appends to one growing buffer and Reader walks a span with a position; both measure
 * padding from the start of the message, so a whole message has to go through a single Writer or
 * Reader. A failure deep inside nested values travels up as false while its reason stays in the
 * Reader, and the decode functions turn that into an error in their result.
 */
#include "engine/channels/standard_codec.h"

#include <bit>
#include <cstring>
#include <utility>

namespace engine {

// Numbers and whole typed lists are copied as raw memory in both directions, so on a big-endian
// host their bytes would come out reversed.
static_assert(std::endian::native == std::endian::little, "the codec writes native little-endian numbers");

namespace {

// The tag byte in front of each value. These numbers are the wire format, so changing one breaks
// the exchange with the other side; Reader::value() refuses a tag that is not listed, such as 5.
enum Type : uint8_t {
  kNull = 0,
  kTrue = 1,
  kFalse = 2,
  kInt32 = 3,
  kInt64 = 4,
  kFloat64 = 6,
  kString = 7,
  kUint8List = 8,
  kInt32List = 9,
  kInt64List = 10,
  kFloat64List = 11,
  kList = 12,
  kMap = 13,
};

// Deeper nesting than this is refused rather than risking the stack on outside input.
constexpr int kMaxDepth = 512;

// Appends to a buffer owned by the caller, which must outlive the writer. The buffer should be
// empty at the start, because align() counts from its first byte.
class Writer {
 public:
  explicit Writer(Bytes& out) : out_(out) {}

  void byte(uint8_t value) { out_.push_back(value); }

  template <typename T>
  void number(T value) {
    const auto offset = out_.size();
    out_.resize(offset + sizeof(T));
    // Copied bytewise because the offset need not suit T: an int32 at the start of a message has
    // its number at offset 1.
    std::memcpy(out_.data() + offset, &value, sizeof(T));
  }

  void align(size_t alignment) {
    while (out_.size() % alignment != 0) out_.push_back(0);
  }

  // Compact length: 253 is the single byte 253, 300 becomes 254 then 2C 01, and 70000 becomes 255
  // then 70 11 01 00. The bytes 254 and 255 are markers, which is why the one-byte form stops at
  // 253.
  void size(size_t value) {
    if (value < 254) {
      byte(static_cast<uint8_t>(value));
    } else if (value <= 0xffff) {
      byte(254);
      number(static_cast<uint16_t>(value));
    } else {
      byte(255);
      number(static_cast<uint32_t>(value));
    }
  }

  void raw(const void* data, size_t length) {
    const auto offset = out_.size();
    out_.resize(offset + length);
    // An empty vector may return a null data(), which memcpy must not be given even for zero
    // bytes.
    if (length != 0) std::memcpy(out_.data() + offset, data, length);
  }

  // The padding comes after the count, since the count's own width shifts the elements. A list of
  // two int32 at offset 0 has its tag at 0, count at 1, two zero bytes, then elements from 4 to
  // 11.
  template <typename T>
  void typedList(Type type, const std::vector<T>& values) {
    byte(type);
    size(values.size());
    align(sizeof(T));
    raw(values.data(), values.size() * sizeof(T));
  }

  // The held type selects the write() overload; lists and maps call back into value() for their
  // contents, so nesting is handled by recursion.
  void value(const EncodableValue& value) {
    std::visit([this](const auto& held) { write(held); }, value.variant());
  }

 private:
  void write(std::monostate) { byte(kNull); }
  void write(bool flag) { byte(flag ? kTrue : kFalse); }
  void write(int32_t number32) {
    byte(kInt32);
    number(number32);
  }
  void write(int64_t number64) {
    byte(kInt64);
    number(number64);
  }
  void write(double real) {
    byte(kFloat64);
    align(8);
    number(real);
  }
  void write(const std::string& text) {
    byte(kString);
    size(text.size());
    raw(text.data(), text.size());
  }
  void write(const std::vector<uint8_t>& values) { typedList(kUint8List, values); }
  void write(const std::vector<int32_t>& values) { typedList(kInt32List, values); }
  void write(const std::vector<int64_t>& values) { typedList(kInt64List, values); }
  void write(const std::vector<double>& values) { typedList(kFloat64List, values); }
  void write(const EncodableList& list) {
    byte(kList);
    size(list.size());
    for (const auto& element : list) value(element);
  }
  // Entries go out in the map's key order, each key directly before its element.
  void write(const EncodableMap& map) {
    byte(kMap);
    size(map.size());
    for (const auto& [key, element] : map) {
      value(key);
      value(element);
    }
  }

  Bytes& out_;
};

// Reads within `data` only; the first failure is kept in `error` and every later read fails.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> data) : data_(data) {}

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  bool atEnd() const { return position_ == data_.size(); }
  size_t remaining() const { return data_.size() - position_; }

  // Returns false so that callers can fail and return in one statement. The offset is where
  // reading stopped: a message holding only an int32 tag gives "truncated number at offset 1".
  bool fail(std::string why) {
    if (error_.empty()) error_ = std::move(why) + " at offset " + std::to_string(position_);
    return false;
  }

  bool byte(uint8_t& out) {
    if (failed()) return false;
    if (remaining() < 1) return fail("truncated message");
    out = data_[position_++];
    return true;
  }

  template <typename T>
  bool number(T& out) {
    if (failed()) return false;
    if (remaining() < sizeof(T)) return fail("truncated number");
    std::memcpy(&out, data_.data() + position_, sizeof(T));
    position_ += sizeof(T);
    return true;
  }

  bool align(size_t alignment) {
    if (failed()) return false;
    // At position 2 with alignment 8 this is 6; at position 8 the outer remainder turns 8 into 0,
    // so an aligned position skips nothing.
    const size_t padding = (alignment - position_ % alignment) % alignment;
    if (remaining() < padding) return fail("truncated padding");
    position_ += padding;
    return true;
  }

  bool size(size_t& out) {
    uint8_t first = 0;
    if (!byte(first)) return false;
    if (first < 254) {
      out = first;
      return true;
    }
    if (first == 254) {
      uint16_t value = 0;
      if (!number(value)) return false;
      out = value;
      return true;
    }
    uint32_t value = 0;
    if (!number(value)) return false;
    out = value;
    return true;
  }

  // `count` elements of T, checked against what is left before anything is allocated.
  template <typename T>
  bool typedList(std::vector<T>& out, bool aligned) {
    size_t count = 0;
    if (!size(count)) return false;
    if (aligned && !align(sizeof(T))) return false;
    // Dividing what is left avoids the overflow that multiplying a large count could cause. With 8
    // bytes left, a count of 3 int32 fails because 3 > 2.
    if (count > remaining() / sizeof(T)) return fail("list longer than the message");
    out.resize(count);
    if (count != 0) std::memcpy(out.data(), data_.data() + position_, count * sizeof(T));
    position_ += count * sizeof(T);
    return true;
  }

  bool text(std::string& out) {
    size_t length = 0;
    if (!size(length)) return false;
    if (length > remaining()) return fail("string longer than the message");
    out.assign(reinterpret_cast<const char*>(data_.data() + position_), length);
    position_ += length;
    return true;
  }

  // Reads one tagged value and assigns `out` only once all of it has been read, so a failure
  // leaves `out` as it was. The outermost value has depth 0 and each enclosing list or map adds
  // one, so depth 512 is still read and 513 is refused.
  bool value(EncodableValue& out, int depth = 0) {
    if (depth > kMaxDepth) return fail("nesting too deep");
    uint8_t type = 0;
    if (!byte(type)) return false;
    switch (type) {
      case kNull: out = std::monostate{}; return true;
      case kTrue: out = true; return true;
      case kFalse: out = false; return true;
      case kInt32: {
        int32_t number32 = 0;
        if (!number(number32)) return false;
        out = number32;
        return true;
      }
      case kInt64: {
        int64_t number64 = 0;
        if (!number(number64)) return false;
        out = number64;
        return true;
      }
      case kFloat64: {
        double real = 0;
        if (!align(8) || !number(real)) return false;
        out = real;
        return true;
      }
      case kString: {
        std::string textValue;
        if (!text(textValue)) return false;
        out = std::move(textValue);
        return true;
      }
      case kUint8List: return readTypedList<uint8_t>(out, false);
      case kInt32List: return readTypedList<int32_t>(out, true);
      case kInt64List: return readTypedList<int64_t>(out, true);
      case kFloat64List: return readTypedList<double>(out, true);
      case kList: {
        size_t count = 0;
        if (!size(count)) return false;
        // Every element takes at least one byte.
        if (count > remaining()) return fail("list longer than the message");
        EncodableList list(count);
        for (auto& element : list) {
          if (!value(element, depth + 1)) return false;
        }
        out = std::move(list);
        return true;
      }
      case kMap: {
        size_t count = 0;
        if (!size(count)) return false;
        // Every entry takes at least two bytes.
        if (count > remaining() / 2) return fail("map longer than the message");
        EncodableMap map;
        for (size_t i = 0; i < count; ++i) {
          EncodableValue key;
          EncodableValue element;
          if (!value(key, depth + 1) || !value(element, depth + 1)) return false;
          // emplace() keeps the earlier entry when the key exists and reports false. Keys compare
          // by type first, so int32 1 and int64 1 are two different keys.
          if (!map.emplace(std::move(key), std::move(element)).second) return fail("duplicate map key");
        }
        out = std::move(map);
        return true;
      }
      // Steps back onto the tag so that the error names its offset, not the one after it.
      default: --position_; return fail("unknown value type " + std::to_string(type));
    }
  }

 private:
  template <typename T>
  bool readTypedList(EncodableValue& out, bool aligned) {
    std::vector<T> values;
    if (!typedList(values, aligned)) return false;
    out = std::move(values);
    return true;
  }

  std::span<const uint8_t> data_;
  size_t position_ = 0;
  std::string error_;
};

// Leaves `value` unset, so the result tests as false.
template <typename T>
Decoded<T> failure(std::string error) {
  Decoded<T> result;
  result.error = std::move(error);
  return result;
}

}  // namespace

Bytes StandardMessageCodec::encode(const EncodableValue& value) {
  Bytes out;
  Writer(out).value(value);
  return out;
}

Decoded<EncodableValue> StandardMessageCodec::decode(std::span<const uint8_t> message) {
  Reader reader(message);
  EncodableValue value;
  if (!reader.value(value)) return failure<EncodableValue>(reader.error());
  // A message is exactly one value: the bytes 0, 0 decode a null and then fail with "trailing
  // bytes at offset 1".
  if (!reader.atEnd()) {
    reader.fail("trailing bytes");
    return failure<EncodableValue>(reader.error());
  }
  return {std::move(value), {}};
}

MethodResult MethodResult::success(EncodableValue value) {
  MethodResult result;
  result.kind = Kind::success;
  result.value = std::move(value);
  return result;
}

MethodResult MethodResult::failure(MethodError error) {
  MethodResult result;
  result.kind = Kind::error;
  result.error = std::move(error);
  return result;
}

// A default-constructed result already has this kind.
MethodResult MethodResult::notImplemented() { return MethodResult{}; }

// The local static is initialized once, on first use, and stays until the program exits, so
// channels can keep a plain pointer to it.
const StandardMethodCodec& StandardMethodCodec::instance() {
  static const StandardMethodCodec codec;
  return codec;
}

// Both values share one writer because the name shifts the padding of the arguments. "ping" fills
// bytes 0 to 5, so a double argument has its tag at 6, one zero byte at 7 and its number at 8.
Bytes StandardMethodCodec::encodeMethodCall(const MethodCall& call) const {
  Bytes out;
  Writer writer(out);
  writer.value(EncodableValue(call.method));
  writer.value(call.arguments);
  return out;
}

Decoded<MethodCall> StandardMethodCodec::decodeMethodCall(std::span<const uint8_t> message) const {
  Reader reader(message);
  EncodableValue method;
  if (!reader.value(method)) return failure<MethodCall>(reader.error());
  const auto* name = method.getIf<std::string>();
  if (name == nullptr) return failure<MethodCall>("method name is not a string");
  // The name is copied, since `name` points into the local `method`.
  MethodCall call{*name, {}};
  if (!reader.value(call.arguments)) return failure<MethodCall>(reader.error());
  if (!reader.atEnd()) {
    reader.fail("trailing bytes");
    return failure<MethodCall>(reader.error());
  }
  return {std::move(call), {}};
}

// Even a null result takes two bytes, 0 and 0, so a success is never mistaken for the empty reply
// that means not implemented.
Bytes StandardMethodCodec::encodeSuccessEnvelope(const EncodableValue& value) const {
  Bytes out;
  Writer writer(out);
  writer.byte(0);
  writer.value(value);
  return out;
}

Bytes StandardMethodCodec::encodeErrorEnvelope(const MethodError& error) const {
  Bytes out;
  Writer writer(out);
  writer.byte(1);
  writer.value(EncodableValue(error.code));
  // A missing message is written as null, keeping the envelope at three values so that the details
  // stay in third place.
  writer.value(error.message ? EncodableValue(*error.message) : EncodableValue());
  writer.value(error.details);
  return out;
}

MethodResult StandardMethodCodec::decodeEnvelope(std::span<const uint8_t> reply) const {
  if (reply.empty()) return MethodResult::notImplemented();
  // Undecodable replies reach the caller as ordinary error results, told apart from the handler's
  // own errors by their code.
  auto malformed = [](std::string why) {
    return MethodResult::failure({kMalformedReplyCode, "reply is not a method envelope: " + why, {}});
  };
  Reader reader(reply);
  uint8_t kind = 0;
  // This read cannot fail, as the empty reply has already returned above.
  reader.byte(kind);
  if (kind == 0) {
    EncodableValue value;
    if (!reader.value(value)) return malformed(reader.error());
    if (!reader.atEnd()) return malformed("trailing bytes");
    return MethodResult::success(std::move(value));
  }
  if (kind != 1) return malformed("unknown envelope kind " + std::to_string(kind));
  EncodableValue code;
  EncodableValue message;
  EncodableValue details;
  if (!reader.value(code) || !reader.value(message) || !reader.value(details)) return malformed(reader.error());
  if (!reader.atEnd()) return malformed("trailing bytes");
  const auto* codeText = code.getIf<std::string>();
  if (codeText == nullptr) return malformed("error code is not a string");
  MethodError error{*codeText, std::nullopt, std::move(details)};
  // A null message leaves error.message unset, the reverse of what encodeErrorEnvelope() does;
  // other types make the whole reply malformed.
  if (const auto* messageText = message.getIf<std::string>()) {
    error.message = *messageText;
  } else if (!message.isNull()) {
    return malformed("error message is neither a string nor null");
  }
  return MethodResult::failure(std::move(error));
}

}  // namespace engine
