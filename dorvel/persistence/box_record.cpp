#include "dorvel/persistence/box_record.h"

#include <algorithm>
#include <cstring>

namespace dorvel::box {
namespace {

enum Tag : std::uint8_t { kNull = 0, kBool = 1, kInt = 2, kText = 3, kDateTime = 4 };

void appendInt64(std::string& out, std::int64_t value) {
  auto bits = static_cast<std::uint64_t>(value);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
}

class Cursor {
 public:
  explicit Cursor(std::string_view bytes) : bytes_(bytes) {}

  bool byte(std::uint8_t& out) {
    if (offset_ + 1 > bytes_.size()) return false;
    out = static_cast<std::uint8_t>(bytes_[offset_++]);
    return true;
  }

  bool int64(std::int64_t& out) {
    if (bytes_.size() - offset_ < 8) return false;
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= std::uint64_t(static_cast<std::uint8_t>(bytes_[offset_ + i])) << (8 * i);
    offset_ += 8;
    out = static_cast<std::int64_t>(bits);
    return true;
  }

  bool text(std::string_view& out) {
    std::int64_t length = 0;
    if (!int64(length) || length < 0 || static_cast<std::uint64_t>(length) > bytes_.size() - offset_) return false;
    out = bytes_.substr(offset_, static_cast<std::size_t>(length));
    offset_ += static_cast<std::size_t>(length);
    return true;
  }

 private:
  std::string_view bytes_;
  std::size_t offset_ = 0;
};

}  // namespace

RecordWriter::RecordWriter(std::uint8_t fieldCount) { bytes_.push_back(static_cast<char>(fieldCount)); }

void RecordWriter::header(std::uint8_t index, std::uint8_t tag) {
  bytes_.push_back(static_cast<char>(index));
  bytes_.push_back(static_cast<char>(tag));
}

RecordWriter& RecordWriter::text(std::uint8_t index, std::string_view value) {
  header(index, kText);
  appendInt64(bytes_, static_cast<std::int64_t>(value.size()));
  bytes_.append(value);
  return *this;
}

RecordWriter& RecordWriter::integer(std::uint8_t index, std::int64_t value) {
  header(index, kInt);
  appendInt64(bytes_, value);
  return *this;
}

RecordWriter& RecordWriter::boolean(std::uint8_t index, bool value) {
  header(index, kBool);
  bytes_.push_back(value ? 1 : 0);
  return *this;
}

RecordWriter& RecordWriter::dateTime(std::uint8_t index, DateTime value) {
  header(index, kDateTime);
  appendInt64(bytes_, value.time_since_epoch().count());
  return *this;
}

RecordWriter& RecordWriter::null(std::uint8_t index) {
  header(index, kNull);
  return *this;
}

std::string RecordWriter::finish() { return std::move(bytes_); }

std::optional<RecordFields> RecordFields::parse(std::string_view bytes) {
  Cursor cursor(bytes);
  std::uint8_t count = 0;
  if (!cursor.byte(count)) return std::nullopt;
  RecordFields record;
  Field* fields = record.inlineFields_.data();
  if (count > kInlineFields) {
    record.moreFields_.resize(count);
    fields = record.moreFields_.data();
  }
  for (int i = 0; i < count; ++i) {
    Field& field = fields[i];
    field = Field{0, kNull, 0, nullptr, 0};
    if (!cursor.byte(field.index) || !cursor.byte(field.kind)) return std::nullopt;
    switch (field.kind) {
      case kNull: break;
      case kBool: {
        std::uint8_t b = 0;
        if (!cursor.byte(b)) return std::nullopt;
        field.number = b != 0;
        break;
      }
      case kInt:
      case kDateTime:
        if (!cursor.int64(field.number)) return std::nullopt;
        break;
      case kText: {
        std::string_view text;
        if (!cursor.text(text)) return std::nullopt;
        field.text = text.data();
        field.textSize = text.size();
        break;
      }
      default: return std::nullopt;
    }
  }
  record.count_ = count;
  return record;
}

std::span<const RecordFields::Field> RecordFields::fields() const {
  return {count_ > kInlineFields ? moreFields_.data() : inlineFields_.data(), count_};
}

// The last field with that index, when it is of that kind.
const RecordFields::Field* RecordFields::field(std::uint8_t index, std::uint8_t kind) const {
  const auto all = fields();
  const auto it = std::find_if(all.rbegin(), all.rend(), [index](const Field& f) { return f.index == index; });
  return it != all.rend() && it->kind == kind ? &*it : nullptr;
}

bool RecordFields::has(std::uint8_t index) const {
  const auto all = fields();
  return std::any_of(all.begin(), all.end(), [index](const Field& f) { return f.index == index; });
}

std::optional<std::string> RecordFields::text(std::uint8_t index) const {
  const Field* found = field(index, kText);
  return found ? std::optional<std::string>(std::in_place, found->text, found->textSize) : std::nullopt;
}

std::optional<std::int64_t> RecordFields::integer(std::uint8_t index) const {
  const Field* found = field(index, kInt);
  return found ? std::optional(found->number) : std::nullopt;
}

std::optional<bool> RecordFields::boolean(std::uint8_t index) const {
  const Field* found = field(index, kBool);
  return found ? std::optional(found->number != 0) : std::nullopt;
}

std::optional<DateTime> RecordFields::dateTime(std::uint8_t index) const {
  const Field* found = field(index, kDateTime);
  return found ? std::optional(DateTime(std::chrono::microseconds(found->number))) : std::nullopt;
}

}  // namespace dorvel::box
