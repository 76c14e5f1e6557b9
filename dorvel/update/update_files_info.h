#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "korvan/src/application.pb.h"

namespace dorvel::update {

using ManifestFile = GetDesktopVersionReply::File;
using ComponentManifest = GetDesktopVersionReply::BitsVersionInfo;

// Manifest files under their relative path ("a/b/c"), in manifest order.
using ManifestFiles = std::vector<std::pair<std::string, ManifestFile>>;

// Failures of file work and comparisons: the reason, or nothing on success.
using UpdateError = std::optional<std::string>;

// One component's comparison of its manifest with what is installed.
struct UpdateFilesInfo {
  std::string endpoint;                                   // base URL of the component's files
  std::optional<std::filesystem::path> stagingDirectory;  // where new desktop files are fetched first
  std::optional<std::filesystem::path> installDirectory;
  ManifestFiles filesToUpdate;                    // missing or different installed copies
  ManifestFiles filesToDownload;                  // the part of filesToUpdate still to fetch
  std::vector<std::string> filesToDelete;         // installed, no longer listed (relative paths)
  std::vector<std::filesystem::path> localLinks;  // symbolic links met in the install folder
  std::vector<ManifestFile> linkEntries;          // manifest entries that are symbolic links
  std::string changeLog;

  static UpdateFilesInfo getEmptyUpdateFilesInfo() { return {}; }
};

}  // namespace dorvel::update
