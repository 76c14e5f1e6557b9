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

std::shared_ptr<BoxStore> BoxEngine::storeFor(const std::filesystem::path& home) {
  auto& store = stores_[home];
  if (!store) {
    paths::ensurePrivateDirectory(home);
    store = std::make_shared<BoxStore>(home);
  }
  return store;
}

void BoxEngine::flush() {
  for (auto& [home, store] : stores_) store->flush();
}

void BoxEngine::logSkippedRecord(const std::string& box, const Key& key, int typeId) {
  const std::string keyText =
      std::holds_alternative<std::int64_t>(key) ? std::to_string(std::get<std::int64_t>(key)) : std::get<std::string>(key);
  log("Box " + escapeForLog(box) + ": record " + escapeForLog(keyText) + " of type " + std::to_string(typeId) +
          " cannot be read, skipped",
      LogLevel::warning);
}

}  // namespace dorvel::box
