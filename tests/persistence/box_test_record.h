#pragma once

#include <optional>
#include <string>

#include "dorvel/persistence/box_record.h"

// A small record type for exercising the box engine.
struct NoteRecord {
  static constexpr int kTypeId = 200;
  std::string text;
  std::int64_t number = 0;

  std::string toBytes() const { return dorvel::box::RecordWriter(2).text(0, text).integer(1, number).finish(); }
  static std::optional<NoteRecord> fromBytes(std::string_view bytes) {
    auto fields = dorvel::box::RecordFields::parse(bytes);
    if (!fields) return std::nullopt;
    auto text = fields->text(0);
    auto number = fields->integer(1);
    if (!text || !number) return std::nullopt;
    return NoteRecord{*text, *number};
  }
  bool operator==(const NoteRecord&) const = default;
};
