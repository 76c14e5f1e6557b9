/*
 * Works out what an update must change in each component folder, then carries out the deletions,
 * the links and the hand-over of the desktop part. The constructor turns the reply into listings
 * or a refusal; calculateFiles compares them with the disk on worker threads and stores one
 * UpdateFilesInfo per component, which the remaining methods read. So calculateFiles comes first.
 * deleteFiles comes before linkFiles, because it removes the links met during the walk and would
 * take new links at the same paths with them. Updater, studio and launcher are changed in place,
 * while the desktop goes through a staging folder and the update script.
 */
#include "dorvel/update/update_files_manager.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "dorvel/update/file_hash.h"
#include "dorvel/update/file_walk.h"
#include "dorvel/update/manifest_reader.h"
#include "dorvel/update_script/update_script.h"
#include "dorvel/utils/log.h"
#include "dorvel/utils/package_info.h"
#include "dorvel/utils/paths.h"
#include "dorvel/utils/shared_preference.h"
#include "engine/async/ui_loop.h"

namespace dorvel::update {

namespace {

// Never downloaded and never deleted; matched against the whole relative path.
constexpr std::array<std::string_view, 5> kIgnoredPaths = {
    ".DS_Store",
    "Resources/seal.json",
    "seal.json",
    "debug.log",
    "VellixStudio_Data\\Plugins\\x86_64\\VuplexWebViewChromium\\log-chromium.txt",
};

// An equal name deeper down does not match: "seal.json" is ignored, "data/seal.json" is not.
bool isIgnored(std::string_view key) {
  return std::find(kIgnoredPaths.begin(), kIgnoredPaths.end(), key) != kIgnoredPaths.end();
}

// The components have passed readManifest, so none is ".." or holds a "/". A folder on the way may
// still be a link, which is why linkFiles checks the parent with staysInside.
std::filesystem::path joined(const std::filesystem::path& folder, const ManifestFile& file) {
  std::filesystem::path path = folder;
  for (const std::string& component : file.path()) path /= component;
  return path;
}

// A folder that already exists is no error, so this can run before each comparison.
UpdateError createFolder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return "Cannot create folder " + escapeForLog(folder.string()) + ": " + error.message();
  return std::nullopt;
}

// Whether the link made at `link` leads inside `folder`. A target that reads as inside can still
// lead out, or round in a loop, through the links it passes; a target that is not there yet is
// taken only without "..", so that a link made there later cannot turn it outward.
bool linkLeadsInside(const std::filesystem::path& folder, const std::filesystem::path& link,
                     const std::string& target) {
  // The link has to exist by now: canonical follows the whole chain on disk, so a loop shows up as
  // an error other than "not found" and is refused below.
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::canonical(link, error);
  if (!error) return detail::staysInside(folder, resolved);
  if (error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory) return false;
  // With nothing at the target yet, "v2/tool" is accepted and "../tool" is refused, even where the
  // ".." would stay inside the folder.
  const std::filesystem::path text(target);
  return std::none_of(text.begin(), text.end(), [](const std::filesystem::path& part) { return part == ".."; });
}

// Once the obsolete files are gone, a folder left where a listed file goes holds folders only; one
// that still holds anything else is left, and the download then fails on it.
bool holdsOnlyFolders(const std::filesystem::path& folder) {
  // An empty folder counts as holding only folders. A failed listing also ends the loop, so the
  // error is tested once more at the end, and a folder that cannot be read is not reported as free
  // to remove.
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    // is_directory follows links, so a link to a folder needs the second test to count as content.
    if (!entry->is_directory(error) || entry->is_symlink(error)) return false;
  }
  return !error;
}

// Joins the keys into one log entry, one line per key, instead of making a log call for each.
void logLines(const char* prefix, const std::vector<std::string>& keys) {
  if (keys.empty()) return;
  std::string entry;
  for (const std::string& key : keys) {
    if (!entry.empty()) entry += '\n';
    entry += prefix + escapeForLog(key);
  }
  log(entry);
}

// Whether the file open at `descriptor` has the listed mode (any, when none is listed), mending it
// when it has not: an update cut short may have left a file with its bytes but not its mode. A
// file whose mode cannot be set counts as different, so it is fetched again.
bool hasListedMode(int descriptor, std::string_view attributes, std::string_view key) {
  // Works on the descriptor, not the path, so the mode is read from and set on the very file whose
  // digest matched.
  if (attributes.empty()) return true;
  const std::optional<unsigned> wanted = permissionBits(attributes);
  struct stat status {};
  if (!wanted || ::fstat(descriptor, &status) != 0) return false;
  // The mask drops the file type bits: a regular file's 0100644 becomes 0644, which can be
  // compared with the listed mode.
  if ((status.st_mode & 07777) == *wanted) return true;
  if (::fchmod(descriptor, static_cast<mode_t>(*wanted)) != 0) return false;
  log("Mended the mode of " + escapeForLog(key));
  return true;
}

// A folder compared with a listing: the plan, and the links the walk found.
struct FolderComparison {
  // The plan and the links are empty when the error is set, so callers test the error first.
  detail::ComparisonPlan plan;
  std::vector<std::filesystem::path> links;
  UpdateError error;
};

// Walks and hashes `folder` off the UI loop, matching each file with `listed` on the hashing
// threads as soon as its digest is known, and works out the plan on the worker too: a listing of a
// hundred thousand entries costs the UI loop nothing. The worker holds the listing, so it does not
// depend on the caller's frame.
engine::async::Future<FolderComparison> compareFolder(std::filesystem::path folder,
                                                      std::function<void(std::size_t)> onHashed,
                                                      std::shared_ptr<const ManifestListing> listed) {
  return detail::runOnWorker<FolderComparison>(
      [folder = std::move(folder), onHashed = std::move(onHashed), listed = std::move(listed)] {
        // Shared by the hashing threads through the filter below. The plan is made after
        // hashFolder returns, when the matches have been recorded; the files it returns are then
        // just those the listing does not name.
        detail::DigestMatches matches(*listed);
        const detail::HashedFileFilter unlisted = [&](const detail::HashedFile& file, int descriptor) {
          return matches.unlisted(file, descriptor);
        };
        detail::FolderHashes hashed = detail::hashFolder(folder, detail::hashThreads(), onHashed, unlisted);
        if (hashed.error) return FolderComparison{{}, {}, std::move(hashed.error)};
        return FolderComparison{detail::planComparison(*listed, matches, hashed.files), std::move(hashed.links),
                                std::nullopt};
      });
}

// Called on the hashing threads: counts a batch on the UI loop while the counter is wanted.
std::function<void(std::size_t)> countingOnUiLoop(std::weak_ptr<std::function<void(std::int64_t)>> counter) {
  // Holding the counter weakly lets a batch posted late find it gone and be dropped. The lock is
  // taken inside the posted call, so the callback runs on the UI loop and not on a hashing thread.
  return [counter](std::size_t count) {
    engine::postToUiLoop([counter, count] {
      if (auto onHashed = counter.lock(); onHashed && *onHashed) (*onHashed)(static_cast<std::int64_t>(count));
    });
  };
}

}  // namespace

namespace detail {

// Entries start as not the same, so a listed file that the walk never meets ends up among the
// files to update.
DigestMatches::DigestMatches(const ManifestListing& listed) : listed_(listed), same_(listed.size(), 0) {}

// Answers true for a file the listing does not name, and otherwise records the match and answers
// false. Several hashing threads may be in here at once: listed paths are unique and each file
// comes once, so no two calls set the same element.
bool DigestMatches::unlisted(const HashedFile& file, int descriptor) {
  const std::optional<std::size_t> position = listed_.position(file.key);
  if (!position) return true;
  bool same = sameDigest(file.digest, listed_.hash(*position));
  // The mode is looked at only when the digest matches, since a file with other content is fetched
  // anyway. A negative descriptor leaves the mode out of the comparison.
  if (same && descriptor >= 0) same = hasListedMode(descriptor, listed_.attributes(*position), file.key);
  same_[*position] = same ? 1 : 0;
  return false;
}

// Algorithm of the comparison: listed entries are matched with installed files by path (in
// `matches`), and compared by digest; ignored paths are neither fetched nor deleted.
ComparisonPlan planComparison(const ManifestListing& listed, const DigestMatches& matches, HashedFiles& unlisted) {
  // Say a, b and the link l are listed, and a, with the right digest, and c are installed: c is to
  // be deleted, b to be updated, and l goes to the link entries.
  ComparisonPlan plan;
  for (HashedFile& file : unlisted) {
    if (!isIgnored(file.key)) plan.filesToDelete.push_back(std::move(file.key));
  }
  for (std::size_t index = 0; index < listed.size(); ++index) {
    const std::string_view key = listed.key(index);
    if (isIgnored(key)) continue;
    // A link is planned whatever is installed at its path. A regular file there was matched as
    // listed, so it is not among the deletions; linkFiles replaces it.
    if (listed.isLink(index)) {
      plan.linkEntries.push_back(listed.file(index));
    } else if (!matches.same(index)) {
      plan.filesToUpdate.emplace_back(std::string(key), listed.file(index));
    }
  }
  return plan;
}

// The same plan from a finished list of hashed files, compared without descriptors. The keys of
// unlisted files are moved out of `installed`, so the caller should not read it afterwards.
ComparisonPlan planComparison(const ManifestListing& listed, HashedFiles& installed) {
  DigestMatches matches(listed);
  HashedFiles unlisted;
  for (HashedFile& file : installed) {
    if (matches.unlisted(file)) unlisted.push_back(std::move(file));
  }
  return planComparison(listed, matches, unlisted);
}

}  // namespace detail

// Goes through the wire form so that a parsed reply meets the same checks as an encoded one.
// Nothing is returned when it is accepted.
UpdateError checkManifest(const GetDesktopVersionReply& reply) {
  return readManifest(reply.SerializeAsString()).refusal;
}

InstallLayout InstallLayout::current() {
  InstallLayout layout;
  layout.updaterDirectory = paths::updaterDirectory();
  layout.studioDirectory = paths::studioDirectory();
  layout.launcherDirectory = paths::launcherDirectory();
  layout.temporaryDirectory = paths::temporaryDirectory();
  std::error_code error;
  // The link names the running executable. For /opt/app/bin/tool the install folder becomes
  // /opt/app, two levels up. If it cannot be resolved the folder stays unset, and calculateFiles
  // then answers an error.
  const std::filesystem::path executable = std::filesystem::canonical("/proc/self/exe", error);
  if (!error) layout.desktopDirectory = executable.parent_path().parent_path();
  return layout;
}

UpdateFilesManager::UpdateFilesManager(korvan::Encoded<GetDesktopVersionReply> reply, InstallLayout layout,
                                       std::function<void()> endProcess)
    : layout_(std::move(layout)),
      endProcess_(std::move(endProcess)),
      onFilesHashed_(std::make_shared<std::function<void(std::int64_t)>>()) {
  // Only a sound manifest is kept, and only in the compact form the comparison works on.
  ListedManifest manifest = readManifest(reply.bytes);
  reply.bytes = std::string();
  refusal_ = std::move(manifest.refusal);
  // The component pointers stay null after a refusal, so calculateFiles has to test the refusal
  // before it touches them.
  if (refusal_) return;
  // Shared ownership lets a comparison still running on its worker keep its listing after the
  // manager is gone.
  updater_ = std::make_shared<const ListedComponent>(std::move(manifest.updater));
  studio_ = std::make_shared<const ListedComponent>(std::move(manifest.studio));
  desktop_ = std::make_shared<const ListedComponent>(std::move(manifest.desktop));
  launcher_ = std::make_shared<const ListedComponent>(std::move(manifest.launcher));
}

UpdateFilesManager::UpdateFilesManager(const GetDesktopVersionReply& reply, InstallLayout layout,
                                       std::function<void()> endProcess)
    : UpdateFilesManager(korvan::Encoded<GetDesktopVersionReply>{reply.SerializeAsString()}, std::move(layout),
                         std::move(endProcess)) {}

// Compares the updater, studio, launcher and desktop in turn and stops at the first failure. Each
// result is built in a local and stored only on success, so a component that fails keeps the info
// it had, while those before it already hold their new one.
QCoro::Task<UpdateError> UpdateFilesManager::calculateFiles(std::function<void(std::int64_t)> onFilesHashed) {
  if (refusal_) {
    log("Update manifest refused: " + *refusal_, LogLevel::warning);
    co_return refusal_;
  }
  *onFilesHashed_ = std::move(onFilesHashed);

  // The folder is created first, so that a first install has something to walk and finds its
  // listed files missing.
  if (UpdateError error = createFolder(layout_.updaterDirectory)) co_return error;
  UpdateFilesInfo updater;
  if (UpdateError error = co_await calculateUpdateFiles(updater_, layout_.updaterDirectory, std::nullopt, updater)) {
    co_return error;
  }
  updaterInfo_ = std::move(updater);

  // The same flag is asked again by needUpdate and nonDesktopInfos, so a skipped component's empty
  // info is left out there too.
  if (!skipStudioUpdate()) {
    if (UpdateError error = createFolder(layout_.studioDirectory)) co_return error;
    UpdateFilesInfo studio;
    if (UpdateError error = co_await calculateUpdateFiles(studio_, layout_.studioDirectory, std::nullopt, studio)) {
      co_return error;
    }
    studioInfo_ = std::move(studio);
  }

  if (!skipLauncherUpdate()) {
    if (UpdateError error = createFolder(layout_.launcherDirectory)) co_return error;
    UpdateFilesInfo launcher;
    if (UpdateError error =
            co_await calculateUpdateFiles(launcher_, layout_.launcherDirectory, std::nullopt, launcher)) {
      co_return error;
    }
    launcherInfo_ = std::move(launcher);
  }

  if (!layout_.desktopDirectory) co_return "The desktop install folder is unknown";
  // Staging is kept per version, so files fetched for one release are not compared with another's.
  // The version serves as a folder name: readManifest checks it when the component exists, and
  // when it does not, calculateUpdateFiles returns before using this path.
  const std::filesystem::path staging = layout_.temporaryDirectory / desktop_->version / kStagingFolderName;
  UpdateFilesInfo desktop;
  if (UpdateError error = co_await calculateUpdateFiles(desktop_, *layout_.desktopDirectory, staging, desktop)) {
    co_return error;
  }
  desktopInfo_ = std::move(desktop);
  co_return std::nullopt;
}

// `installDirectory` is a reference used after the awaits, so it must outlive the task;
// calculateFiles passes members of the layout and awaits at once. `result` is written only on
// success. The listing pointer made below points at the files but shares ownership of the whole
// component.
QCoro::Task<UpdateError> UpdateFilesManager::calculateUpdateFiles(std::shared_ptr<const ListedComponent> manifest,
                                                                  const std::filesystem::path& installDirectory,
                                                                  std::optional<std::filesystem::path> stagingDirectory,
                                                                  UpdateFilesInfo& result) {
  // A component missing from the reply must not be compared: against its empty listing, installed
  // files would be planned for deletion.
  if (!manifest->exist) {
    result = UpdateFilesInfo::getEmptyUpdateFilesInfo();
    co_return std::nullopt;
  }
  // The worker holds the listing while it compares.
  const std::shared_ptr<const ManifestListing> listed(manifest, &manifest->files);
  std::function<void(std::size_t)> onHashed = countingOnUiLoop(onFilesHashed_);
  auto comparing = compareFolder(installDirectory, std::move(onHashed), listed);
  FolderComparison installed = co_await std::move(comparing);
  if (installed.error) co_return installed.error;
  detail::ComparisonPlan& plan = installed.plan;

  ManifestFiles filesToDownload;
  // Only the files to update are looked for in staging, so an interrupted download resumes: with
  // 10 to update and 7 already staged with the right digest and mode, 3 are left to fetch.
  if (stagingDirectory) {
    if (UpdateError error = createFolder(*stagingDirectory)) co_return error;
    auto toUpdate = std::make_shared<const ManifestListing>(plan.filesToUpdate);
    // No counter is passed, so staged files do not add to the progress, whose total covers
    // installed files.
    auto staging = compareFolder(*stagingDirectory, {}, std::move(toUpdate));
    FolderComparison staged = co_await std::move(staging);
    if (staged.error) co_return staged.error;
    // The deletions of this second plan are dropped; leftovers in staging are not removed here.
    filesToDownload = std::move(staged.plan.filesToUpdate);
  } else {
    // A copy, because the plan's own list is moved into the result below.
    filesToDownload = plan.filesToUpdate;
  }

  // Collected and logged before the plan is moved from.
  std::vector<std::string> updateKeys;
  for (const auto& entry : plan.filesToUpdate) updateKeys.push_back(entry.first);
  logLines("prepare to download ", updateKeys);
  logLines("prepare to delete file ", plan.filesToDelete);

  // Filled by position, so the order must follow the fields of UpdateFilesInfo. filesToUpdate and
  // filesToDownload have the same type, and swapping them would still compile.
  result = UpdateFilesInfo{manifest->endpoint,         std::move(stagingDirectory),
                           installDirectory,           std::move(plan.filesToUpdate),
                           std::move(filesToDownload), std::move(plan.filesToDelete),
                           std::move(installed.links), std::move(plan.linkEntries),
                           manifest->changeLog};
  co_return std::nullopt;
}

// Link entries are left out: they are planned on each comparison, even when the links are already
// in place, and counting them would ask for an update every time.
bool UpdateFilesManager::needUpdateFiles(const UpdateFilesInfo& info) {
  return !info.filesToUpdate.empty() || !info.filesToDelete.empty();
}

bool UpdateFilesManager::needUpdate() const {
  return needUpdateFiles(updaterInfo_) || needUpdateFiles(desktopInfo_) ||
         (!skipStudioUpdate() && needUpdateFiles(studioInfo_)) ||
         (!skipLauncherUpdate() && needUpdateFiles(launcherInfo_));
}

// Adds up what is still to fetch, so staged desktop files do not count. Sizes are 32-bit in the
// manifest, and three files of 1 GB would already overflow such a sum; hence the double.
double UpdateFilesManager::calculateTotalSize() const {
  std::vector<const UpdateFilesInfo*> infos = nonDesktopInfos();
  infos.push_back(&desktopInfo_);
  double total = 0;
  for (const UpdateFilesInfo* info : infos) {
    for (const auto& entry : info->filesToDownload) total += static_cast<double>(entry.second.size());
  }
  return total;
}

// The desktop is left out because updateDesktop handles it separately. The pointers refer to
// members, so they must not outlive the manager.
std::vector<const UpdateFilesInfo*> UpdateFilesManager::nonDesktopInfos() const {
  std::vector<const UpdateFilesInfo*> infos{&updaterInfo_};
  if (!skipStudioUpdate()) infos.push_back(&studioInfo_);
  if (!skipLauncherUpdate()) infos.push_back(&launcherInfo_);
  return infos;
}

// Stops at the first failure and leaves earlier deletions done. It can be run again, since
// removing a path that is already gone is no error.
UpdateError UpdateFilesManager::deleteFiles() const {
  for (const UpdateFilesInfo* info : nonDesktopInfos()) {
    // The info of a component that does not exist has no folder, and nothing to do.
    if (!info->installDirectory) continue;
    const std::filesystem::path& folder = *info->installDirectory;
    for (const std::string& key : info->filesToDelete) {
      const std::filesystem::path path = folder / key;
      // The parent is resolved because a folder on the way may be a link leading elsewhere. The
      // last name needs no resolving: remove_all deletes a link itself, not what it points to.
      if (!detail::staysInside(folder, path.parent_path()))
        return "Cannot delete " + escapeForLog(path.string()) + ": outside";
      std::error_code error;
      std::filesystem::remove_all(path, error);
      if (error) return "Cannot delete " + escapeForLog(path.string()) + ": " + error.message();
    }
    // Links met in the walk go even when the manifest lists them; linkFiles makes the listed ones
    // again.
    for (const std::filesystem::path& link : info->localLinks) {
      std::error_code error;
      // symlink_status does not follow the link. One that vanished with a folder deleted above is
      // passed over.
      if (!std::filesystem::is_symlink(std::filesystem::symlink_status(link, error))) continue;
      std::filesystem::remove(link, error);
      if (error) return "Cannot delete link " + escapeForLog(link.string()) + ": " + error.message();
    }
    // A release that turns a folder into a file leaves the folder in the file's way.
    for (const auto& [key, file] : info->filesToDownload) {
      // If "data/x.txt" was installed and "data" is now a file, the first loop deletes x.txt and
      // this one removes the empty folder. The deletions therefore have to come first.
      const std::filesystem::path path = folder / key;
      std::error_code error;
      if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, error)) || !holdsOnlyFolders(path)) {
        continue;
      }
      if (!detail::staysInside(folder, path.parent_path()))
        return "Cannot delete " + escapeForLog(path.string()) + ": outside";
      std::filesystem::remove_all(path, error);
      if (error) return "Cannot delete " + escapeForLog(path.string()) + ": " + error.message();
    }
  }
  return std::nullopt;
}

// Runs over the listed links of the updater, studio and launcher; the desktop's go to the update
// script. The first failure ends it, with the links already made left in place.
UpdateError UpdateFilesManager::linkFiles() const {
  for (const UpdateFilesInfo* info : nonDesktopInfos()) {
    if (!info->installDirectory) continue;
    const std::filesystem::path& folder = *info->installDirectory;
    for (const ManifestFile& entry : info->linkEntries) {
      const std::filesystem::path path = joined(folder, entry);
      if (!detail::staysInside(folder, path.parent_path()))
        return "Cannot create link " + escapeForLog(path.string()) + ": outside";
      std::error_code error;
      // exists follows links, so a link whose target is missing reads as absent here.
      const bool present = std::filesystem::exists(path, error);
      if (error) return "Exists failed " + escapeForLog(path.string()) + ": " + error.message();
      if (present) {
        std::filesystem::remove_all(path, error);
        if (error) return "Cannot delete " + escapeForLog(path.string()) + ": " + error.message();
      }
      // Reached by a link that exists reported as absent. It is left as it is, since
      // create_symlink would fail on a name already taken.
      if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) continue;
      std::filesystem::create_directories(path.parent_path(), error);
      if (!error) std::filesystem::create_symlink(entry.link(), path, error);
      if (error) return "Cannot create link " + escapeForLog(path.string()) + ": " + error.message();
      // Checked after creation because the target has to be resolved through what is really on
      // disk. A refused link is taken away again before the error is returned.
      if (!linkLeadsInside(folder, path, entry.link())) {
        std::filesystem::remove(path, error);
        return "Refused link " + escapeForLog(path.string()) + ": it leads outside its folder or round in a loop";
      }
    }
  }
  return std::nullopt;
}

// The script is called even when the desktop needs no change; needsUpdate then stays false and the
// folders and lists are left empty.
QCoro::Task<UpdateError> UpdateFilesManager::updateDesktop() const {
  DesktopUpdate update;
  update.needsUpdate = needUpdateFiles(desktopInfo_);
  if (update.needsUpdate) {
    if (!desktopInfo_.stagingDirectory || !desktopInfo_.installDirectory) co_return "The desktop folders are unknown";
    update.filesToDelete = desktopInfo_.filesToDelete;
    // Takes filesToUpdate, not filesToDownload: files staged by an earlier run need no fetching
    // but still have to be copied into the install folder.
    for (const auto& entry : desktopInfo_.filesToUpdate) update.filesToCopy.push_back(entry.second);
    update.linkEntries = desktopInfo_.linkEntries;
    update.stagingDirectory = *desktopInfo_.stagingDirectory;
    update.installDirectory = *desktopInfo_.installDirectory;
  }
  std::string failure;
  // Without a callback of its own the manager leaves the ending of the process to the script's
  // other overload.
  if (endProcess_) {
    failure = co_await dorvel::updateDesktop(std::move(update), endProcess_);
  } else {
    failure = co_await dorvel::updateDesktop(std::move(update));
  }
  // The script reports success as an empty string, while UpdateError uses no value for it.
  if (failure.empty()) co_return std::nullopt;
  co_return failure;
}

}  // namespace dorvel::update
