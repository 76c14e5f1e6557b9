/*
 * Totals the regular files of the installed component folders and, while walking them, deletes
 * links whose resolution fails. A folder whose walk reports an error logs a warning and still adds
 * whatever count the walk gave, so the total is best effort and no failure reaches the caller.
 */
#include "dorvel/update/local_files_manager.h"

#include "dorvel/update/file_walk.h"
#include "dorvel/utils/log.h"
#include "dorvel/utils/package_info.h"

namespace dorvel::update {

namespace {

std::int64_t countFiles(const std::filesystem::path& folder) {
  detail::WalkListing listing = detail::walkFolder(folder);
  if (listing.error) log("Counting installed files: " + *listing.error, LogLevel::warning);
  for (const std::filesystem::path& broken : listing.unresolved) {
    // The error is dropped on purpose of the loop: a broken link that cannot be removed does not
    // stop the count.
    std::error_code error;
    std::filesystem::remove_all(broken, error);
  }
  return static_cast<std::int64_t>(listing.fileCount);
}

bool isFolder(const std::filesystem::path& folder) {
  std::error_code error;
  return std::filesystem::is_directory(folder, error);
}

}  // namespace

LocalFilesManager::LocalFilesManager(InstallLayout layout) : layout_(std::move(layout)) {}

std::int64_t LocalFilesManager::calculateTotalFiles() const {
  std::int64_t total = 0;
  if (isFolder(layout_.updaterDirectory)) total += countFiles(layout_.updaterDirectory);
  if (!skipStudioUpdate() && isFolder(layout_.studioDirectory)) total += countFiles(layout_.studioDirectory);
  if (!skipLauncherUpdate() && isFolder(layout_.launcherDirectory)) total += countFiles(layout_.launcherDirectory);
  if (layout_.desktopDirectory) total += countFiles(*layout_.desktopDirectory);
  return total;
}

}  // namespace dorvel::update
