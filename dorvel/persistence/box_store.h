#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

// The disk side of the box database: one SQLite file (WAL) per home folder, written by one worker
// thread that takes every queued write in one transaction. Loads run on the same thread, in queue
// order, so they see every write queued before them. Used by the box engine only.
namespace dorvel::box {

using Key = std::variant<std::int64_t, std::string>;

// Integer keys before text keys; texts by their bytes.
struct KeyLess {
  bool operator()(const Key& a, const Key& b) const {
    if (a.index() != b.index()) return a.index() < b.index();
    if (a.index() == 0) return std::get<0>(a) < std::get<0>(b);
    return std::get<1>(a) < std::get<1>(b);
  }
};

struct StoredRow {
  Key key;
  int typeId = 0;
  std::string bytes;
};

struct LoadResult {
  std::vector<StoredRow> rows;
  std::string error;  // empty on success
};

class BoxStore {
 public:
  static constexpr const char* kFileName = "boxes.sqlite3";

  explicit BoxStore(std::filesystem::path home);
  // Writes what is queued, then closes the file.
  ~BoxStore();
  BoxStore(const BoxStore&) = delete;
  BoxStore& operator=(const BoxStore&) = delete;

  const std::filesystem::path& home() const { return home_; }

  // `box` is the box's name in lower case. `done` runs on the worker thread.
  void load(std::string box, std::function<void(LoadResult)> done);
  void put(std::string box, Key key, int typeId, std::string bytes);
  void remove(std::string box, Key key);
  // Blocks until everything queued before it is on disk.
  void flush();

 private:
  struct Put {
    std::string box;
    Key key;
    int typeId;
    std::string bytes;
  };
  struct Remove {
    std::string box;
    Key key;
  };
  struct Load {
    std::string box;
    std::function<void(LoadResult)> done;
  };
  struct Flush {
    std::function<void()> done;
  };
  using Operation = std::variant<Put, Remove, Load, Flush>;

  void enqueue(Operation operation);
  void run();

  std::filesystem::path home_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Operation> queue_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace dorvel::box
