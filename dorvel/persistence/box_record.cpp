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

  bool text(std::string& out) {
    std::int64_t length = 0;
    if (!int64(length) || length < 0 || static_cast<std::uint64_t>(length) > bytes_.size() - offset_) return false;
    out.assign(bytes_.substr(offset_, static_cast<std::size_t>(length)));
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
  record.fields_.reserve(count);
  for (int i = 0; i < count; ++i) {
    std::uint8_t index = 0;
    std::uint8_t tag = 0;
    if (!cursor.byte(index) || !cursor.byte(tag)) return std::nullopt;
    FieldValue value;
    switch (tag) {
      case kNull: break;
      case kBool: {
        std::uint8_t b = 0;
        if (!cursor.byte(b)) return std::nullopt;
        value = b != 0;
        break;
      }
      case kInt: {
        std::int64_t v = 0;
        if (!cursor.int64(v)) return std::nullopt;
        value = v;
        break;
      }
      case kText: {
        std::string v;
        if (!cursor.text(v)) return std::nullopt;
        value = std::move(v);
        break;
      }
      case kDateTime: {
        std::int64_t v = 0;
        if (!cursor.int64(v)) return std::nullopt;
        value = DateTime(std::chrono::microseconds(v));
        break;
      }
      default: return std::nullopt;
    }
    record.fields_.emplace_back(index, std::move(value));
  }
  return record;
}

const FieldValue* RecordFields::value(std::uint8_t index) const {
  const auto it = std::find_if(fields_.rbegin(), fields_.rend(), [index](const auto& f) { return f.first == index; });
  return it == fields_.rend() ? nullptr : &it->second;
}

bool RecordFields::has(std::uint8_t index) const { return value(index) != nullptr; }

template <typename T>
static std::optional<T> as(const FieldValue* value) {
  if (value == nullptr) return std::nullopt;
  if (const T* typed = std::get_if<T>(value)) return *typed;
  return std::nullopt;
}

std::optional<std::string> RecordFields::text(std::uint8_t index) const { return as<std::string>(value(index)); }
std::optional<std::int64_t> RecordFields::integer(std::uint8_t index) const { return as<std::int64_t>(value(index)); }
std::optional<bool> RecordFields::boolean(std::uint8_t index) const { return as<bool>(value(index)); }
std::optional<DateTime> RecordFields::dateTime(std::uint8_t index) const { return as<DateTime>(value(index)); }

}  // namespace dorvel::box
