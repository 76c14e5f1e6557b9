#pragma once

#include <QCoro/QCoroTask>
#include <algorithm>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <memory_resource>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "dorvel/persistence/box_store.h"
#include "engine/async/completer.h"

// The box database: named boxes, each a persistent map from a key (integer or text) to a typed
// record. An open box holds all its records in memory: reads answer at once, writes are visible at
// once and reach the disk in the background (see BoxStore). Boxes are opened in the engine's
// current home folder and belong to it: they stay there while open and close with it. Box names
// are compared without regard to case.
// Everything here runs on the UI loop.
namespace dorvel::box {

// A record type stored in boxes: a type id, and its stored form both ways.
template <typename T>
concept BoxRecord = std::default_initializable<T> && requires(const T& record, std::string_view bytes) {
  { T::kTypeId } -> std::convertible_to<int>;
  { record.toBytes() } -> std::same_as<std::string>;
  { T::fromBytes(bytes) } -> std::same_as<std::optional<T>>;
};

// Reads stored bytes into `record` where it lies. A type with a reader of its own
// (`static bool readBytes(std::string_view, T&)`) builds no record to move; any other goes through
// fromBytes. False, leaving `record` partly assigned, when the bytes cannot be read.
template <BoxRecord T>
bool readRecord(std::string_view bytes, T& record) {
  if constexpr (requires {
                  { T::readBytes(bytes, record) } -> std::same_as<bool>;
                }) {
    return T::readBytes(bytes, record);
  } else {
    auto read = T::fromBytes(bytes);
    if (read) record = std::move(*read);
    return read.has_value();
  }
}

// An operation on a box that is not open (never opened, or closed by a logout).
class BoxNotOpen : public std::runtime_error {
 public:
  explicit BoxNotOpen(std::string_view name) : std::runtime_error("Box not found: " + std::string(name)) {}
};

std::string normalizedBoxName(std::string_view name);

class BoxEngine;

// Memory for the nodes of one box's map, which are all of one size: carved in turn from chunks
// that grow with the box, and reused once freed. Opening thousands of records costs a handful of
// allocations and lays the records out in the order they are read. Released chunks of full size
// are kept (up to a bound, for every box together) for the boxes opened next, whose records then
// land in memory the process already has. A request of another size goes to the default resource.
// Used by one thread at a time.
class NodeMemory final : public std::pmr::memory_resource {
 public:
  NodeMemory() = default;
  NodeMemory(const NodeMemory&) = delete;
  NodeMemory& operator=(const NodeMemory&) = delete;
  ~NodeMemory() override { release(); }

  // Gives every chunk back at once; nothing carved from them may be in use any more.
  void release();

 private:
  struct Freed {
    Freed* next;
  };

  void* do_allocate(std::size_t bytes, std::size_t alignment) override;
  void do_deallocate(void* block, std::size_t bytes, std::size_t alignment) override;
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
  bool isNode(std::size_t bytes, std::size_t alignment);

  std::size_t nodeSize_ = 0;  // the size of the first request
  std::size_t stride_ = 0;
  Freed* freed_ = nullptr;
  std::byte* next_ = nullptr;
  std::byte* end_ = nullptr;
  std::size_t chunkNodes_ = 0;
  std::vector<std::pair<std::byte*, std::size_t>> chunks_;
};

// A box's records by key, their nodes in memory of their own.
template <typename T>
struct BoxContents {
  using Records = std::pmr::map<Key, T, KeyLess>;

  BoxContents() = default;
  BoxContents(BoxContents&&) = default;
  // The records' nodes live in the memory: an assignment could free one before the other.
  BoxContents& operator=(BoxContents&&) = delete;

  std::unique_ptr<NodeMemory> memory = std::make_unique<NodeMemory>();
  Records records{memory.get()};
};

template <BoxRecord T>
class Box {
 public:
  using Records = typename BoxContents<T>::Records;

  Box(std::string name, std::shared_ptr<BoxStore> store, BoxContents<T> contents, std::function<void()> onClose)
      : name_(std::move(name)),
        store_(std::move(store)),
        contents_(std::move(contents)),
        onClose_(std::move(onClose)) {}

  const std::string& name() const { return name_; }
  bool isOpen() const { return open_; }
  const std::filesystem::path& home() const { return store_->home(); }

  const T* find(const Key& key) const {
    checkOpen();
    const auto it = contents_.records.find(key);
    return it == contents_.records.end() ? nullptr : &it->second;
  }
  std::optional<T> get(const Key& key) const {
    const T* record = find(key);
    return record ? std::optional<T>(*record) : std::nullopt;
  }
  bool containsKey(const Key& key) const { return find(key) != nullptr; }

  // Every record in ascending key order (integer keys before text keys).
  const Records& entries() const {
    checkOpen();
    return contents_.records;
  }
  std::vector<T> values() const {
    std::vector<T> out;
    out.reserve(entries().size());
    for (const auto& [key, record] : contents_.records) out.push_back(record);
    return out;
  }
  std::size_t size() const { return entries().size(); }

  void put(Key key, T record) {
    checkOpen();
    store_->put(name_, key, T::kTypeId, record.toBytes());
    contents_.records.insert_or_assign(std::move(key), std::move(record));
  }
  void putAll(std::vector<std::pair<Key, T>> records) {
    for (auto& [key, record] : records) put(std::move(key), std::move(record));
  }
  // Stores under a new integer key larger than every integer key in the box; answers the key.
  std::int64_t add(T record) {
    checkOpen();
    std::int64_t key = 0;
    for (auto it = contents_.records.rbegin(); it != contents_.records.rend(); ++it) {
      if (const auto* number = std::get_if<std::int64_t>(&it->first)) {
        key = *number + 1;
        break;
      }
    }
    put(key, std::move(record));
    return key;
  }
  void remove(const Key& key) {
    checkOpen();
    if (contents_.records.erase(key) > 0) store_->remove(name_, key);
  }
  void removeAll(const std::vector<Key>& keys) {
    for (const auto& key : keys) remove(key);
  }

  // Forgets the records in memory; what was written still reaches the disk. Closing twice does nothing.
  void close() {
    if (!open_) return;
    open_ = false;
    contents_.records.clear();
    contents_.memory->release();
    if (onClose_) std::exchange(onClose_, nullptr)();
  }

 private:
  void checkOpen() const {
    if (!open_) throw BoxNotOpen(name_);
  }

  std::string name_;
  std::shared_ptr<BoxStore> store_;
  BoxContents<T> contents_;
  std::function<void()> onClose_;
  bool open_ = true;
};

template <BoxRecord T>
struct RankedRead {
  std::vector<std::vector<T>> records;  // one list per box asked for, in the order asked
  std::string error;                    // empty on success
  // The home's database file could not be read; it was moved aside and every list is empty.
  bool startedAfresh = false;
};

// A record's rank read from its stored bytes; none when the record cannot be read.
using RankOfBytes = std::optional<std::int64_t> (*)(std::string_view bytes);

template <BoxRecord T>
struct OpenResult {
  std::shared_ptr<Box<T>> box;  // null on failure
  std::string error;
  // The home's database file could not be read; it was moved aside and this box starts empty.
  bool startedAfresh = false;
};

class BoxEngine {
 public:
  static BoxEngine& instance();

  // Boxes opened from now on live in `home` (created when missing). Open boxes stay where they are.
  void setHome(std::filesystem::path home);
  const std::filesystem::path& home() const { return home_; }
  // Closes every open box of `home`; an open still in flight there finishes with an error and its
  // box is never handed out. When `home` is the current home, no box opens until setHome is called
  // again. Queued writes still reach the disk.
  void closeHome(const std::filesystem::path& home);

  template <BoxRecord T>
  void registerAdapter() {
    adapters_.insert(T::kTypeId);
  }
  bool isAdapterRegistered(int typeId) const { return adapters_.contains(typeId); }

  // Opens the box in the current home (creating it empty when new). A box that is open, or still
  // opening, in the same home is the same box; a name open in another home is refused. Records
  // that cannot be read are logged and skipped; the rest of the box loads.
  template <BoxRecord T>
  QCoro::Task<OpenResult<T>> openBox(std::string name);

  // For each box of `names` in the current home, its `limit` records of highest rank, highest first
  // and equal ranks in key order, read from the disk in one pass of the store's worker without
  // opening the boxes. A record is decoded only while it still ranks, so a large box costs a scan
  // of its rows, not its records in memory. Sees every write made before the call, whether its box
  // is open or not. Records that cannot be read are logged and skipped.
  template <BoxRecord T>
  QCoro::Task<RankedRead<T>> readRanked(std::vector<std::string> names, std::size_t limit, RankOfBytes rank);

  // The open box of that name; throws BoxNotOpen when none is open.
  template <BoxRecord T>
  std::shared_ptr<Box<T>> box(std::string_view name) const {
    const auto it = open_.find(normalizedBoxName(name));
    if (it == open_.end() || it->second.typeId != T::kTypeId) throw BoxNotOpen(name);
    return std::static_pointer_cast<Box<T>>(it->second.box);
  }
  bool isBoxOpen(std::string_view name) const { return open_.contains(normalizedBoxName(name)); }

  // Blocks until every write so far is on disk (tests).
  void flush();
  // The same, waiting at most `limit`; false when some writes were still pending then. For a
  // process about to end without running its destructors.
  bool flushWithin(std::chrono::milliseconds limit);

 private:
  struct OpenBox {
    int typeId;
    std::shared_ptr<void> box;
    std::filesystem::path home;
    std::function<void()> close;
  };

  std::shared_ptr<BoxStore> storeFor(const std::filesystem::path& home);
  static void logSkippedRecords(const std::string& box, const std::vector<std::pair<Key, int>>& skipped);

  std::filesystem::path home_;
  std::map<std::filesystem::path, std::shared_ptr<BoxStore>> stores_;
  // How often each home was closed: an open that sees the count change while in flight is void.
  std::map<std::filesystem::path, std::uint64_t> closings_;
  std::map<std::string, OpenBox> open_;
  std::map<std::string, std::vector<engine::async::Completer<void>>> opening_;
  std::set<int> adapters_;
};

template <BoxRecord T>
QCoro::Task<OpenResult<T>> BoxEngine::openBox(std::string name) {
  const std::string key = normalizedBoxName(name);
  const std::filesystem::path home = home_;
  if (home.empty()) co_return OpenResult<T>{nullptr, "Box " + name + " cannot open: no database is open"};
  if (!isAdapterRegistered(T::kTypeId)) {
    co_return OpenResult<T>{nullptr, "No adapter is registered for type id " + std::to_string(T::kTypeId)};
  }
  const std::uint64_t closings = closings_[home];
  const auto closedWhileOpening = [&] {
    return OpenResult<T>{nullptr, "Box " + name + " was closed with its home while it opened"};
  };

  // An open of the same name still in flight finishes first (in this home it opens this box too).
  for (auto pending = opening_.find(key); pending != opening_.end(); pending = opening_.find(key)) {
    engine::async::Completer<void> opened;
    pending->second.push_back(opened);
    co_await opened.future();
  }
  if (closings_[home] != closings) co_return closedWhileOpening();
  if (const auto it = open_.find(key); it != open_.end()) {
    if (it->second.home != home) co_return OpenResult<T>{nullptr, "Box " + name + " is open in another home"};
    if (it->second.typeId != T::kTypeId) co_return OpenResult<T>{nullptr, "Box " + name + " holds other records"};
    co_return OpenResult<T>{box<T>(key), {}};
  }

  opening_[key];
  auto store = storeFor(home);
  // The box's records are decoded on the store's thread, straight from SQLite's memory into their
  // place in the map; rows come in key order, so each goes at its end.
  struct Decoded {
    BoxContents<T> contents;
    std::vector<std::pair<Key, int>> skipped;
  };
  auto decoded = std::make_shared<Decoded>();
  engine::async::Completer<LoadResult> loaded;
  store->load(
      {key},
      [decoded](std::size_t, Key rowKey, int typeId, std::string_view bytes) {
        auto& records = decoded->contents.records;
        const auto placed = records.try_emplace(records.end(), std::move(rowKey));
        if (typeId != T::kTypeId || !readRecord(bytes, placed->second)) {
          decoded->skipped.emplace_back(placed->first, typeId);
          records.erase(placed);
        }
      },
      [loaded](LoadResult result) { loaded.complete(std::move(result)); });
  LoadResult result = co_await loaded.future();

  OpenResult<T> outcome;
  if (closings_[home] != closings) {
    outcome = closedWhileOpening();
  } else if (!result.error.empty()) {
    outcome.error = std::move(result.error);
  } else {
    if (result.startedAfresh) {
      decoded->contents.records.clear();
    } else {
      logSkippedRecords(key, decoded->skipped);
    }
    auto opened = std::make_shared<Box<T>>(key, store, std::move(decoded->contents), [this, key, home] {
      if (const auto it = open_.find(key); it != open_.end() && it->second.home == home) open_.erase(it);
    });
    open_[key] = OpenBox{T::kTypeId, opened, home, [weak = std::weak_ptr<Box<T>>(opened)] {
                           if (auto box = weak.lock()) box->close();
                         }};
    outcome.box = std::move(opened);
  }
  outcome.startedAfresh = result.startedAfresh;

  auto waiters = std::move(opening_[key]);
  opening_.erase(key);
  for (auto& waiter : waiters) waiter.complete();
  co_return outcome;
}

template <BoxRecord T>
QCoro::Task<RankedRead<T>> BoxEngine::readRanked(std::vector<std::string> names, std::size_t limit, RankOfBytes rank) {
  const std::filesystem::path home = home_;
  if (home.empty()) co_return RankedRead<T>{{}, "Boxes cannot be read: no database is open", false};
  if (!isAdapterRegistered(T::kTypeId)) {
    co_return RankedRead<T>{{}, "No adapter is registered for type id " + std::to_string(T::kTypeId), false};
  }
  for (auto& name : names) name = normalizedBoxName(name);
  const std::uint64_t closings = closings_[home];

  // Per box, the best records so far, and a heap of them whose top is the one that ranks last; the
  // records stay in place while the heap moves. Rows come in key order, so a row's arrival number
  // breaks ties by key.
  struct Ranked {
    std::int64_t rank;
    std::size_t arrival;
    std::size_t slot;
  };
  const auto ranksBefore = [](const Ranked& a, const Ranked& b) {
    return a.rank > b.rank || (a.rank == b.rank && a.arrival < b.arrival);
  };
  struct Best {
    std::vector<T> kept;
    std::vector<Ranked> heap;
    std::vector<std::pair<Key, int>> skipped;
  };
  struct Decoded {
    std::vector<Best> boxes;
    std::size_t arrivals = 0;
  };
  auto decoded = std::make_shared<Decoded>();
  decoded->boxes.resize(names.size());
  engine::async::Completer<LoadResult> loaded;
  storeFor(home)->load(
      names,
      [decoded, limit, rank, ranksBefore](std::size_t box, Key rowKey, int typeId, std::string_view bytes) {
        Best& best = decoded->boxes[box];
        const std::size_t arrival = decoded->arrivals++;
        const std::optional<std::int64_t> rowRank = typeId == T::kTypeId ? rank(bytes) : std::nullopt;
        // A later row of equal rank ranks after the heap's last one.
        if (rowRank && best.heap.size() == limit && (limit == 0 || *rowRank <= best.heap.front().rank)) return;
        std::optional<T> record = rowRank ? T::fromBytes(bytes) : std::nullopt;
        if (!record) {
          best.skipped.emplace_back(std::move(rowKey), typeId);
          return;
        }
        if (best.heap.size() < limit) {
          best.heap.push_back(Ranked{*rowRank, arrival, best.kept.size()});
          best.kept.push_back(std::move(*record));
        } else {
          std::pop_heap(best.heap.begin(), best.heap.end(), ranksBefore);
          best.heap.back() = Ranked{*rowRank, arrival, best.heap.back().slot};
          best.kept[best.heap.back().slot] = std::move(*record);
        }
        std::push_heap(best.heap.begin(), best.heap.end(), ranksBefore);
      },
      [loaded](LoadResult result) { loaded.complete(std::move(result)); });
  LoadResult result = co_await loaded.future();

  RankedRead<T> outcome;
  outcome.startedAfresh = result.startedAfresh;
  if (closings_[home] != closings) {
    outcome.error = "Boxes were closed with their home while they were read";
  } else if (!result.error.empty()) {
    outcome.error = std::move(result.error);
  } else {
    outcome.records.resize(names.size());
    if (!result.startedAfresh) {
      for (std::size_t box = 0; box < names.size(); ++box) {
        Best& best = decoded->boxes[box];
        logSkippedRecords(names[box], best.skipped);
        std::sort_heap(best.heap.begin(), best.heap.end(), ranksBefore);
        outcome.records[box].reserve(best.heap.size());
        for (const Ranked& ranked : best.heap) outcome.records[box].push_back(std::move(best.kept[ranked.slot]));
      }
    }
  }
  co_return outcome;
}

}  // namespace dorvel::box
