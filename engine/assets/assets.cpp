/*
 * Finds bundled files by relative name and loads them whole into memory. read() checks the name,
 * then asks for the folder, then opens the file, and each step that fails returns its own error
 * kind and message instead of throwing one.
 */
#include "engine/assets/assets.h"

#include "platform/release/file_overrides.h"

#include <QFile>

#include <system_error>

namespace engine::assets {

namespace {

constexpr char kAssetsDirVariable[] = "VELLIX_ASSETS_DIR";

bool isAcceptableName(std::string_view name) {
  // A zero byte would end the path early in system calls, so a different file could be opened than
  // the one named.
  if (name.empty() || name.find('\0') != std::string_view::npos) return false;
  const std::filesystem::path path{std::string(name)};
  if (path.is_absolute() || path.has_root_path()) return false;
  for (const auto& component : path) {
    // Only a whole component counts: "fonts/../x" is refused, "a..b" is accepted.
    if (component == "..") return false;
  }
  return true;
}

AssetBytes failure(AssetBytes::Error error, std::string message) {
  return AssetBytes{std::nullopt, error, std::move(message)};
}

}  // namespace

std::filesystem::path resourcesDirectory() {
  if (const auto overridden = vellix::release::fileOverride(kAssetsDirVariable))
    return std::filesystem::path(*overridden);
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  // An executable at /opt/app/bin/tool gives /opt/app/Resources.
  return executable.parent_path().parent_path() / "Resources";
}

AssetBytes read(std::string_view name) {
  if (!isAcceptableName(name)) {
    return failure(AssetBytes::Error::invalidName, "asset name refused: " + std::string(name));
  }
  const auto directory = resourcesDirectory();
  if (directory.empty()) {
    return failure(AssetBytes::Error::notFound, "asset folder unknown: the running executable was not found");
  }
  const auto path = directory / std::string(name);
  std::error_code error;
  // Also false for a folder or a failed lookup, so both end as notFound.
  if (!std::filesystem::is_regular_file(path, error)) {
    return failure(AssetBytes::Error::notFound, "asset not found: " + path.string());
  }
  QFile file(QString::fromStdString(path.string()));
  if (!file.open(QIODevice::ReadOnly)) {
    return failure(AssetBytes::Error::unreadable,
                   "asset could not be read: " + path.string() + ": " + file.errorString().toStdString());
  }
  const QByteArray bytes = file.readAll();
  // readAll() returns no failure of its own, so only this check tells a failed read from an empty
  // file, which is a valid asset.
  if (file.error() != QFileDevice::NoError) {
    return failure(AssetBytes::Error::unreadable,
                   "asset could not be read: " + path.string() + ": " + file.errorString().toStdString());
  }
  return AssetBytes{bytes.toStdString(), std::nullopt, {}};
}

}  // namespace engine::assets
