#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The stored form of one box record: a count byte, then for each field an index byte and the
// field's value. Values are typed: null, boolean, 64-bit integer, text or date-time.
namespace dorvel::box {

using DateTime = std::chrono::sys_time<std::chrono::microseconds>;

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
  void header(std::uint8_t index, std::uint8_t tag);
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
  // One field as it lies in the bytes: its kind tag, a number (boolean, integer or time) or a text.
  // Plain data, so the inline fields below cost nothing to set up.
  struct Field {
    std::uint8_t index;
    std::uint8_t kind;
    std::int64_t number;
    const char* text;
    std::size_t textSize;
  };
  // Every record type here has fewer fields, so reading a record allocates nothing.
  static constexpr std::size_t kInlineFields = 16;

  const Field* field(std::uint8_t index, std::uint8_t kind) const;
  std::span<const Field> fields() const;

  std::array<Field, kInlineFields> inlineFields_;
  std::vector<Field> moreFields_;  // in place of the inline ones for a record with more fields
  std::size_t count_ = 0;
};

}  // namespace dorvel::box
