/*
 * Works out the per-user folders from the environment, creates the private ones and keeps the
 * result in one shared record. initialize fills a local copy first and publishes it under the
 * mutex only when every step has succeeded. The getters pass through checked, which throws until
 * that has happened, and return references into the shared record, so initialize has to come
 * first.
 */
#include "dorvel/utils/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QStandardPaths>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace dorvel::paths {
namespace {

struct Folders {
  std::filesystem::path support;
  std::filesystem::path temporary;
  std::filesystem::path documents;
};

std::mutex foldersMutex;
Folders folders;
bool initialized = false;

std::filesystem::path xdgFolder(const char* variable, const char* fallbackBelowHome) {
  const char* value = std::getenv(variable);
  // A relative value counts as unset: XDG_DATA_HOME=data falls back to $HOME/.local/share. The
  // empty path returned without HOME makes initialize fail.
  if (value != nullptr && value[0] == '/') return value;
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') return {};
  return std::filesystem::path(home) / fallbackBelowHome;
}

const std::filesystem::path& checked(const std::filesystem::path& folder) {
  if (!initialized) throw std::logic_error("folders are read before paths::initialize");
  return folder;
}

}  // namespace

bool ensurePrivateDirectory(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  struct stat info {};
  // The error from create_directories is ignored because this check decides. lstat does not follow
  // a link in the last component, so a link to a folder is refused too.
  if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return false;
  // Tightens a folder that exists with wider bits, for example 0755 to 0700.
  if ((info.st_mode & 0777) != 0700) return ::chmod(dir.c_str(), 0700) == 0;
  return true;
}

bool initialize() {
  const auto data = xdgFolder("XDG_DATA_HOME", ".local/share");
  const auto cache = xdgFolder("XDG_CACHE_HOME", ".cache");
  if (data.empty() || cache.empty()) return false;

  Folders next;
  next.support = data / "vellix";
  next.temporary = cache / "vellix" / "tmp";
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  // Without a documents location the support folder stands in; this folder is not created here.
  next.documents = documents.isEmpty() ? next.support : std::filesystem::path(documents.toStdString());
  if (!ensurePrivateDirectory(next.support) || !ensurePrivateDirectory(next.temporary)) return false;

  std::lock_guard lock(foldersMutex);
  folders = std::move(next);
  initialized = true;
  return true;
}

bool isInitialized() {
  std::lock_guard lock(foldersMutex);
  return initialized;
}

const std::filesystem::path& applicationSupportDirectory() { return checked(folders.support); }
const std::filesystem::path& temporaryDirectory() { return checked(folders.temporary); }
const std::filesystem::path& documentsDirectory() { return checked(folders.documents); }
std::filesystem::path studioDirectory() { return applicationSupportDirectory() / "studio"; }
std::filesystem::path launcherDirectory() { return applicationSupportDirectory() / "launcher"; }
std::filesystem::path updaterDirectory() { return applicationSupportDirectory() / "updater"; }

}  // namespace dorvel::paths
