#pragma once

#include <array>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The stored form of one box record: a count byte, then for each field an index byte and the
// field's value. Values are typed: null, boolean, 64-bit integer, text or date-time.
namespace dorvel::box {

using DateTime = std::chrono::sys_time<std::chrono::microseconds>;

// The kinds of stored values, as tagged in the bytes.
enum class FieldKind : std::uint8_t { null = 0, boolean = 1, integer = 2, text = 3, dateTime = 4 };

// One field as it lies in a record's bytes: its number (boolean, integer or time) or its text, read
// in place. Plain data, so that a record's worth of them costs nothing to set up.
struct StoredField {
  std::uint8_t index;
  FieldKind kind;
  std::int64_t number;
  std::string_view text;
};

// Hands each field of a record's bytes to `visit(const StoredField&)`, in order. False when the
// bytes end early or hold a value of an unknown kind; the fields before that were handed over.
// A record type reads its fields straight into itself this way, without a table of them.
template <typename Visit>
bool scanFields(std::string_view bytes, Visit&& visit);

// Writes the fields of one record in the order they are added.
class RecordWriter {
 public:
  explicit RecordWriter(std::uint8_t fieldCount);

  RecordWriter& text(std::uint8_t index, std::string_view value);
  RecordWriter& integer(std::uint8_t index, std::int64_t value);
  RecordWriter& boolean(std::uint8_t index, bool value);
  RecordWriter& dateTime(std::uint8_t index, DateTime value);
  RecordWriter& null(std::uint8_t index);

  std::string finish();

 private:
  void header(std::uint8_t index, FieldKind kind);
  std::string bytes_;
};

// The fields of one stored record by index. Later duplicates of an index win; indices the record
// type does not know are kept and ignored by it. Texts are read in place: the parsed bytes must
// outlive the fields, and only a text asked for is copied out.
class RecordFields {
 public:
  // None when the bytes end early or hold a value of an unknown kind.
  static std::optional<RecordFields> parse(std::string_view bytes);
  // The fields would outlive a temporary's bytes.
  static std::optional<RecordFields> parse(std::string&& bytes) = delete;

  bool has(std::uint8_t index) const;

  // None when the field is missing or of another kind.
  std::optional<std::string> text(std::uint8_t index) const;
  std::optional<std::int64_t> integer(std::uint8_t index) const;
  std::optional<bool> boolean(std::uint8_t index) const;
  std::optional<DateTime> dateTime(std::uint8_t index) const;

 private:
  // Every record type here has fewer fields, so reading a record allocates nothing.
  static constexpr std::size_t kInlineFields = 16;

  bool read(std::string_view bytes);
  const StoredField* field(std::uint8_t index, FieldKind kind) const;
  std::span<const StoredField> fields() const;

  std::array<StoredField, kInlineFields> inlineFields_;
  std::vector<StoredField> moreFields_;  // in place of the inline ones for a record with more fields
  std::size_t count_ = 0;
  // Each field's index is its position, as every record here writes them: a field is found at its
  // index, with no later duplicate to look for.
  bool inOrder_ = true;
};

namespace detail {

// Integers are stored as 8 little-endian bytes.
inline std::uint64_t littleEndian(std::uint64_t bits) {
  if constexpr (std::endian::native == std::endian::big) return __builtin_bswap64(bits);
  return bits;
}

inline std::int64_t readInt64(const char* at) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, at, sizeof bits);
  return static_cast<std::int64_t>(littleEndian(bits));
}

}  // namespace detail

template <typename Visit>
bool scanFields(std::string_view bytes, Visit&& visit) {
  const char* at = bytes.data();
  const char* const end = at + bytes.size();
  if (at == end) return false;
  const auto count = static_cast<std::uint8_t>(*at++);
  for (int i = 0; i < count; ++i) {
    if (end - at < 2) return false;
    StoredField field{static_cast<std::uint8_t>(at[0]), static_cast<FieldKind>(at[1]), 0, {}};
    at += 2;
    switch (field.kind) {
      case FieldKind::null: break;
      case FieldKind::boolean:
        if (at == end) return false;
        field.number = *at++ != 0;
        break;
      case FieldKind::integer:
      case FieldKind::dateTime:
        if (end - at < 8) return false;
        field.number = detail::readInt64(at);
        at += 8;
        break;
      case FieldKind::text: {
        if (end - at < 8) return false;
        const std::int64_t length = detail::readInt64(at);
        at += 8;
        if (length < 0 || length > end - at) return false;
        field.text = std::string_view(at, static_cast<std::size_t>(length));
        at += length;
        break;
      }
      default: return false;
    }
    visit(static_cast<const StoredField&>(field));
  }
  return true;
}

}  // namespace dorvel::box
