/*
 * Gives the box tests a two-field record to store and a way to plant rows behind the box engine's
 * back. NoteRecord goes to bytes and back through the engine's own field writer and reader, while
 * putRawRows opens the file with SQLite directly, so it can store bytes that a record type
 * refuses.
 */
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>

#include "dorvel/persistence/box_record.h"

// A small record type for exercising the box engine.
struct NoteRecord {
  static constexpr int kTypeId = 200;
  std::string text;
  std::int64_t number = 0;

  std::string toBytes() const { return dorvel::box::RecordWriter(2).text(0, text).integer(1, number).finish(); }
  // None when the bytes do not parse, or when either field is missing or of another kind.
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

// A row put straight into a box file's table, as a damaged file or another version would hold it.
struct RawRow {
  const char* key;
  int type;
  std::string bytes;
};

inline ::testing::AssertionResult putRawRows(const std::filesystem::path& file, const char* box,
                                             std::initializer_list<RawRow> rows) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
    // A failed open can still leave a handle to release; closing a null one does nothing.
    sqlite3_close(db);
    return ::testing::AssertionFailure() << "cannot open " << file;
  }
  sqlite3_stmt* insert = nullptr;
  bool written = sqlite3_prepare_v2(db, "INSERT INTO records VALUES(?, ?, ?, ?)", -1, &insert, nullptr) == SQLITE_OK;
  for (const RawRow& row : rows) {
    // A failed prepare or row ends the loop; rows already written stay, as no transaction holds
    // them.
    if (!written) break;
    sqlite3_bind_text(insert, 1, box, -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 2, row.key, -1, SQLITE_STATIC);
    sqlite3_bind_int(insert, 3, row.type);
    sqlite3_bind_blob(insert, 4, row.bytes.data(), static_cast<int>(row.bytes.size()), SQLITE_TRANSIENT);
    written = sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
  if (!written) return ::testing::AssertionFailure() << "cannot write the rows into " << file;
  return ::testing::AssertionSuccess();
}
