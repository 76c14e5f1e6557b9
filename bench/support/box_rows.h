#pragma once

// The floor of reading boxes from the box database: every stored row of the named boxes copied into
// one vector, with one prepared statement reused for each box, on the calling thread. Anything
// that must look at every record of those boxes costs at least this much.

#include <sqlite3.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace vellix::bench {

// The number of rows read; boxes are named as stored (in lower case).
inline std::size_t readBoxRowsIntoAVector(const std::filesystem::path& file, const std::vector<std::string>& boxes) {
  struct Row {
    std::string key;
    int type;
    std::string data;
  };
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT key, type, data FROM records WHERE box = ? ORDER BY key", -1, &select, nullptr);
  std::vector<Row> rows;
  for (const auto& box : boxes) {
    sqlite3_bind_text(select, 1, box.data(), static_cast<int>(box.size()), SQLITE_STATIC);
    while (sqlite3_step(select) == SQLITE_ROW) {
      const auto* key = reinterpret_cast<const char*>(sqlite3_column_text(select, 0));
      const auto keySize = static_cast<std::size_t>(sqlite3_column_bytes(select, 0));
      const auto* data = static_cast<const char*>(sqlite3_column_blob(select, 2));
      const auto dataSize = static_cast<std::size_t>(sqlite3_column_bytes(select, 2));
      rows.push_back(Row{std::string(key, keySize), sqlite3_column_int(select, 1), std::string(data, dataSize)});
    }
    sqlite3_reset(select);
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
  return rows.size();
}

}  // namespace vellix::bench
