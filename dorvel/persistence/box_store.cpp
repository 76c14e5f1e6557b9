#include "dorvel/persistence/box_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <utility>

#include "dorvel/utils/log.h"

namespace dorvel::box {
namespace {

// A new name beside `file` for keeping what cannot be used there.
std::filesystem::path asideOf(const std::filesystem::path& file) {
  const auto stamp =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return file.string() + ".unreadable-" + std::to_string(stamp);
}

enum class FileCheck { ready, link, failed };

// Makes the database file owner-only before SQLite opens it: created 0600 when it is new (never
// wider for a moment), and narrowed when an earlier run left it wider, with its write-ahead log and
// shared-memory file. SQLite gives those two the database file's mode when it creates them, and
// follows links, so a write-ahead log or shared-memory file that is no regular file (a link, a
// folder) is moved aside, the thing itself and never a link's target. `link` when a link stands at
// the database path (moved aside like an unreadable file); `failed`, with `error` set, when the file
// cannot be made or something else that is no regular file stands there.
FileCheck makeOwnerOnly(const std::filesystem::path& file, std::string& error) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      ((info.st_mode & 077) != 0 && ::fchmod(fd, info.st_mode & 0700) != 0)) {
    const int cause = errno;
    error = "cannot open " + file.string() + ": " + std::strerror(cause);
    if (fd >= 0) ::close(fd);
    return fd < 0 && cause == ELOOP ? FileCheck::link : FileCheck::failed;
  }
  ::close(fd);
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::filesystem::path companion = file.string() + suffix;
    if (::lstat(companion.c_str(), &info) != 0) continue;  // none yet: SQLite makes it with the file's mode
    if (!S_ISREG(info.st_mode)) {
      std::error_code ec;
      const auto aside = asideOf(companion);
      std::filesystem::rename(companion, aside, ec);
      if (ec) {
        error = "cannot move " + companion.string() + " aside: " + ec.message();
        return FileCheck::failed;
      }
      log("Box database " + companion.string() + " was no regular file; kept as " + aside.string(), LogLevel::error);
    } else if ((info.st_mode & 077) != 0) {
      const int companionFd = ::open(companion.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
      if (companionFd >= 0) {
        ::fchmod(companionFd, info.st_mode & 0700);
        ::close(companionFd);
      }
    }
  }
  return FileCheck::ready;
}

// SQLite's words for a file it cannot read as a database at all.
bool isUnreadable(int code) { return code == SQLITE_NOTADB || code == SQLITE_CORRUPT; }

struct Database {
  sqlite3* handle = nullptr;
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* erase = nullptr;
  sqlite3_stmt* select = nullptr;
  std::string error;        // why the file could not be opened
  bool unreadable = false;  // it could not, because SQLite cannot read the file
  std::string failure;      // SQLite's text for the first failed statement of a batch

  ~Database() { close(); }

  void close() {
    sqlite3_finalize(std::exchange(insert, nullptr));
    sqlite3_finalize(std::exchange(erase, nullptr));
    sqlite3_finalize(std::exchange(select, nullptr));
    if (handle != nullptr) sqlite3_close(std::exchange(handle, nullptr));
  }

  // The text is taken when the failure happens: a later statement (a ROLLBACK) replaces it.
  bool check(int rc, int success) {
    if (rc == success) return true;
    if (failure.empty()) failure = lastError(rc);
    return false;
  }

  bool exec(const char* sql) { return check(sqlite3_exec(handle, sql, nullptr, nullptr, nullptr), SQLITE_OK); }

  std::string lastError(int rc) const {
    return handle ? std::string(sqlite3_errmsg(handle)) : std::string(sqlite3_errstr(rc));
  }

  bool open(const std::filesystem::path& file) {
    error.clear();
    unreadable = false;
    if (const FileCheck check = makeOwnerOnly(file, error); check != FileCheck::ready) {
      unreadable = check == FileCheck::link;
      return false;
    }
    const int rc = sqlite3_open_v2(file.c_str(), &handle,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      error = "cannot open " + file.string() + ": " + lastError(rc);
      return false;
    }
    sqlite3_busy_timeout(handle, 5000);
    // Opening a box reads every page of its rows, and after other work none of them is in SQLite's
    // own page cache: read through a memory map, a page costs no system call and no copy, so a large
    // box opens in time that grows with its rows instead of with a read() per page.
    // The key column has no declared type, so integer and text keys keep their kind and sort
    // integers first, as the boxes require.
    const bool ready = exec("PRAGMA journal_mode=WAL") && exec("PRAGMA synchronous=NORMAL") &&
                       exec(BoxStore::kMemoryMapPragma) &&
                       exec(
                           "CREATE TABLE IF NOT EXISTS records(box TEXT NOT NULL, key NOT NULL, type INTEGER NOT NULL, "
                           "data BLOB NOT NULL, PRIMARY KEY(box, key)) WITHOUT ROWID") &&
                       prepare("INSERT OR REPLACE INTO records(box, key, type, data) VALUES(?, ?, ?, ?)", insert) &&
                       prepare("DELETE FROM records WHERE box = ? AND key = ?", erase) &&
                       prepare("SELECT key, type, data FROM records WHERE box = ? ORDER BY key", select);
    if (!ready) {
      error = "cannot use " + file.string() + ": " + std::exchange(failure, {});
      unreadable = isUnreadable(sqlite3_errcode(handle));
    }
    return ready;
  }

  bool prepare(const char* sql, sqlite3_stmt*& statement) {
    return check(sqlite3_prepare_v2(handle, sql, -1, &statement, nullptr), SQLITE_OK);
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
    const bool done = check(sqlite3_step(statement), SQLITE_DONE);
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    return done;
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

  // SQLITE_DONE when every row was handed over; otherwise SQLite's code, with `error` set.
  int load(const std::string& box, std::size_t position, const RowDecoder& decode, std::string& loadError) {
    bindText(select, 1, box);
    int rc;
    while ((rc = sqlite3_step(select)) == SQLITE_ROW) {
      Key key;
      if (sqlite3_column_type(select, 0) == SQLITE_INTEGER) {
        key = static_cast<std::int64_t>(sqlite3_column_int64(select, 0));
      } else {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(select, 0));
        key = std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(select, 0)));
      }
      const auto* data = static_cast<const char*>(sqlite3_column_blob(select, 2));
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(select, 2));
      decode(position, std::move(key), sqlite3_column_int(select, 1), std::string_view(data ? data : "", size));
    }
    if (rc != SQLITE_DONE) loadError = "cannot read box " + box + ": " + lastError(rc);
    sqlite3_reset(select);
    sqlite3_clear_bindings(select);
    return rc;
  }
};

// Moves the unreadable file (and its write-ahead log) aside under one new name and starts an empty
// database in its place. The old file is kept for whoever wants to look at it.
bool startAfresh(Database& database, const std::filesystem::path& file) {
  database.close();
  const std::filesystem::path aside = asideOf(file);
  std::error_code ec;
  std::filesystem::rename(file, aside, ec);
  if (ec) {
    log("Box database " + file.string() + " cannot be read nor moved aside: " + ec.message(), LogLevel::error);
    return false;
  }
  std::filesystem::rename(file.string() + "-wal", aside.string() + "-wal", ec);
  std::filesystem::remove(file.string() + "-shm", ec);
  log("Box database " + file.string() + " cannot be read; kept as " + aside.string() + ", starting an empty one",
      LogLevel::error);
  if (database.open(file)) return true;
  log("Box database " + database.error, LogLevel::error);
  return false;
}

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

void BoxStore::load(std::vector<std::string> boxes, RowDecoder decode, std::function<void(LoadResult)> done) {
  enqueue(Load{std::move(boxes), std::move(decode), std::move(done)});
}

void BoxStore::put(std::string box, Key key, int typeId, std::string bytes) {
  enqueue(Put{std::move(box), std::move(key), typeId, std::move(bytes)});
}

void BoxStore::remove(std::string box, Key key) { enqueue(Remove{std::move(box), std::move(key)}); }

std::shared_future<void> BoxStore::flushed() {
  // Shared with the worker, so a caller that stops waiting leaves nothing dangling.
  auto written = std::make_shared<std::promise<void>>();
  std::shared_future<void> future = written->get_future().share();
  enqueue(Flush{[written] { written->set_value(); }});
  return future;
}

void BoxStore::run() {
  const std::filesystem::path file = home_ / kFileName;
  Database database;
  bool opened = database.open(file);
  bool startedAfresh = false;
  if (!opened) {
    log("Box database " + database.error, LogLevel::error);
    if (database.unreadable) opened = startedAfresh = startAfresh(database, file);
  }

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
    database.failure.clear();
    if (opened) database.exec("BEGIN IMMEDIATE");
    for (auto& operation : batch) {
      if (auto* put = std::get_if<Put>(&operation)) {
        failed |= opened && !database.put(put->box, put->key, put->typeId, put->bytes);
      } else if (auto* remove = std::get_if<Remove>(&operation)) {
        failed |= opened && !database.remove(remove->box, remove->key);
      } else if (auto* load = std::get_if<Load>(&operation)) {
        LoadResult result{opened ? std::string() : database.error, false};
        int rc = SQLITE_DONE;
        for (std::size_t box = 0; opened && rc == SQLITE_DONE && box < load->boxes.size(); ++box) {
          rc = database.load(load->boxes[box], box, load->decode, result.error);
        }
        if (isUnreadable(rc)) {
          log("Box database " + result.error, LogLevel::error);
          // What this batch wrote before the load goes with the old file.
          opened = startAfresh(database, file);
          result.error = opened ? std::string() : database.error;
          startedAfresh = opened;
          if (opened) database.exec("BEGIN IMMEDIATE");
        }
        result.startedAfresh = std::exchange(startedAfresh, false);
        answers.push_back(
            [done = std::move(load->done), result = std::move(result)]() mutable { done(std::move(result)); });
      } else {
        answers.push_back(std::move(std::get<Flush>(operation).done));
      }
    }
    if (opened && !database.exec("COMMIT")) {
      failed = true;
      database.exec("ROLLBACK");
    }
    if (failed) log("Box database write failed in " + home_.string() + ": " + database.failure, LogLevel::error);
    for (auto& answer : answers) answer();
  }
}

}  // namespace dorvel::box
