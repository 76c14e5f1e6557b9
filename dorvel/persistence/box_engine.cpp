#include "dorvel/persistence/box_engine.h"

#include <QString>
#include <algorithm>
#include <cstddef>
#include <new>

#include "dorvel/utils/log.h"
#include "dorvel/utils/paths.h"

namespace dorvel::box {

std::string normalizedBoxName(std::string_view name) {
  return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).toLower().toStdString();
}

namespace {

constexpr std::size_t kNodeAlignment = alignof(std::max_align_t);
constexpr std::size_t kFirstChunkNodes = 16;
// Well below the size from which malloc maps fresh pages for a block: the chunks of a box opened
// again reuse the heap instead of faulting in new memory each time.
constexpr std::size_t kMostChunkBytes = 64 * 1024;

std::pmr::memory_resource& heap() { return *std::pmr::new_delete_resource(); }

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
    const std::size_t size = chunkNodes_ * stride_;
    next_ = static_cast<std::byte*>(heap().allocate(size, kNodeAlignment));
    end_ = next_ + size;
    chunks_.emplace_back(next_, size);
  }
  return std::exchange(next_, next_ + stride_);
}

void NodeMemory::do_deallocate(void* block, std::size_t bytes, std::size_t alignment) {
  if (!isNode(bytes, alignment)) return heap().deallocate(block, bytes, alignment);
  freed_ = ::new (block) Freed{freed_};
}

void NodeMemory::release() {
  for (const auto& [chunk, size] : chunks_) heap().deallocate(chunk, size, kNodeAlignment);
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
