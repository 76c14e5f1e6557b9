/*
 * Drives the download manager through whole update runs against a loopback HTTP server and a
 * temporary install, then checks files, modes, statuses, progress, log text and analytics events.
 * A test scripts its release files, builds a manifest reply, and has the fixture compare that
 * reply with the install before a run starts. The manager's signals are gathered in vectors that
 * grow across runs, so a test waits for the first ending, calls resume, then waits for the second.
 * The analytics collector is shared by the whole process, so event counts are compared with a
 * count taken earlier in the same test. The last tests check number and address formatting without
 * a server.
 */
#include "dorvel/update/download_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include <chrono>

#include "dorvel/utils/analytics.h"
#include "dorvel/utils/paths.h"
#include "tests/support/test_servers.h"
#include "tests/update/update_test_support.h"
#include "zyn_vellix/src/zyn_binding.h"

namespace dorvel::update {
namespace {

using test::component;
using test::fileEntry;
using test::linkEntry;
using test::put;
using vellix::test::readFile;
using vellix::test::waitUntil;
namespace fs = std::filesystem;

// Builds a body that depends only on size and seed. Multiplying by 7 alone would repeat every 256
// bytes; the i / 251 term shifts later stretches, so a misplaced block changes the digest. With
// seed 1, byte 0 is 1, byte 1 is 8 and byte 251 is (1757 + 1 + 1) & 0xff = 223. Bodies of equal
// size with neighbouring seeds differ in every byte.
std::string patterned(std::size_t size, int seed) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 7 + i / 251 + seed) & 0xff);
  return body;
}

// One analytics collector for the whole program (analytics starts once per process).
vellix::test::RecordingServer& collector() {
  // The static initializer runs once, on the first call from any test. The server is never
  // deleted, so it stays valid for as long as analytics may still send to it.
  static vellix::test::RecordingServer* server = [] {
    auto* recording = new vellix::test::RecordingServer(true);
    // Analytics reads its host once, when it starts: these stay set for the whole process.
    ::setenv("VELLIX_ANALYTICS_HOST", recording->hostAndPort().c_str(), 1);
    ::setenv("VELLIX_CA_FILE", recording->caFile().c_str(), 1);
    analytics::initialize();
    return recording;
  }();
  return *server;
}

// Returns request targets in the order they were recorded, so back() is the newest. The closing
// "&" in the search matters: without it "desktop_upgrade" would also match
// "desktop_upgrade_begin".
std::vector<std::string> eventsNamed(const std::string& name) {
  std::vector<std::string> targets;
  for (const auto& request : collector().requests()) {
    if (request.target.find("&en=" + name + "&") != std::string::npos) targets.push_back(request.target);
  }
  return targets;
}

// Appends to the whole name instead of replacing an extension: "tool" gives "tool.part" and
// "notes.txt" gives "notes.txt.part".
fs::path partOf(const fs::path& file) { return fs::path(file.string() + ".part"); }

// Uses lstat, so a link reports its own mode and not its target's. The mask drops the file type
// bits, and 0 stands for a path that cannot be examined.
std::uint32_t modeOf(const fs::path& file) {
  struct stat info {};
  return ::lstat(file.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// A log that does not exist yet reads as empty text, so callers can search it without checking
// first.
std::string logText() {
  const fs::path file = paths::applicationSupportDirectory() / "log.txt";
  return fs::exists(file) ? readFile(file) : std::string();
}

// Holds one temporary install, one release server and one manager pair per test. Members are
// destroyed in reverse order, so the download manager goes before the server and the install
// folders it works with.
class UpdateDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::zyn::openLibrary(), std::nullopt);
    ASSERT_TRUE(paths::initialize());
    collector();
    fs::create_directories(*install_.layout().desktopDirectory);
  }

  // Release files over plain HTTP on loopback, under "/r/"; nothing else is there.
  std::string endpoint() const { return server_.url("/r/"); }
  // Serves `body` at `urlPath` of the endpoint; `stall` sends only its first half to a request from
  // the start.
  void serve(const std::string& urlPath, std::string body, bool stall = false) {
    // Scripting the same path again replaces the earlier body; tests use this to swap a bad file
    // for a good one between two runs.
    server_.script("/r/" + urlPath, {.body = std::move(body), .stallHalfway = stall});
  }
  int requests(const std::string& urlPath) const { return static_cast<int>(server_.requestCount("/r/" + urlPath)); }

  // Compares `reply` with the temporary install and makes the download manager over it.
  void prepare(const GetDesktopVersionReply& reply) {
    // The comparison must be complete before the download manager is built over it. Calling
    // prepare again replaces both objects but keeps the recorded statuses and progress, so a test
    // that loops over it has to clear what it compares.
    manager_ = std::make_shared<UpdateFilesManager>(test::encoded(reply), install_.layout(), [this] { ++ended_; });
    ASSERT_EQ(test::await(manager_->calculateFiles()), std::nullopt);
    downloads_ = std::make_unique<DownloadManager>(manager_);
    // The tests follow how runs end; `downloading` only marks a start.
    QObject::connect(downloads_.get(), &DownloadManager::statusChanged, [this](DownloadStatus status) {
      if (status != DownloadStatus::downloading) statuses_.push_back(status);
    });
    QObject::connect(downloads_.get(), &DownloadManager::progressChanged,
                     [this](double value) { progress_.push_back(value); });
  }
  // The count is cumulative over the test: 1 waits for the first run to end, 2 for the run after
  // one resume. False means that 20 seconds passed first.
  bool waitForStatus(std::size_t count) {
    return waitUntil([&] { return statuses_.size() >= count; }, std::chrono::seconds(20));
  }
  // Equal neighbours are allowed, since a sample may bring no new bytes. Samples from a resumed
  // run follow those of the first, so this also shows that resuming does not restart progress at
  // zero.
  void expectProgressNeverGoesBack() const {
    for (std::size_t i = 1; i < progress_.size(); ++i) EXPECT_GE(progress_[i], progress_[i - 1]) << "sample " << i;
  }

  vellix::test::TempHome home_;
  test::TempInstall install_;
  vellix::test::RecordingServer server_{false, 404};
  // Thirty samples without a byte count as a stall: 50 ms keeps a busy machine from stalling a run.
  vellix::test::ScopedVariable progressInterval_{"VELLIX_DOWNLOAD_PROGRESS_INTERVAL_MS", "50"};
  std::shared_ptr<UpdateFilesManager> manager_;
  std::unique_ptr<DownloadManager> downloads_;
  std::vector<DownloadStatus> statuses_;
  std::vector<double> progress_;
  // Counts calls of the callback given to the files manager, which stays at 0 when the updater
  // could not be started.
  int ended_ = 0;
};

// Covers a full run with two components: studio files land in place, while desktop files are
// staged for the updater. The run therefore ends twice, first as finished when the downloads are
// done, then as failed because no updater is there to start.
TEST_F(UpdateDownloadTest, DownloadsVerifiesSetsModesLinksAndStartsTheSelfUpdate) {
  const std::string tool = patterned(70'000, 1);
  const std::string notes = "notes with an odd name";
  const std::string app = patterned(5'000, 2);
  serve("studio/bin/tool", tool);
  serve("studio/déjà vu.txt", notes);
  serve("desktop/bin/Vellix", app);
  const InstallLayout layout = install_.layout();
  put(layout.studioDirectory / "obsolete.txt", "old");
  // A planted link to a folder outside the install: it is removed, never written through.
  fs::create_directories(install_.root() / "outside");
  fs::create_symlink(install_.root() / "outside", layout.studioDirectory / "data");
  serve("studio/data/readme", "readme");
  // The reply takes its components in the order updater, studio, desktop, launcher; an absent one
  // contributes nothing to the run.
  prepare(test::manifestReply(test::absent(),
                              component({fileEntry({"bin", "tool"}, tool, "777"), fileEntry({"déjà vu.txt"}, notes),
                                         fileEntry({"data", "readme"}, "readme"), linkEntry({"current"}, "bin")},
                                        endpoint() + "studio/"),
                              component({fileEntry({"bin", "Vellix"}, app, "755")}, endpoint() + "desktop/", "4.0.0"),
                              test::absent()));
  // 70,000 + 5,000 + 6 bytes of "readme" make 75,006, and the 22 bytes of the notes bring the
  // total to 75,028. The link adds no size.
  EXPECT_EQ(downloads_->totalSize(), 75'006.0 + static_cast<double>(notes.size()));
  // Earlier tests in this process may already have sent this event, so the check further down
  // expects this number plus one.
  const std::size_t beginsBefore = eventsNamed("desktop_upgrade_begin").size();

  downloads_->startTask();
  ASSERT_TRUE(waitForStatus(1));
  EXPECT_EQ(statuses_[0], DownloadStatus::finished);
  EXPECT_EQ(readFile(layout.studioDirectory / "bin/tool"), tool);
  EXPECT_EQ(readFile(layout.studioDirectory / "déjà vu.txt"), notes);
  // The map is keyed by the encoded address, not the manifest's path: é becomes its UTF-8 bytes C3
  // A9, à becomes C3 A0 and the space becomes %20.
  EXPECT_EQ(downloads_->urlToFile().count(endpoint() + "studio/d%C3%A9j%C3%A0%20vu.txt"), 1u);
  struct stat info {};
  ASSERT_EQ(::stat((layout.studioDirectory / "bin/tool").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u) << "the manifest's mode, without group or other write";
  EXPECT_FALSE(fs::exists(layout.studioDirectory / "obsolete.txt"));
  EXPECT_EQ(fs::read_symlink(layout.studioDirectory / "current"), "bin");
  EXPECT_EQ(readFile(layout.studioDirectory / "data/readme"), "readme");
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(layout.studioDirectory / "data")));
  EXPECT_TRUE(fs::is_empty(install_.root() / "outside"));
  const fs::path staged = layout.temporaryDirectory / "4.0.0" / UpdateFilesManager::kStagingFolderName / "bin/Vellix";
  EXPECT_EQ(readFile(staged), app) << "desktop files go to the staging folder";
  // Counts the three studio files and the one desktop file. The link is created locally and is not
  // a download.
  EXPECT_EQ(downloads_->fileCount(), 4);
  EXPECT_EQ(progress_.back(), 1.0);
  expectProgressNeverGoesBack();

  // The self-update wrote its script, then could not start the updater (none is installed): shown.
  ASSERT_TRUE(waitForStatus(2));
  EXPECT_EQ(statuses_[1], DownloadStatus::failed);
  const std::string script = readFile(paths::applicationSupportDirectory() / "update_script.lua");
  EXPECT_NE(script.find("copy_file("), std::string::npos) << script;
  EXPECT_EQ(ended_, 0);

  ASSERT_TRUE(waitUntil([&] { return !eventsNamed("desktop_upgrade").empty(); }));
  EXPECT_EQ(eventsNamed("desktop_upgrade_begin").size(), beginsBefore + 1);
  // Takes the newest event. Its size field is written by formatReal, so 75,028 bytes must appear
  // as "75028.0", with the fraction.
  const std::string finish = eventsNamed("desktop_upgrade").back();
  EXPECT_NE(finish.find("ep.file_count=4&ep.file_size=" + formatReal(downloads_->totalSize()) + "&ep.duration="),
            std::string::npos)
      << finish;
  EXPECT_NE(finish.find("&ep.retry_count=0&ep.auto_retry_count=0&ep.average_download_rate="), std::string::npos);
  EXPECT_NE(finish.find("&ep.nonce=" + downloads_->nonce()), std::string::npos);
}

// The server sends 200,000 of the 400,000 bytes and then goes silent, but only for a request from
// the start. A resumed run that began again at byte 0 would stall once more, so its finished
// status proves that it asked for the remainder.
TEST_F(UpdateDownloadTest, AStalledRunIsStoppedAndResumedWhereItStopped) {
  // 30 equal samples stop a run: they must span longer than a loaded machine (sanitizers, parallel
  // tests) takes to answer the resumed run's first bytes.
  vellix::test::ScopedVariable interval("VELLIX_DOWNLOAD_PROGRESS_INTERVAL_MS", "40");
  const std::string big = patterned(400'000, 3);
  serve("u/big", big, true);
  prepare(test::manifestReply(component({fileEntry({"big"}, big, "755")}, endpoint() + "u/"), test::absent(),
                              test::absent(), test::absent()));
  downloads_->startTask();
  ASSERT_TRUE(waitForStatus(1));
  EXPECT_EQ(statuses_[0], DownloadStatus::failed) << "more than 30 equal samples stop the run";
  EXPECT_EQ(requests("u/big"), 1);
  // The limit is 30 equal samples, so the 31st ends the run; at 40 ms each that is about 1.24
  // seconds without a byte.
  EXPECT_NE(logText().find("Update download failed, attempt 1: no bytes arrived in 31 progress samples"),
            std::string::npos)
      << logText();

  // Passing true counts the attempt as automatic, which is why autoRetryCount ends at 1 and
  // retryCount stays at 0.
  downloads_->resume(true);
  ASSERT_TRUE(waitForStatus(2));
  EXPECT_EQ(statuses_[1], DownloadStatus::finished);
  EXPECT_EQ(readFile(install_.layout().updaterDirectory / "big"), big);
  struct stat info {};
  ASSERT_EQ(::stat((install_.layout().updaterDirectory / "big").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u) << "an item finished by a resumed run gets its mode too";
  EXPECT_EQ(downloads_->autoRetryCount(), 1);
  EXPECT_EQ(downloads_->retryCount(), 0);
  EXPECT_EQ(progress_.back(), 1.0);
  expectProgressNeverGoesBack();
}

// The served body has the expected length but other content, so a size check could not tell them
// apart and only the digest can.
TEST_F(UpdateDownloadTest, AFileThatDoesNotMatchItsDigestIsDeletedAndFailsTheRun) {
  const std::string good = patterned(20'000, 4);
  serve("u/file", patterned(20'000, 5));
  prepare(test::manifestReply(component({fileEntry({"file"}, good)}, endpoint() + "u/"), test::absent(), test::absent(),
                              test::absent()));
  downloads_->startTask();
  ASSERT_TRUE(waitForStatus(1));
  EXPECT_EQ(statuses_[0], DownloadStatus::failed);
  EXPECT_FALSE(fs::exists(install_.layout().updaterDirectory / "file"));

  serve("u/file", good);
  downloads_->resume(false);
  ASSERT_TRUE(waitForStatus(2));
  EXPECT_EQ(statuses_[1], DownloadStatus::finished);
  EXPECT_EQ(readFile(install_.layout().updaterDirectory / "file"), good);
  // One request per run: the rejected bytes were deleted, so the second run fetches the file anew.
  EXPECT_EQ(requests("u/file"), 2);
  // resume(false) counts as a retry by the user, the counterpart of the automatic count in the
  // stall test.
  EXPECT_EQ(downloads_->retryCount(), 1);
}

// The server answers 404 for this path in both runs. Two equal statuses in a row must both be
// emitted, so a signal sent only on a change of status would fail here.
TEST_F(UpdateDownloadTest, AMissingFileFailsEveryRunAndEveryFailureIsReported) {
  prepare(test::manifestReply(component({fileEntry({"absent"}, "never served")}, endpoint() + "u/"), test::absent(),
                              test::absent(), test::absent()));
  downloads_->startTask();
  ASSERT_TRUE(waitForStatus(1));
  downloads_->resume(false);
  ASSERT_TRUE(waitForStatus(2));
  EXPECT_EQ(statuses_, (std::vector<DownloadStatus>{DownloadStatus::failed, DownloadStatus::failed}));
}

// The refused cases are plain HTTP to another host, a wrong scheme even on loopback, a local file
// address and text that is no address at all.
TEST_F(UpdateDownloadTest, EndpointsMustBeHttpsOrLoopback) {
  for (const char* endpoint : {"http://example.com/u/", "ftp://127.0.0.1/u/", "file:///etc/", "not a url"}) {
    SCOPED_TRACE(endpoint);
    // The vector belongs to the fixture and outlives each prepare call, so without this the second
    // case would compare against two entries.
    statuses_.clear();
    prepare(test::manifestReply(component({fileEntry({"f"}, "f")}, endpoint), test::absent(), test::absent(),
                                test::absent()));
    DownloadManager::DownloadItems items = downloads_->constructDownloadItem(manager_->updaterInfo());
    EXPECT_TRUE(items.items.empty());
    EXPECT_NE(items.error, std::nullopt);
    downloads_->startTask();
    // Read without waiting: a refused endpoint has to fail inside startTask itself, before any
    // network work.
    EXPECT_EQ(statuses_, (std::vector<DownloadStatus>{DownloadStatus::failed}));
  }
  prepare(test::manifestReply(component({fileEntry({"f"}, "f")}, "https://cdn.example/u/"), test::absent(),
                              test::absent(), test::absent()));
  // HTTPS to a host that is not loopback is accepted. Only the item is constructed and no run is
  // started, so nothing is fetched.
  EXPECT_EQ(downloads_->constructDownloadItem(manager_->updaterInfo()).items.size(), 1u);
}

// Two components listing one address: each copy must be checked against its own digest, so one
// address cannot stand for two files.
TEST_F(UpdateDownloadTest, TwoFilesAtOneAddressAreRefusedBeforeAnyFetch) {
  const std::string good = patterned(10'000, 6);
  serve("shared/tool", good);
  // Both entries resolve to the same shared/tool address with different digests. The map from
  // address to file has one slot per address, so going on would lose one of the two expectations.
  prepare(test::manifestReply(component({fileEntry({"tool"}, "other bytes")}, endpoint() + "shared/"), test::absent(),
                              test::absent(), component({fileEntry({"tool"}, good)}, endpoint() + "shared/")));
  downloads_->startTask();
  ASSERT_TRUE(waitForStatus(1));
  EXPECT_EQ(statuses_[0], DownloadStatus::failed);
  // The served body would have satisfied the launcher's digest, so zero requests shows that the
  // conflict is found up front and not by a failed check afterwards.
  EXPECT_EQ(requests("shared/tool"), 0);
  EXPECT_FALSE(fs::exists(install_.layout().updaterDirectory / "tool")) << "never taken unchecked";
}

// A release that turns a folder into a file: the folder's old files are obsolete, and so is the
// folder left standing where the file goes.
TEST_F(UpdateDownloadTest, AFolderStandingWhereAListedFileGoesIsReplaced) {
  const std::string plugin = patterned(3'000, 7);
  serve("l/plugins", plugin);
  const InstallLayout layout = install_.layout();
  // The nested file matters: deleting the two obsolete files still leaves the plugins folder with
  // old inside it, and that tree has to go before a file can take its name.
  put(layout.launcherDirectory / "plugins/old/one.so", "one");
  put(layout.launcherDirectory / "plugins/two.so", "two");
  prepare(test::manifestReply(test::absent(), test::absent(), test::absent(),
                              component({fileEntry({"plugins"}, plugin)}, endpoint() + "l/")));
  downloads_->startTask();
  ASSERT_TRUE(waitForStatus(1));
  EXPECT_EQ(statuses_[0], DownloadStatus::finished);
  EXPECT_TRUE(readFile(layout.launcherDirectory / "plugins") == plugin) << "the file is in place";
}

// The test plays the caller's part: it asks for the next delay, records it and resumes at once
// without sleeping. The refused endpoint makes each attempt fail within the call, so the loop
// needs no waiting.
TEST_F(UpdateDownloadTest, AutomaticRetriesBackOffAndStopAtTheCap) {
  vellix::test::ScopedVariable retryLimit("VELLIX_UPDATE_AUTO_RETRY_LIMIT", "3");
  vellix::test::ScopedVariable retryDelay("VELLIX_UPDATE_RETRY_DELAY_MS", "100");
  prepare(test::manifestReply(component({fileEntry({"f"}, "f")}, "http://example.com/"), test::absent(), test::absent(),
                              test::absent()));
  std::vector<std::chrono::milliseconds> delays;
  downloads_->startTask();
  while (auto delay = downloads_->automaticRetryDelay()) {
    delays.push_back(*delay);
    downloads_->resume(false);
  }
  // The delay doubles from the base: 100, 200, then 400 ms. With a limit of 3, the fourth request
  // returns nothing and ends the loop.
  EXPECT_EQ(delays,
            (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(100), std::chrono::milliseconds(200),
                                                    std::chrono::milliseconds(400)}));
  // One status from startTask and one from each of the three resumes.
  EXPECT_EQ(statuses_.size(), 4u) << "each failed attempt reached the status callback";
}

// The launcher file already matches its digest, so what remains is to delete old.dat and create a
// link. With nothing to fetch, the run must finish inside startTask and send no begin event.
TEST_F(UpdateDownloadTest, OnlyDeletionsFinishAtOnceWithoutEvents) {
  const InstallLayout layout = install_.layout();
  put(layout.launcherDirectory / "VellixLauncher", "launcher");
  put(layout.launcherDirectory / "old.dat", "old");
  prepare(test::manifestReply(
      test::absent(), test::absent(), test::absent(),
      component({fileEntry({"VellixLauncher"}, "launcher"), linkEntry({"run"}, "VellixLauncher")})));
  const std::size_t beginsBefore = eventsNamed("desktop_upgrade_begin").size();
  downloads_->startTask();
  ASSERT_FALSE(statuses_.empty());
  EXPECT_EQ(statuses_[0], DownloadStatus::finished);
  // A run without downloads still reports completion, with a single step straight to 1.0.
  EXPECT_EQ(progress_, (std::vector<double>{1.0}));
  EXPECT_FALSE(fs::exists(layout.launcherDirectory / "old.dat"));
  EXPECT_EQ(fs::read_symlink(layout.launcherDirectory / "run"), "VellixLauncher");
  EXPECT_EQ(downloads_->durationMs(), 1);
  // Events reach the collector over the network, after the call that sends them. This leaves time
  // for an unwanted one to arrive, since an immediate check would pass even if it had been sent.
  vellix::test::pumpFor(std::chrono::milliseconds(50));
  EXPECT_EQ(eventsNamed("desktop_upgrade_begin").size(), beginsBefore);
}

// An update over an installed companion: the new bytes go to a part file beside it, so a tampered
// download never reaches the installed file, and a good one replaces it by a rename (a new file),
// never by writing into the one that may be running.
TEST_F(UpdateDownloadTest, AnInstalledFileIsReplacedWholeOrNotAtAll) {
  const InstallLayout layout = install_.layout();
  const fs::path installed = layout.launcherDirectory / "VellixLauncher";
  const std::string old = "#!/bin/sh\necho launcher 1\n";
  put(installed, old);
  fs::permissions(installed, static_cast<fs::perms>(0755));
  // The inode number identifies the file itself and not just its name, so comparing it later tells
  // an untouched or rewritten file from a replaced one.
  struct stat before {};
  ASSERT_EQ(::stat(installed.c_str(), &before), 0);
  const std::string good = patterned(60'000, 8);
  serve("l/VellixLauncher", patterned(60'000, 9));
  prepare(test::manifestReply(test::absent(), test::absent(), test::absent(),
                              component({fileEntry({"VellixLauncher"}, good, "755")}, endpoint() + "l/")));
  downloads_->startTask();
  ASSERT_TRUE(waitForStatus(1));
  EXPECT_EQ(statuses_[0], DownloadStatus::failed);
  EXPECT_EQ(readFile(installed), old) << "a download that fails its check never touches the installed file";
  struct stat after {};
  ASSERT_EQ(::stat(installed.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0755u);
  // Looks at the entry itself without following links, so even a dangling link left at the part
  // name would count as a leftover.
  EXPECT_FALSE(fs::exists(fs::symlink_status(partOf(installed))));

  serve("l/VellixLauncher", good);
  downloads_->resume(false);
  ASSERT_TRUE(waitForStatus(2));
  EXPECT_EQ(statuses_[1], DownloadStatus::finished);
  EXPECT_EQ(readFile(installed), good);
  ASSERT_EQ(::stat(installed.c_str(), &after), 0);
  // The part file and the old file exist side by side until the rename, so they cannot share an
  // inode number. Writing into the old file would have kept its number.
  EXPECT_NE(after.st_ino, before.st_ino) << "replaced by a rename, not written in place";
  EXPECT_EQ(after.st_mode & 07777, 0755u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(partOf(installed))));
}

// Whatever an earlier run, a crash or another program left at a part name is replaced: never
// followed, entered or waited on.
TEST_F(UpdateDownloadTest, WhateverStandsAtAPartNameIsReplacedNeverFollowed) {
  const InstallLayout layout = install_.layout();
  const fs::path outside = install_.root() / "private.txt";
  put(outside, "not ours to write");
  struct Case {
    const char* name;
    std::function<void(const fs::path& part)> plant;
  };
  // Each entry breaks a different shortcut. The stale part is 90,000 bytes, longer than any body
  // served, so writing over it without truncating leaves a tail. The link would lead writes
  // outside the install, the folder is not empty and so resists a plain removal, and opening the
  // fifo for writing would block with no reader.
  const std::vector<Case> cases = {
      {"stale", [](const fs::path& part) { put(part, patterned(90'000, 10)); }},
      {"link", [&](const fs::path& part) { fs::create_symlink(outside, part); }},
      {"folder", [](const fs::path& part) { put(part / "inner/file", "inside"); }},
      {"fifo", [](const fs::path& part) { ASSERT_EQ(::mkfifo(part.c_str(), 0600), 0); }},
  };
  std::vector<ManifestFile> files;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Size and seed both vary with the index, from 20,000 bytes with seed 20 to 23,000 with seed
    // 23, so a body saved under another case's name fails its digest.
    const std::string body = patterned(20'000 + i * 1000, 20 + static_cast<int>(i));
    serve(std::string("s/") + cases[i].name, body);
    files.push_back(fileEntry({cases[i].name}, body, "755"));
  }
  prepare(test::manifestReply(test::absent(), component(files, endpoint() + "s/"), test::absent(), test::absent()));
  // Planted after the install was compared, so the comparison knows nothing of these entries and
  // the download step has to deal with them itself.
  for (const Case& c : cases) c.plant(partOf(layout.studioDirectory / c.name));
  downloads_->startTask();
  ASSERT_TRUE(waitForStatus(1));
  EXPECT_EQ(statuses_[0], DownloadStatus::finished);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const fs::path file = layout.studioDirectory / cases[i].name;
    EXPECT_EQ(test::md5Hex(readFile(file)), files[i].hash());
    EXPECT_EQ(modeOf(file), 0755u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(partOf(file))));
  }
  EXPECT_EQ(readFile(outside), "not ours to write");
  // The manifest asks for 755. Had the mode been set through the planted link, the outside file
  // would now have execute bits.
  EXPECT_EQ(modeOf(outside) & 0111, 0u);
}

// A failed run is logged with the file and the library's reason, never with the address (which
// may carry a signed query); a stalled one says so.
TEST_F(UpdateDownloadTest, EveryFailedRunIsLoggedWithItsCauseAndNoAddress) {
  // The endpoint ends inside a query, so the file name is appended to the query and the signature
  // is part of the address requested. That gives the log check a distinctive text to look for.
  prepare(test::manifestReply(component({fileEntry({"tool"}, "tool bytes")}, endpoint() + "u/?sig=s3cr3t&f="),
                              test::absent(), test::absent(), test::absent()));
  downloads_->startTask();
  ASSERT_TRUE(waitForStatus(1));
  EXPECT_EQ(statuses_[0], DownloadStatus::failed);
  downloads_->resume(false);
  ASSERT_TRUE(waitForStatus(2));
  const std::string log = logText();
  for (const char* attempt : {"Update download failed, attempt 1: ", "Update download failed, attempt 2: "}) {
    const std::size_t at = log.find(attempt);
    ASSERT_NE(at, std::string::npos) << attempt << "\n" << log;
    // Cuts out one attempt's line, so its path and reason must stand together. If the log ends
    // without a newline, find returns npos and substr simply stops at the end of the text.
    const std::string line = log.substr(at, log.find('\n', at) - at);
    EXPECT_NE(line.find((install_.layout().updaterDirectory / "tool").string()), std::string::npos) << line;
    EXPECT_NE(line.find("404"), std::string::npos) << line;
  }
  EXPECT_EQ(log.find("s3cr3t"), std::string::npos) << log;
}

// The text is the shortest that reads back as the same double, with ".0" added to whole numbers.
// Very large and very small values take an exponent: 1e-6 is still written out in full while
// 1.5e-7 is not.
TEST(UpdateDownloadFormatTest, RealNumbersUseTheShortestFormWithAFraction) {
  const std::pair<double, const char*> cases[] = {
      {1024, "1024.0"},
      {0.5, "0.5"},
      {0, "0.0"},
      {1.0 / 3, "0.3333333333333333"},
      {1e21, "1e+21"},
      {1.5e-7, "1.5e-7"},
      {123456789012.0, "123456789012.0"},
      {1e-6, "0.000001"},
      {-2.25, "-2.25"},
      {100.0 * 7 / 9, "77.77777777777777"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(formatReal(value), text) << value;
}

TEST(UpdateDownloadFormatTest, UrlsAreEncodedAsFullUris) {
  // A whole address goes in, so the separators of scheme, port, path, query and fragment must
  // survive; only the space and the é are escaped.
  EXPECT_EQ(encodeUri("https://h:1/a b/é?x=1&y=#z"), "https://h:1/a%20b/%C3%A9?x=1&y=#z");
  EXPECT_EQ(encodeUri("!#$&'()*+,-./:;=?@_~"), "!#$&'()*+,-./:;=?@_~");
  // The percent sign is escaped too, so encoding is not repeatable: an address that already holds
  // "%20" would come out with "%2520". Callers must pass raw text, once.
  EXPECT_EQ(encodeUri("%\"<>[]\\^`{|}"), "%25%22%3C%3E%5B%5D%5C%5E%60%7B%7C%7D");
  EXPECT_EQ(toString(DownloadStatus::finished), "DownloadStatus.finished");
  EXPECT_EQ(toString(InternalDownloadStatus::Failed), "InternalDownloadStatus.Failed");
}

}  // namespace
}  // namespace dorvel::update
