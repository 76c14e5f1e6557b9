#pragma once

// The floor of reading boxes from the box database: every stored row of the named boxes copied into
// one vector, with one prepared statement reused for each box, on the calling thread. Anything
// that must look at every record of those boxes costs at least this much. Like the box store, the
// floor keeps its connection (and so SQLite's page cache) from one read to the next and reads the
// file the way the store does (memory-mapped); a bench puts both in the same state before it times
// either.

#include <sqlite3.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "dorvel/persistence/box_store.h"

namespace vellix::bench {

class BoxRowsFloor {
 public:
  explicit BoxRowsFloor(const std::filesystem::path& file) {
    sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_exec(db_, dorvel::box::BoxStore::kMemoryMapPragma, nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db_, "SELECT key, type, data FROM records WHERE box = ? ORDER BY key", -1, &select_, nullptr);
  }
  ~BoxRowsFloor() {
    sqlite3_finalize(select_);
    sqlite3_close(db_);
  }
  BoxRowsFloor(const BoxRowsFloor&) = delete;
  BoxRowsFloor& operator=(const BoxRowsFloor&) = delete;

  // The number of rows read; boxes are named as stored (in lower case).
  std::size_t read(const std::vector<std::string>& boxes) {
    struct Row {
      std::string key;
      int type;
      std::string data;
    };
    std::vector<Row> rows;
    for (const auto& box : boxes) {
      sqlite3_bind_text(select_, 1, box.data(), static_cast<int>(box.size()), SQLITE_STATIC);
      while (sqlite3_step(select_) == SQLITE_ROW) {
        const auto* key = reinterpret_cast<const char*>(sqlite3_column_text(select_, 0));
        const auto keySize = static_cast<std::size_t>(sqlite3_column_bytes(select_, 0));
        const auto* data = static_cast<const char*>(sqlite3_column_blob(select_, 2));
        const auto dataSize = static_cast<std::size_t>(sqlite3_column_bytes(select_, 2));
        rows.push_back(Row{std::string(key, keySize), sqlite3_column_int(select_, 1), std::string(data, dataSize)});
      }
      sqlite3_reset(select_);
    }
    return rows.size();
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
};

}  // namespace vellix::bench
