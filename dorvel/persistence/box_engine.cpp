#include "dorvel/persistence/box_engine.h"

#include <QString>

#include "dorvel/utils/log.h"
#include "dorvel/utils/paths.h"

namespace dorvel::box {

std::string normalizedBoxName(std::string_view name) {
  return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).toLower().toStdString();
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
