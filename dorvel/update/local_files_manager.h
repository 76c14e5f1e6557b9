#pragma once

#include <cstdint>

#include "dorvel/update/update_files_manager.h"

namespace dorvel::update {

// Counts the installed files before the comparison (the loading screen's total) and removes
// broken symbolic links on the way.
class LocalFilesManager {
 public:
  explicit LocalFilesManager(InstallLayout layout = InstallLayout::current());

  // Regular files in the updater, studio and launcher folders (those that exist and are not
  // skipped by their environment flag) and the desktop install folder. Links are neither counted
  // nor followed; entries that cannot be resolved are deleted. Runs on the calling thread.
  std::int64_t calculateTotalFiles() const;

 private:
  InstallLayout layout_;
};

}  // namespace dorvel::update
