/*
 * Turns a record's fields into bytes and reads such bytes back. RecordWriter appends to a single
 * string, the count first and then index, kind and value for each field, until finish() hands the
 * string over. In the other direction, parse() has scanFields fill a table of views into the
 * bytes, and the typed getters look their fields up there through field(). A getter answers none
 * for a missing field or one of another kind.
 */
#include "dorvel/persistence/box_record.h"

#include <algorithm>

namespace dorvel::box {
namespace {

void appendInt64(std::string& out, std::int64_t value) {
  const std::uint64_t bits = detail::littleEndian(static_cast<std::uint64_t>(value));
  char bytes[sizeof bits];
  std::memcpy(bytes, &bits, sizeof bits);
  out.append(bytes, sizeof bytes);
}

}  // namespace

// The count goes out before the fields and is not corrected later, so it must equal the number of
// fields added afterwards: a reader takes exactly that many.
RecordWriter::RecordWriter(std::uint8_t fieldCount) { bytes_.push_back(static_cast<char>(fieldCount)); }

void RecordWriter::header(std::uint8_t index, FieldKind kind) {
  bytes_.push_back(static_cast<char>(index));
  bytes_.push_back(static_cast<char>(kind));
}

RecordWriter& RecordWriter::text(std::uint8_t index, std::string_view value) {
  header(index, FieldKind::text);
  // The length comes first, as 8 bytes, so "ab" takes 1 + 1 + 8 + 2 = 12 bytes with its header.
  appendInt64(bytes_, static_cast<std::int64_t>(value.size()));
  bytes_.append(value);
  return *this;
}

RecordWriter& RecordWriter::integer(std::uint8_t index, std::int64_t value) {
  header(index, FieldKind::integer);
  appendInt64(bytes_, value);
  return *this;
}

RecordWriter& RecordWriter::boolean(std::uint8_t index, bool value) {
  header(index, FieldKind::boolean);
  bytes_.push_back(value ? 1 : 0);
  return *this;
}

RecordWriter& RecordWriter::dateTime(std::uint8_t index, DateTime value) {
  header(index, FieldKind::dateTime);
  appendInt64(bytes_, value.time_since_epoch().count());
  return *this;
}

RecordWriter& RecordWriter::null(std::uint8_t index) {
  header(index, FieldKind::null);
  return *this;
}

std::string RecordWriter::finish() { return std::move(bytes_); }

std::optional<RecordFields> RecordFields::parse(std::string_view bytes) {
  // Filled where it is returned: the fields are too large to copy on the way out of every read.
  std::optional<RecordFields> record(std::in_place);
  if (!record->read(bytes)) record.reset();
  return record;
}

bool RecordFields::read(std::string_view bytes) {
  if (bytes.empty()) return false;
  const auto count = static_cast<std::uint8_t>(bytes.front());
  StoredField* fields = inlineFields_.data();
  if (count > kInlineFields) {
    // The visitor below stores without a bounds check. That holds because scanFields hands over at
    // most this same count, which is 255 at the largest.
    moreFields_.resize(count);
    fields = moreFields_.data();
  }
  std::size_t read = 0;
  bool inOrder = true;
  const bool whole = scanFields(bytes, [&](const StoredField& field) {
    inOrder = inOrder && field.index == read;
    fields[read++] = field;
  });
  if (!whole) return false;
  count_ = read;
  inOrder_ = inOrder;
  return true;
}

std::span<const StoredField> RecordFields::fields() const {
  return {count_ > kInlineFields ? moreFields_.data() : inlineFields_.data(), count_};
}

// The last field with that index, when it is of that kind.
const StoredField* RecordFields::field(std::uint8_t index, FieldKind kind) const {
  const auto all = fields();
  if (inOrder_) return index < all.size() && all[index].kind == kind ? &all[index] : nullptr;
  // Searching from the back finds the latest duplicate, and its kind is tested only then: with
  // index 3 stored as an integer and again as text, integer(3) answers none.
  const auto it = std::find_if(all.rbegin(), all.rend(), [index](const StoredField& f) { return f.index == index; });
  return it != all.rend() && it->kind == kind ? &*it : nullptr;
}

// A null field counts as present here, though the typed getters answer none for it.
bool RecordFields::has(std::uint8_t index) const {
  const auto all = fields();
  return std::any_of(all.begin(), all.end(), [index](const StoredField& f) { return f.index == index; });
}

std::optional<std::string> RecordFields::text(std::uint8_t index) const {
  const StoredField* found = field(index, FieldKind::text);
  return found ? std::optional<std::string>(std::in_place, found->text) : std::nullopt;
}

std::optional<std::int64_t> RecordFields::integer(std::uint8_t index) const {
  const StoredField* found = field(index, FieldKind::integer);
  return found ? std::optional(found->number) : std::nullopt;
}

std::optional<bool> RecordFields::boolean(std::uint8_t index) const {
  const StoredField* found = field(index, FieldKind::boolean);
  return found ? std::optional(found->number != 0) : std::nullopt;
}

std::optional<DateTime> RecordFields::dateTime(std::uint8_t index) const {
  const StoredField* found = field(index, FieldKind::dateTime);
  return found ? std::optional(DateTime(std::chrono::microseconds(found->number))) : std::nullopt;
}

}  // namespace dorvel::box
