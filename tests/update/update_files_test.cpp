#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <map>
#include <thread>

#include "dorvel/update/file_hash.h"
#include "dorvel/update/file_walk.h"
#include "dorvel/update/local_files_manager.h"
#include "dorvel/update/update_files_manager.h"
#include "tests/update/update_test_support.h"

namespace dorvel::update {
namespace {

using test::await;
using test::component;
using test::fileEntry;
using test::linkEntry;
using test::md5Hex;
using test::put;
using vellix::test::readFile;
namespace fs = std::filesystem;

std::vector<std::string> keys(const ManifestFiles& files) {
  std::vector<std::string> result;
  for (const auto& entry : files) result.push_back(entry.first);
  return result;
}

class UpdateFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(*layout().desktopDirectory); }
  InstallLayout layout() const { return install_.layout(); }

  test::TempInstall install_;
  vellix::test::TempHome home_;
  // Neither component is skipped unless a test says so.
  vellix::test::ScopedVariable studioUpdated_{"VELLIX_DESKTOP_FORCE_SKIP_STUDIO_UPDATE", std::nullopt};
  vellix::test::ScopedVariable launcherUpdated_{"VELLIX_DESKTOP_FORCE_SKIP_LAUNCHER_UPDATE", std::nullopt};
};

TEST_F(UpdateFilesTest, ComparesEveryComponentByPathAndDigest) {
  const InstallLayout l = layout();
  put(l.studioDirectory / "same.txt", "same");
  put(l.studioDirectory / "stale.txt", "old");
  put(l.studioDirectory / "obsolete.txt", "gone");
  put(l.studioDirectory / "seal.json", "kept at the top");
  put(l.studioDirectory / "sub/seal.json", "not kept below the top");
  put(l.studioDirectory / "debug.log", "kept");
  fs::create_symlink("same.txt", l.studioDirectory / "alias");
  ManifestFile upper = fileEntry({"upper.txt"}, "upper");
  for (char& c : *upper.mutable_hash()) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  put(l.studioDirectory / "upper.txt", "upper");

  UpdateFilesManager manager(
      test::encoded(test::manifestReply(
          test::absent(),
          component({fileEntry({"same.txt"}, "same"), fileEntry({"stale.txt"}, "new"),
                     fileEntry({"missing", "deep.txt"}, "deep"), fileEntry({"seal.json"}, "never fetched"),
                     linkEntry({"alias"}, "same.txt"), upper},
                    "https://cdn.example/studio/", "2"),
          test::absent(), test::absent())),
      l);
  int hashed = 0;
  EXPECT_EQ(await(manager.calculateFiles([&](std::int64_t count) { hashed += count; })), std::nullopt);
  const UpdateFilesInfo& studio = manager.studioInfo();
  EXPECT_EQ(keys(studio.filesToUpdate), (std::vector<std::string>{"stale.txt", "missing/deep.txt"}));
  EXPECT_EQ(keys(studio.filesToDownload), keys(studio.filesToUpdate));
  std::vector<std::string> deleted = studio.filesToDelete;
  std::sort(deleted.begin(), deleted.end());
  EXPECT_EQ(deleted, (std::vector<std::string>{"obsolete.txt", "sub/seal.json"}));
  ASSERT_EQ(studio.localLinks.size(), 1u);
  EXPECT_EQ(studio.localLinks[0].filename(), "alias");
  ASSERT_EQ(studio.linkEntries.size(), 1u);
  EXPECT_EQ(studio.linkEntries[0].link(), "same.txt");
  EXPECT_EQ(studio.endpoint, "https://cdn.example/studio/");
  EXPECT_EQ(studio.installDirectory, l.studioDirectory);
  EXPECT_FALSE(studio.stagingDirectory);
  EXPECT_EQ(hashed, 7) << "every installed regular file is counted once, links are not";
  EXPECT_TRUE(manager.needUpdate());
  EXPECT_EQ(manager.calculateTotalSize(), 3.0 + 4.0);
  EXPECT_TRUE(fs::is_directory(l.updaterDirectory)) << "the updater folder is created";
  EXPECT_FALSE(UpdateFilesManager::needUpdateFiles(manager.updaterInfo()));
}

// An update cut short can leave a file with its bytes but not its mode: the comparison mends the
// mode (masked with 0755) instead of taking the file as current or fetching it again.
TEST_F(UpdateFilesTest, AFileWithItsDigestButNotItsModeIsMendedNotFetched) {
  struct Case {
    const char* name;
    fs::perms installed;
    const char* listed;
    unsigned expected;
  };
  const Case cases[] = {
      {"plain", static_cast<fs::perms>(0644), "755", 0755},  {"private", static_cast<fs::perms>(0600), "0755", 0755},
      {"masked", static_cast<fs::perms>(0755), "777", 0755}, {"too open", static_cast<fs::perms>(0777), "755", 0755},
      {"data", static_cast<fs::perms>(0644), "644", 0644},   {"unlisted mode", static_cast<fs::perms>(0600), "", 0600},
  };
  const InstallLayout l = layout();
  std::vector<ManifestFile> files;
  for (const Case& c : cases) {
    put(l.updaterDirectory / c.name, c.name);
    fs::permissions(l.updaterDirectory / c.name, c.installed);
    files.push_back(fileEntry({c.name}, c.name, c.listed));
  }
  UpdateFilesManager manager(
      test::encoded(test::manifestReply(component(files), test::absent(), test::absent(), test::absent())), l);
  EXPECT_EQ(await(manager.calculateFiles()), std::nullopt);
  EXPECT_TRUE(manager.updaterInfo().filesToUpdate.empty()) << keys(manager.updaterInfo().filesToUpdate).front();
  EXPECT_FALSE(manager.needUpdate());
  for (const Case& c : cases) {
    struct stat info {};
    ASSERT_EQ(::stat((l.updaterDirectory / c.name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.expected) << c.name;
  }
}

TEST_F(UpdateFilesTest, APathListedTwiceIsComparedWithItsLastListingAtItsFirstPlace) {
  const InstallLayout l = layout();
  put(l.studioDirectory / "again.txt", "second");
  put(l.studioDirectory / "twice.txt", "installed");

  UpdateFilesManager manager(test::encoded(test::manifestReply(
                                 test::absent(),
                                 component({fileEntry({"twice.txt"}, "first"), fileEntry({"again.txt"}, "first"),
                                            fileEntry({"fresh.txt"}, "fresh"), fileEntry({"twice.txt"}, "second"),
                                            fileEntry({"again.txt"}, "second")}),
                                 test::absent(), test::absent())),
                             l);
  EXPECT_EQ(await(manager.calculateFiles()), std::nullopt);
  const UpdateFilesInfo& studio = manager.studioInfo();
  // again.txt matches its last listing; twice.txt differs from both and keeps its first place.
  EXPECT_EQ(keys(studio.filesToUpdate), (std::vector<std::string>{"twice.txt", "fresh.txt"}));
  EXPECT_EQ(studio.filesToUpdate[0].second.hash(), md5Hex("second"));
  EXPECT_TRUE(studio.filesToDelete.empty());
}

TEST_F(UpdateFilesTest, DesktopFilesAlreadyStagedAreNotFetchedAgain) {
  const InstallLayout l = layout();
  put(*l.desktopDirectory / "bin/app", "old app");
  const fs::path staging = l.temporaryDirectory / "3.1.0" / UpdateFilesManager::kStagingFolderName;
  put(staging / "bin/app", "new app");
  put(staging / "lib/half", "partial");
  UpdateFilesManager manager(test::encoded(test::manifestReply(
                                 test::absent(), test::absent(),
                                 component({fileEntry({"bin", "app"}, "new app"), fileEntry({"lib", "half"}, "whole"),
                                            fileEntry({"Resources", "seal.json"}, "signed")},
                                           "https://cdn/", "3.1.0"),
                                 test::absent())),
                             l);
  put(*l.desktopDirectory / "Resources/seal.json", "the install's own");
  ASSERT_EQ(await(manager.calculateFiles()), std::nullopt);
  const UpdateFilesInfo& desktop = manager.desktopInfo();
  EXPECT_EQ(keys(desktop.filesToUpdate), (std::vector<std::string>{"bin/app", "lib/half"}));
  EXPECT_EQ(keys(desktop.filesToDownload), (std::vector<std::string>{"lib/half"}));
  EXPECT_EQ(desktop.stagingDirectory, staging);
  EXPECT_TRUE(desktop.filesToDelete.empty()) << "Resources/seal.json is never deleted";
  EXPECT_EQ(manager.calculateTotalSize(), 5.0);
}

TEST_F(UpdateFilesTest, AComponentMissingOnlyALinkNeedsNoUpdate) {
  const InstallLayout l = layout();
  put(l.launcherDirectory / "VellixLauncher", "x");
  UpdateFilesManager manager(test::encoded(test::manifestReply(test::absent(), test::absent(), test::absent(),
                                                               component({fileEntry({"VellixLauncher"}, "x"),
                                                                          linkEntry({"current"}, "VellixLauncher")}))),
                             l);
  ASSERT_EQ(await(manager.calculateFiles()), std::nullopt);
  EXPECT_FALSE(manager.needUpdate());
  EXPECT_EQ(manager.launcherInfo().linkEntries.size(), 1u);
}

TEST_F(UpdateFilesTest, SkippedStudioIsNeitherHashedNorCounted) {
  const InstallLayout l = layout();
  put(l.studioDirectory / "obsolete", "x");
  vellix::test::ScopedVariable skipStudio("VELLIX_DESKTOP_FORCE_SKIP_STUDIO_UPDATE", "TRUE");
  UpdateFilesManager manager(test::encoded(test::manifestReply(test::absent(), component({fileEntry({"a"}, "a")}),
                                                               test::absent(), test::absent())),
                             l);
  int hashed = 0;
  ASSERT_EQ(await(manager.calculateFiles([&](std::int64_t count) { hashed += count; })), std::nullopt);
  EXPECT_EQ(hashed, 0);
  EXPECT_TRUE(manager.studioInfo().filesToUpdate.empty());
  EXPECT_FALSE(manager.needUpdate());
  EXPECT_EQ(LocalFilesManager(l).calculateTotalFiles(), 0);
  EXPECT_EQ(manager.deleteFiles(), std::nullopt);
  EXPECT_TRUE(fs::exists(l.studioDirectory / "obsolete"));
}

TEST_F(UpdateFilesTest, ProgressArrivesInBatchesAndCountsEveryFileOnce) {
  const InstallLayout l = layout();
  std::vector<ManifestFile> files;
  for (int i = 0; i < 300; ++i) {
    const std::string folder = "d" + std::to_string(i % 3);
    const std::string name = "f" + std::to_string(i);
    put(l.updaterDirectory / folder / name, "content " + name);
    files.push_back(fileEntry({folder, name}, "content " + name));
  }
  UpdateFilesManager manager(
      test::encoded(test::manifestReply(component(std::move(files)), test::absent(), test::absent(), test::absent())),
      l);
  std::int64_t hashed = 0;
  int calls = 0;
  ASSERT_EQ(await(manager.calculateFiles([&](std::int64_t count) {
              hashed += count;
              ++calls;
            })),
            std::nullopt);
  EXPECT_EQ(hashed, 300);
  EXPECT_LE(calls, 300 / 16) << "progress comes in batches, not one UI event per file";
  EXPECT_FALSE(UpdateFilesManager::needUpdateFiles(manager.updaterInfo()));
}

// The walk reports its counts to the UI loop while it runs. When it has ended before the
// comparison awaits it, the comparison must still go on only after those reports have reached the
// caller; otherwise a finished comparison shows a partial count.
QCoro::Task<bool> resumedAfterThePost(engine::async::Future<int> future, const bool* postRan) {
  const int value = co_await future;
  co_return value == 7 && *postRan;
}

TEST(RunOnWorkerTest, ResolvesOnlyAfterWhatTheWorkPostedToTheLoop) {
  std::atomic<bool> workEnded = false;
  bool postRan = false;
  engine::async::Future<int> future = detail::runOnWorker<int>([&] {
    engine::postToUiLoop([&postRan] { postRan = true; });
    workEnded = true;
    return 7;
  });
  while (!workEnded) std::this_thread::yield();
  EXPECT_TRUE(await(resumedAfterThePost(future, &postRan)));
}

// Large files among small ones: threads that run out of work take over files another thread
// claimed but has not started; each file is still hashed exactly once and compared.
TEST_F(UpdateFilesTest, LargeFilesAmongSmallOnesAreEachHashedOnce) {
  const InstallLayout l = layout();
  std::vector<ManifestFile> files;
  for (int i = 0; i < 120; ++i) {
    const std::string name = "f" + std::to_string(i);
    const std::string content = i % 40 == 0 ? std::string(4 << 20, static_cast<char>('a' + i % 26)) : "small " + name;
    put(l.updaterDirectory / name, content);
    files.push_back(fileEntry({name}, i == 7 ? "what the manifest expects" : content));
  }
  UpdateFilesManager manager(
      test::encoded(test::manifestReply(component(std::move(files)), test::absent(), test::absent(), test::absent())),
      l);
  std::int64_t hashed = 0;
  ASSERT_EQ(await(manager.calculateFiles([&](std::int64_t count) { hashed += count; })), std::nullopt);
  EXPECT_EQ(hashed, 120);
  ASSERT_EQ(manager.updaterInfo().filesToUpdate.size(), 1u);
  EXPECT_EQ(manager.updaterInfo().filesToUpdate.front().first, "f7");
  EXPECT_TRUE(manager.updaterInfo().filesToDelete.empty());
}

TEST_F(UpdateFilesTest, AWalkedRootReachedThroughALinkIsHashedNormally) {
  const InstallLayout l = layout();
  put(install_.root() / "real/VellixLauncher", "x");
  fs::create_directories(l.launcherDirectory.parent_path());
  fs::create_symlink(install_.root() / "real", l.launcherDirectory);
  UpdateFilesManager manager(test::encoded(test::manifestReply(test::absent(), test::absent(), test::absent(),
                                                               component({fileEntry({"VellixLauncher"}, "x")}))),
                             l);
  ASSERT_EQ(await(manager.calculateFiles()), std::nullopt);
  EXPECT_TRUE(manager.launcherInfo().filesToUpdate.empty());
  EXPECT_TRUE(manager.launcherInfo().localLinks.empty());
}

TEST_F(UpdateFilesTest, DeleteThenLinkLeavesTheManifestsLinks) {
  const InstallLayout l = layout();
  put(l.updaterDirectory / "obsolete/inner.txt", "x");
  put(l.updaterDirectory / "Versions/A/lib", "lib");
  put(install_.root() / "outside.txt", "must stay");
  fs::create_symlink(install_.root() / "outside.txt", l.updaterDirectory / "stray-link");
  fs::create_directories(l.updaterDirectory / "Current");
  UpdateFilesManager manager(test::encoded(test::manifestReply(component({fileEntry({"Versions", "A", "lib"}, "lib"),
                                                                          linkEntry({"Versions", "Current"}, "A"),
                                                                          linkEntry({"Current"}, "Versions/A")}),
                                                               test::absent(), test::absent(), test::absent())),
                             l);
  ASSERT_EQ(await(manager.calculateFiles()), std::nullopt);
  EXPECT_EQ(manager.updaterInfo().filesToDelete, (std::vector<std::string>{"obsolete/inner.txt"}));
  ASSERT_EQ(manager.deleteFiles(), std::nullopt);
  EXPECT_FALSE(fs::exists(l.updaterDirectory / "obsolete/inner.txt"));
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(l.updaterDirectory / "stray-link")));
  EXPECT_EQ(readFile(install_.root() / "outside.txt"), "must stay");
  ASSERT_EQ(manager.linkFiles(), std::nullopt);
  EXPECT_EQ(fs::read_symlink(l.updaterDirectory / "Versions/Current"), "A");
  EXPECT_EQ(fs::read_symlink(l.updaterDirectory / "Current"), "Versions/A") << "a folder in the way is replaced";
  EXPECT_EQ(readFile(l.updaterDirectory / "Current/lib"), "lib");
}

// Links whose targets read as inside their component one by one, but lead out, or nowhere,
// through each other once made.
TEST_F(UpdateFilesTest, LinksThatLeadOutThroughOtherListedLinksAreRefused) {
  const std::pair<const char*, std::vector<ManifestFile>> cases[] = {
      {"up through a link to its own folder", {linkEntry({"here"}, "."), linkEntry({"up"}, "here/..")}},
      {"up through a link made later", {linkEntry({"up"}, "later/.."), linkEntry({"later"}, ".")}},
      {"higher through a chain",
       {linkEntry({"here"}, "."), linkEntry({"up"}, "here/.."), linkEntry({"top"}, "up/updater/here/../..")}},
      {"a loop", {linkEntry({"a"}, "b"), linkEntry({"b"}, "a")}},
  };
  for (const auto& [name, links] : cases) {
    SCOPED_TRACE(name);
    test::TempInstall install;
    const InstallLayout l = install.layout();
    std::vector<ManifestFile> files{fileEntry({"u"}, "u")};
    files.insert(files.end(), links.begin(), links.end());
    put(l.updaterDirectory / "u", "u");
    UpdateFilesManager manager(
        test::encoded(test::manifestReply(component(files), test::absent(), test::absent(), test::absent())), l);
    ASSERT_EQ(await(manager.calculateFiles()), std::nullopt);
    ASSERT_EQ(manager.deleteFiles(), std::nullopt);
    EXPECT_NE(manager.linkFiles(), std::nullopt);
    for (const auto& entry : fs::directory_iterator(l.updaterDirectory)) {
      if (!fs::is_symlink(entry.symlink_status())) continue;
      std::error_code error;
      const fs::path resolved = fs::canonical(entry.path(), error);
      if (error) {
        EXPECT_EQ(error, std::errc::no_such_file_or_directory) << entry.path() << " is in a loop";
        continue;
      }
      EXPECT_TRUE(detail::staysInside(l.updaterDirectory, resolved)) << entry.path() << " leads to " << resolved;
    }
  }
}

TEST_F(UpdateFilesTest, CountingInstalledFilesRemovesBrokenLinks) {
  const InstallLayout l = layout();
  put(l.updaterDirectory / "a", "a");
  put(l.studioDirectory / "b/c", "c");
  put(*l.desktopDirectory / "bin/Vellix", "v");
  fs::create_symlink("a", l.updaterDirectory / "good-link");
  fs::create_symlink("nowhere", l.updaterDirectory / "broken-link");
  EXPECT_EQ(LocalFilesManager(l).calculateTotalFiles(), 3);
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(l.updaterDirectory / "broken-link")));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(l.updaterDirectory / "good-link")));
}

TEST_F(UpdateFilesTest, AFolderThatCannotBeWalkedFailsTheComparison) {
  InstallLayout l = layout();
  l.desktopDirectory = install_.root() / "no-such-install";
  UpdateFilesManager manager(test::encoded(test::manifestReply(test::absent(), test::absent(),
                                                               component({fileEntry({"a"}, "a")}), test::absent())),
                             l);
  EXPECT_NE(await(manager.calculateFiles()), std::nullopt);
  EXPECT_FALSE(manager.needUpdate());
}

// Snapshot of every entry under a folder: path → kind and content or link target.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const auto status = it->symlink_status();
    const std::string key = it->path().lexically_relative(root).string();
    if (fs::is_symlink(status)) {
      entries[key] = "link:" + fs::read_symlink(it->path()).string();
    } else if (fs::is_regular_file(status)) {
      entries[key] = "file:" + readFile(it->path()) + ":" + std::to_string(static_cast<int>(status.permissions()));
    } else {
      entries[key] = "folder";
    }
  }
  return entries;
}

struct HostileCase {
  const char* name;
  std::function<void(GetDesktopVersionReply&)> spoil;
};

TEST_F(UpdateFilesTest, HostileManifestsAreRefusedAndChangeNothing) {
  const auto withFile = [](ComponentManifest* info, std::vector<std::string> path) {
    *info->add_files() = fileEntry(std::move(path), "evil");
  };
  const HostileCase cases[] = {
      {"dot-dot component",
       [&](auto& r) {
         withFile(r.mutable_studiobitsversioninfo(), {"..", "escaped"});
       }},
      {"component with a slash", [&](auto& r) { withFile(r.mutable_studiobitsversioninfo(), {"/x"}); }},
      {"empty component",
       [&](auto& r) {
         withFile(r.mutable_launcherbitsversioninfo(), {"a", "", "b"});
       }},
      {"component with NUL", [&](auto& r) { withFile(r.mutable_updaterbitsversioninfo(), {std::string("a\0b", 3)}); }},
      {"absolute path",
       [&](auto& r) {
         withFile(r.mutable_updaterbitsversioninfo(), {"/etc", "passwd"});
       }},
      {"dot component",
       [&](auto& r) {
         withFile(r.mutable_updaterbitsversioninfo(), {".", "x"});
       }},
      {"no path at all", [&](auto& r) { r.mutable_updaterbitsversioninfo()->add_files()->set_hash("x"); }},
      {"version climbing up", [&](auto& r) { r.mutable_desktopbitsversioninfo()->set_version("../../escape"); }},
      {"version of dots", [&](auto& r) { r.mutable_desktopbitsversioninfo()->set_version(".."); }},
      {"link leaving its component",
       [&](auto& r) {
         *r.mutable_studiobitsversioninfo()->add_files() = linkEntry({"a", "link"}, "../../outside");
       }},
      {"absolute link target",
       [&](auto& r) { *r.mutable_studiobitsversioninfo()->add_files() = linkEntry({"link"}, "/etc"); }},
      {"exist with no files", [&](auto& r) { r.mutable_launcherbitsversioninfo()->clear_files(); }},
      {"mode that is not octal",
       [&](auto& r) { *r.mutable_studiobitsversioninfo()->add_files() = fileEntry({"m"}, "m", "9x"); }},
      {"negative size", [&](auto& r) { r.mutable_updaterbitsversioninfo()->mutable_files(0)->set_size(-5); }},
  };
  const InstallLayout l = layout();
  put(install_.root() / "neighbour/keep.txt", "neighbour");
  put(l.studioDirectory / "installed.txt", "installed");
  put(*l.desktopDirectory / "bin/Vellix", "app");
  for (const HostileCase& hostile : cases) {
    SCOPED_TRACE(hostile.name);
    const auto before = snapshot(install_.root());
    GetDesktopVersionReply r = test::manifestReply(
        component({fileEntry({"u"}, "u")}), component({fileEntry({"s"}, "s")}),
        component({fileEntry({"bin", "Vellix"}, "new")}, "https://c/", "2.0"), component({fileEntry({"l"}, "l")}));
    hostile.spoil(r);
    EXPECT_NE(checkManifest(r), std::nullopt);
    UpdateFilesManager manager(r, l);
    EXPECT_NE(await(manager.calculateFiles()), std::nullopt);
    EXPECT_FALSE(manager.needUpdate());
    EXPECT_EQ(manager.deleteFiles(), std::nullopt);
    EXPECT_EQ(manager.linkFiles(), std::nullopt);
    EXPECT_EQ(snapshot(install_.root()), before);
  }
}

TEST(UpdateFileHashTest, StreamsLargeFilesAndComparesDigestsWithoutCase) {
  QTemporaryDir dir;
  const fs::path file = fs::path(dir.path().toStdString()) / "big";
  std::string content(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 + i / 977);
  put(file, content);
  EXPECT_EQ(md5OfFile(file), md5Hex(content));
  EXPECT_EQ(md5OfFile(fs::path(dir.path().toStdString()) / "missing"), std::nullopt);
  EXPECT_TRUE(sameDigest("ABCdef", "abcDEF"));
  EXPECT_FALSE(sameDigest("abc", "abd"));
  EXPECT_FALSE(sameDigest("abc", "abcd"));
}

}  // namespace
}  // namespace dorvel::update
