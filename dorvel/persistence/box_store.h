#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

// The disk side of the box database: one SQLite file (WAL) per home folder, written by one worker
// thread that takes every queued write in one transaction. Loads run on the same thread, in queue
// order, so they see every write queued before them. A file SQLite finds unreadable (not a
// database, or malformed) is moved aside, kept, and replaced by an empty database. Used by the box
// engine only.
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

// One stored row as the worker reads it, with the position of its box in the load's list; `bytes`
// lives only for the call.
using RowDecoder = std::function<void(std::size_t box, Key key, int typeId, std::string_view bytes)>;

struct LoadResult {
  std::string error;  // empty on success
  // The file could not be read, was moved aside and an empty database took its place before this
  // load: rows decoded earlier in this load are void, and what the file held is gone.
  bool startedAfresh = false;
};

class BoxStore {
 public:
  static constexpr const char* kFileName = "boxes.sqlite3";
  // How the store's connection reads the file: through a memory map of up to 256 MiB.
  static constexpr const char* kMemoryMapPragma = "PRAGMA mmap_size=268435456";

  explicit BoxStore(std::filesystem::path home);
  // Writes what is queued, then closes the file.
  ~BoxStore();
  BoxStore(const BoxStore&) = delete;
  BoxStore& operator=(const BoxStore&) = delete;

  const std::filesystem::path& home() const { return home_; }

  // Reads every row of `boxes` (names in lower case), box after box and each in key order, handing
  // each to `decode`, then calls `done` once; both run on the worker thread. Decoding there keeps
  // the UI loop free and each row's bytes are read where SQLite holds them, without a copy. The
  // load stops at the first box that cannot be read.
  void load(std::vector<std::string> boxes, RowDecoder decode, std::function<void(LoadResult)> done);
  void put(std::string box, Key key, int typeId, std::string bytes);
  void remove(std::string box, Key key);
  // Becomes ready once everything queued before it is on disk.
  std::shared_future<void> flushed();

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
    std::vector<std::string> boxes;
    RowDecoder decode;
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
