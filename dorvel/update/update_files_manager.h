#pragma once

// The update manifest of one start-up check compared with the installed files of the four
// components (updater, studio, desktop, launcher), and the file work around the update download.
//
//   auto manager = std::make_shared<UpdateFilesManager>(std::move(encodedReply));
//   if (UpdateError error = co_await manager->calculateFiles([&](std::int64_t count) { examined += count; })) { … }
//   if (manager->needUpdate()) { … hand it to the update screen … }
//
// A manifest that readManifest refuses (one that does not parse, or would reach outside the
// component folders) is refused by calculateFiles before anything is read or written. UI loop only; keep the manager
// alive until its tasks end.

#include <QCoro/QCoroTask>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "dorvel/update/file_walk.h"
#include "dorvel/update/manifest_listing.h"
#include "dorvel/update/update_files_info.h"
#include "korvan/src/gateway_messages.h"

namespace dorvel::update {

// Where the components are installed.
struct InstallLayout {
  std::filesystem::path updaterDirectory;   // <support>/updater
  std::filesystem::path studioDirectory;    // <support>/studio
  std::filesystem::path launcherDirectory;  // <support>/launcher
  // The desktop install folder (the parent of the executable's folder); none when unknown.
  std::optional<std::filesystem::path> desktopDirectory;
  std::filesystem::path temporaryDirectory;  // the private temporary folder (staging lives there)

  // The running application's layout (dorvel::paths must be initialised).
  static InstallLayout current();
};

class UpdateFilesManager {
 public:
  // `endProcess` replaces ending the process once the updater has started (for tests). The reply
  // is not kept: a sound one is read into a compact form, so hand it over by moving it.
  explicit UpdateFilesManager(korvan::Encoded<GetDesktopVersionReply> reply,
                              InstallLayout layout = InstallLayout::current(), std::function<void()> endProcess = {});
  // From a reply already parsed; the update check hands over the encoded one, which is read
  // without ever holding the whole message.
  explicit UpdateFilesManager(const GetDesktopVersionReply& reply, InstallLayout layout = InstallLayout::current(),
                              std::function<void()> endProcess = {});

  const UpdateFilesInfo& updaterInfo() const { return updaterInfo_; }
  const UpdateFilesInfo& studioInfo() const { return studioInfo_; }
  const UpdateFilesInfo& launcherInfo() const { return launcherInfo_; }
  const UpdateFilesInfo& desktopInfo() const { return desktopInfo_; }

  // Compares the components one after another, hashing off the UI loop; `onFilesHashed` runs on the
  // UI loop once per batch of installed files hashed, with the batch's size (progress in batches:
  // one UI event per file would flood the loop on a large install).
  QCoro::Task<UpdateError> calculateFiles(std::function<void(std::int64_t)> onFilesHashed = {});

  bool needUpdate() const;
  static bool needUpdateFiles(const UpdateFilesInfo& info);
  // Bytes to download over the components not skipped by their environment flag.
  double calculateTotalSize() const;

  // Before the download: obsolete files, old links and folders left where a listed file goes, of
  // the updater, studio and launcher.
  UpdateError deleteFiles() const;
  // After the download: the manifest's links of the updater, studio and launcher; a link that
  // leads outside its component or round in a loop is removed again and fails the call.
  UpdateError linkFiles() const;
  // Writes the update script for the desktop's comparison, starts the updater with it and ends the
  // process; answers only on failure, with nothing started.
  QCoro::Task<UpdateError> updateDesktop() const;

  // Staging folder name inside <temporary>/<desktop version>.
  static constexpr char kStagingFolderName[] = "desktop-staging";

 private:
  QCoro::Task<UpdateError> calculateUpdateFiles(std::shared_ptr<const ListedComponent> manifest,
                                                const std::filesystem::path& installDirectory,
                                                std::optional<std::filesystem::path> stagingDirectory,
                                                UpdateFilesInfo& result);
  std::vector<const UpdateFilesInfo*> nonDesktopInfos() const;

  UpdateError refusal_;  // why the manifest is refused, when it is
  // Shared with the hashing threads while they match files.
  std::shared_ptr<const ListedComponent> updater_ = std::make_shared<const ListedComponent>();
  std::shared_ptr<const ListedComponent> studio_ = std::make_shared<const ListedComponent>();
  std::shared_ptr<const ListedComponent> desktop_ = std::make_shared<const ListedComponent>();
  std::shared_ptr<const ListedComponent> launcher_ = std::make_shared<const ListedComponent>();
  InstallLayout layout_;
  std::function<void()> endProcess_;
  std::shared_ptr<std::function<void(std::int64_t)>> onFilesHashed_;
  UpdateFilesInfo updaterInfo_;
  UpdateFilesInfo desktopInfo_;
  UpdateFilesInfo studioInfo_;
  UpdateFilesInfo launcherInfo_;
};

// Refusal of a manifest that is unsafe to act on (see readManifest); nothing when it is sound.
UpdateError checkManifest(const GetDesktopVersionReply& reply);

namespace detail {

// One component's comparison, worked out from its manifest and the installed files' digests alone
// (nothing is read or written).
struct ComparisonPlan {
  ManifestFiles filesToUpdate;             // listed, and missing or different when installed
  std::vector<ManifestFile> linkEntries;   // listed links
  std::vector<std::string> filesToDelete;  // installed, no longer listed
};

// Which listed entries have an installed copy with the listed digest. Files are matched on the
// hashing threads as their digests are known: an installed path names at most one entry, and each
// entry's mark is a byte of its own, so no two threads write the same place.
class DigestMatches {
 public:
  explicit DigestMatches(const ManifestListing& listed);
  // Marks the entry listed under `file`'s path; answers whether there is none. With the descriptor
  // of the hashed file, an entry with a listed mode is the same only with that mode, which is
  // mended when the digest matches (so no download is needed for it).
  bool unlisted(const HashedFile& file, int descriptor = -1);
  bool same(std::size_t index) const { return same_[index] != 0; }

 private:
  const ManifestListing& listed_;
  std::vector<std::uint8_t> same_;
};

// The plan from the matches of the hashed files; `unlisted`, the installed files no entry is listed
// under, move into it. Over a listing of a plan's filesToUpdate and the staged files, its
// filesToUpdate is what is not staged already with the listed digest.
ComparisonPlan planComparison(const ManifestListing& listed, const DigestMatches& matches, HashedFiles& unlisted);
// The same for files hashed already, matched first; installed keys no longer listed move into it.
ComparisonPlan planComparison(const ManifestListing& listed, HashedFiles& installed);

}  // namespace detail

}  // namespace dorvel::update
