#include "dorvel/persistence/box_store.h"

#include <sqlite3.h>

#include <future>
#include <memory>

#include "dorvel/utils/log.h"

namespace dorvel::box {
namespace {

struct Database {
  sqlite3* handle = nullptr;
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* erase = nullptr;
  sqlite3_stmt* select = nullptr;
  std::string error;  // why the file could not be opened

  ~Database() {
    sqlite3_finalize(insert);
    sqlite3_finalize(erase);
    sqlite3_finalize(select);
    if (handle != nullptr) sqlite3_close(handle);
  }

  bool exec(const char* sql) { return sqlite3_exec(handle, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

  std::string lastError() const { return handle ? sqlite3_errmsg(handle) : "out of memory"; }

  bool open(const std::filesystem::path& file) {
    if (sqlite3_open_v2(file.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      error = "cannot open " + file.string() + ": " + lastError();
      return false;
    }
    sqlite3_busy_timeout(handle, 5000);
    // The key column has no declared type, so integer and text keys keep their kind and sort
    // integers first, as the boxes require.
    const bool ready =
        exec("PRAGMA journal_mode=WAL") && exec("PRAGMA synchronous=NORMAL") &&
        exec("CREATE TABLE IF NOT EXISTS records(box TEXT NOT NULL, key NOT NULL, type INTEGER NOT NULL, "
             "data BLOB NOT NULL, PRIMARY KEY(box, key)) WITHOUT ROWID") &&
        sqlite3_prepare_v2(handle, "INSERT OR REPLACE INTO records(box, key, type, data) VALUES(?, ?, ?, ?)", -1,
                           &insert, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(handle, "DELETE FROM records WHERE box = ? AND key = ?", -1, &erase, nullptr) ==
            SQLITE_OK &&
        sqlite3_prepare_v2(handle, "SELECT key, type, data FROM records WHERE box = ? ORDER BY key", -1, &select,
                           nullptr) == SQLITE_OK;
    if (!ready) error = "cannot use " + file.string() + ": " + lastError();
    return ready;
  }

  static void bindKey(sqlite3_stmt* statement, int column, const Key& key) {
    if (const auto* number = std::get_if<std::int64_t>(&key)) {
      sqlite3_bind_int64(statement, column, *number);
    } else {
      const auto& text = std::get<std::string>(key);
      sqlite3_bind_text(statement, column, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
  }

  static void bindText(sqlite3_stmt* statement, int column, const std::string& text) {
    sqlite3_bind_text(statement, column, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }

  bool step(sqlite3_stmt* statement) {
    const int rc = sqlite3_step(statement);
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    return rc == SQLITE_DONE;
  }

  bool put(const std::string& box, const Key& key, int typeId, const std::string& bytes) {
    bindText(insert, 1, box);
    bindKey(insert, 2, key);
    sqlite3_bind_int(insert, 3, typeId);
    sqlite3_bind_blob(insert, 4, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    return step(insert);
  }

  bool remove(const std::string& box, const Key& key) {
    bindText(erase, 1, box);
    bindKey(erase, 2, key);
    return step(erase);
  }

  LoadResult load(const std::string& box) {
    LoadResult result;
    bindText(select, 1, box);
    int rc;
    while ((rc = sqlite3_step(select)) == SQLITE_ROW) {
      StoredRow row;
      if (sqlite3_column_type(select, 0) == SQLITE_INTEGER) {
        row.key = static_cast<std::int64_t>(sqlite3_column_int64(select, 0));
      } else {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(select, 0));
        row.key = std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(select, 0)));
      }
      row.typeId = sqlite3_column_int(select, 1);
      const auto* data = static_cast<const char*>(sqlite3_column_blob(select, 2));
      row.bytes.assign(data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(select, 2)));
      result.rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) result.error = "cannot read box " + box + ": " + lastError();
    sqlite3_reset(select);
    sqlite3_clear_bindings(select);
    return result;
  }
};

}  // namespace

BoxStore::BoxStore(std::filesystem::path home) : home_(std::move(home)), worker_([this] { run(); }) {}

BoxStore::~BoxStore() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  worker_.join();
}

void BoxStore::enqueue(Operation operation) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(operation));
  }
  wake_.notify_one();
}

void BoxStore::load(std::string box, std::function<void(LoadResult)> done) {
  enqueue(Load{std::move(box), std::move(done)});
}

void BoxStore::put(std::string box, Key key, int typeId, std::string bytes) {
  enqueue(Put{std::move(box), std::move(key), typeId, std::move(bytes)});
}

void BoxStore::remove(std::string box, Key key) { enqueue(Remove{std::move(box), std::move(key)}); }

void BoxStore::flush() {
  std::promise<void> written;
  enqueue(Flush{[&written] { written.set_value(); }});
  written.get_future().wait();
}

void BoxStore::run() {
  Database database;
  const bool opened = database.open(home_ / kFileName);
  if (!opened) log("Box database " + database.error, LogLevel::error);

  for (;;) {
    std::deque<Operation> batch;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      batch.swap(queue_);
    }

    // Every write of the batch in one transaction; loads and flushes answer after the commit.
    std::vector<std::function<void()>> answers;
    bool failed = false;
    if (opened) database.exec("BEGIN IMMEDIATE");
    for (auto& operation : batch) {
      if (auto* put = std::get_if<Put>(&operation)) {
        failed |= opened && !database.put(put->box, put->key, put->typeId, put->bytes);
      } else if (auto* remove = std::get_if<Remove>(&operation)) {
        failed |= opened && !database.remove(remove->box, remove->key);
      } else if (auto* load = std::get_if<Load>(&operation)) {
        LoadResult result = opened ? database.load(load->box) : LoadResult{{}, database.error};
        answers.push_back([done = std::move(load->done), result = std::move(result)]() mutable {
          done(std::move(result));
        });
      } else {
        answers.push_back(std::move(std::get<Flush>(operation).done));
      }
    }
    if (opened && !database.exec("COMMIT")) {
      failed = true;
      database.exec("ROLLBACK");
    }
    if (failed) log("Box database write failed in " + home_.string() + ": " + database.lastError(), LogLevel::error);
    for (auto& answer : answers) answer();
  }
}

}  // namespace dorvel::box
