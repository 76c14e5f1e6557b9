#include "dorvel/persistence/box_engine.h"

#include <QString>
#include <algorithm>
#include <cstddef>
#include <mutex>
#include <new>
#include <vector>

#include "dorvel/utils/log.h"
#include "dorvel/utils/paths.h"

namespace dorvel::box {

std::string normalizedBoxName(std::string_view name) {
  return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).toLower().toStdString();
}

namespace {

constexpr std::size_t kNodeAlignment = alignof(std::max_align_t);
constexpr std::size_t kFirstChunkNodes = 16;
// Well below the size from which malloc maps fresh pages for a block, and the size of every chunk
// of a box past its first few.
constexpr std::size_t kMostChunkBytes = 64 * 1024;
// What closed boxes may leave for the next ones: a large box and a few more.
constexpr std::size_t kMostSpareBytes = 64 * 1024 * 1024;

std::pmr::memory_resource& heap() { return *std::pmr::new_delete_resource(); }

// Full-size chunks of closed boxes, kept for the boxes opened next instead of going back to malloc.
// Given back, they would often leave the process (malloc returns a heap's free top to the system),
// and a large box opened after that, with other work in between, would fault in every page of its
// records afresh: on a busy or virtual machine that costs several times the reading of its rows.
// Chunks are made on the store's thread and given back on the UI loop, hence the lock.
class SpareChunks {
 public:
  static SpareChunks& instance() {
    static SpareChunks spare;
    return spare;
  }

  std::byte* take() {
    std::lock_guard lock(mutex_);
    if (chunks_.empty()) return nullptr;
    std::byte* chunk = chunks_.back();
    chunks_.pop_back();
    return chunk;
  }

  // False, keeping nothing, when as much is kept already.
  bool keep(std::byte* chunk) {
    std::lock_guard lock(mutex_);
    if ((chunks_.size() + 1) * kMostChunkBytes > kMostSpareBytes) return false;
    chunks_.push_back(chunk);
    return true;
  }

 private:
  std::mutex mutex_;
  std::vector<std::byte*> chunks_;
};

}  // namespace

bool NodeMemory::isNode(std::size_t bytes, std::size_t alignment) {
  if (nodeSize_ == 0) {
    nodeSize_ = bytes;
    stride_ = (std::max(bytes, sizeof(Freed)) + kNodeAlignment - 1) / kNodeAlignment * kNodeAlignment;
  }
  return bytes == nodeSize_ && alignment <= kNodeAlignment;
}

void* NodeMemory::do_allocate(std::size_t bytes, std::size_t alignment) {
  if (!isNode(bytes, alignment)) return heap().allocate(bytes, alignment);
  if (freed_ != nullptr) return std::exchange(freed_, freed_->next);
  if (next_ == end_) {
    const std::size_t mostNodes = std::max<std::size_t>(1, kMostChunkBytes / stride_);
    chunkNodes_ = std::min(chunks_.empty() ? kFirstChunkNodes : chunkNodes_ * 2, mostNodes);
    // A full-size chunk is one size for every record type, so a spare one serves any box.
    const bool fullSize = chunkNodes_ == mostNodes && stride_ <= kMostChunkBytes;
    const std::size_t size = fullSize ? kMostChunkBytes : chunkNodes_ * stride_;
    std::byte* chunk = fullSize ? SpareChunks::instance().take() : nullptr;
    if (chunk == nullptr) chunk = static_cast<std::byte*>(heap().allocate(size, kNodeAlignment));
    next_ = chunk;
    end_ = next_ + chunkNodes_ * stride_;
    chunks_.emplace_back(chunk, size);
  }
  return std::exchange(next_, next_ + stride_);
}

void NodeMemory::do_deallocate(void* block, std::size_t bytes, std::size_t alignment) {
  if (!isNode(bytes, alignment)) return heap().deallocate(block, bytes, alignment);
  freed_ = ::new (block) Freed{freed_};
}

void NodeMemory::release() {
  for (const auto& [chunk, size] : chunks_) {
    if (size != kMostChunkBytes || !SpareChunks::instance().keep(chunk)) heap().deallocate(chunk, size, kNodeAlignment);
  }
  chunks_.clear();
  freed_ = nullptr;
  next_ = end_ = nullptr;
}

BoxEngine& BoxEngine::instance() {
  static BoxEngine engine;
  return engine;
}

void BoxEngine::setHome(std::filesystem::path home) { home_ = std::move(home); }

void BoxEngine::closeHome(const std::filesystem::path& home) {
  ++closings_[home];
  if (home_ == home) home_.clear();
  std::vector<std::function<void()>> closers;
  for (const auto& [name, open] : open_) {
    if (open.home == home) closers.push_back(open.close);
  }
  for (const auto& close : closers) close();
}

std::shared_ptr<BoxStore> BoxEngine::storeFor(const std::filesystem::path& home) {
  auto& store = stores_[home];
  if (!store) {
    paths::ensurePrivateDirectory(home);
    store = std::make_shared<BoxStore>(home);
  }
  return store;
}

void BoxEngine::flush() {
  std::vector<std::shared_future<void>> pending;
  for (auto& [home, store] : stores_) pending.push_back(store->flushed());
  for (auto& written : pending) written.wait();
}

bool BoxEngine::flushWithin(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::vector<std::shared_future<void>> pending;
  for (auto& [home, store] : stores_) pending.push_back(store->flushed());
  for (auto& written : pending) {
    if (written.wait_until(deadline) != std::future_status::ready) return false;
  }
  return true;
}

void BoxEngine::logSkippedRecords(const std::string& box, const std::vector<std::pair<Key, int>>& skipped) {
  for (const auto& [key, typeId] : skipped) {
    const std::string keyText = std::holds_alternative<std::int64_t>(key) ? std::to_string(std::get<std::int64_t>(key))
                                                                          : std::get<std::string>(key);
    log("Box " + escapeForLog(box) + ": record " + escapeForLog(keyText) + " of type " + std::to_string(typeId) +
            " cannot be read, skipped",
        LogLevel::warning);
  }
}

}  // namespace dorvel::box
