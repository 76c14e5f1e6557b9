// The update comparison of one component against its peer, `find … -print0 | xargs -0 -P8 md5sum`,
// on the same tree, warm (page cache full) and cold (page cache dropped before each side; needs
// root, else the cold cases report an error). Two trees:
//   many small files: 100,000 files, 1 GiB (VELLIX_BENCH_SMALL_FILES, VELLIX_BENCH_SMALL_MB);
//   fewer large files: 10,000 files, 2 GiB (VELLIX_BENCH_LARGE_FILES, VELLIX_BENCH_LARGE_MB).
// The manifest lists every file with its digest, so nothing needs an update. In every case the two
// sides alternate (ABBA) and the bench reports each side's median, the median ratio (ours / peer)
// and its range.
//
// The headline cases (BM_Process…) start both sides as processes and time each from its start to
// its end: ours is vellix_update_comparison, which reads the reply's wire form from a file and runs
// the update manager's comparison as the loading screen does; the peer is the shell pipeline. They
// also report the driver's peak resident memory (`ours_peak_rss_mib`, the whole process).
//
// The in-process cases (BM_InProcess…) time ours from the reply handed to the manager to the
// manager gone, and report the process's peak resident memory during the comparison, its resident
// memory as the comparison starts (the manager holding its manifest, the reply gone), the peak
// while the manager takes the reply in (the reply's bytes and the manager's own form of it side by
// side), the part of the resident memory that is mapped files (the libraries' code), and the
// reply's size on the wire. On a loaded machine the times follow the load; the processor seconds
// each side spends (`ours_cpu_s`, `peer_cpu_s`, `cpu_ratio`) show the cost of the work itself.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoro/QCoroTask>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/support/resident_memory.h"
#include "bench/support/side_by_side.h"
#include "dorvel/update/file_hash.h"
#include "dorvel/update/update_files_manager.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using vellix::bench::residentMebibytes;

std::int64_t setting(const char* name, std::int64_t fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atoll(value) : fallback;
}

struct TreeShape {
  std::int64_t files;
  std::int64_t megabytes;
};

TreeShape smallFiles() {
  return {setting("VELLIX_BENCH_SMALL_FILES", 100'000), setting("VELLIX_BENCH_SMALL_MB", 1024)};
}
TreeShape largeFiles() { return {setting("VELLIX_BENCH_LARGE_FILES", 10'000), setting("VELLIX_BENCH_LARGE_MB", 2048)}; }

// An installed component: <temporary>/updater/dNN/eN/fN, 100 folders of 10 folders each, and the
// digests of its files, from which each run builds the manifest that matches it.
struct Tree {
  QTemporaryDir dir;
  TreeShape shape;
  std::int64_t fileSize;
  std::vector<dorvel::update::Md5Digest> digests;
  std::int64_t bytes = 0;

  explicit Tree(TreeShape treeShape) : shape(treeShape), fileSize(shape.megabytes * 1024 * 1024 / shape.files) {
    std::string content(static_cast<std::size_t>(fileSize), '\0');
    for (std::int64_t i = 0; i < shape.files; ++i) {
      for (std::size_t j = 0; j < content.size(); j += 64) {
        content[j] = static_cast<char>(i + static_cast<std::int64_t>(j));
      }
      const auto components = pathOf(i);
      const fs::path path = root() / components[0] / components[1] / components[2];
      fs::create_directories(path.parent_path());
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) std::abort();
      ::close(fd);
      const int reading = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      digests.push_back(*dorvel::update::md5OfDescriptor(reading));
      ::close(reading);
      bytes += fileSize;
    }
  }

  static std::array<std::string, 3> pathOf(std::int64_t index) {
    return {"d" + std::to_string(index % 100), "e" + std::to_string(index / 100 % 10), "f" + std::to_string(index)};
  }

  GetDesktopVersionReply manifest() const {
    GetDesktopVersionReply reply;
    auto* updater = reply.mutable_updaterbitsversioninfo();
    updater->set_exist(true);
    for (std::int64_t i = 0; i < shape.files; ++i) {
      auto* file = updater->add_files();
      for (auto& component : pathOf(i)) file->add_path(std::move(component));
      file->set_size(fileSize);
      file->set_hash(dorvel::update::hexOf(digests[static_cast<std::size_t>(i)]));
    }
    return reply;
  }

  fs::path root() const { return dir.path().toStdString() + "/updater"; }

  // The manifest in its wire form, written once beside the components, for the driver to read.
  fs::path manifestFile() {
    const fs::path file = dir.path().toStdString() + "/reply.bin";
    if (!fs::exists(file)) {
      std::ofstream(file, std::ios::binary) << manifest().SerializeAsString();
    }
    return file;
  }
};

Tree& treeOf(TreeShape shape) {
  static std::map<std::pair<std::int64_t, std::int64_t>, std::unique_ptr<Tree>> trees;
  auto& tree = trees[{shape.files, shape.megabytes}];
  if (!tree) tree = std::make_unique<Tree>(shape);
  return *tree;
}

// The peak resident size is reset before each comparison (with freed memory given back first), so
// neither the tree's making nor an earlier case counts.
void resetPeakResident() {
  ::malloc_trim(0);
  const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t written = ::write(fd, "5", 1);
  ::close(fd);
}

bool dropPageCache() {
  ::sync();
  const int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool dropped = ::write(fd, "3", 1) == 1;
  ::close(fd);
  return dropped;
}

// User and system seconds of this process (RUSAGE_SELF) or of its waited-for descendants
// (RUSAGE_CHILDREN).
double processorSeconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  const auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

template <typename Work>
double secondsOf(Work work) {
  const auto start = std::chrono::steady_clock::now();
  const bool done = work();
  return done ? std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() : -1;
}

// Each iteration runs our comparison and the peer, in alternating order; when cold, the page cache
// is dropped before each side.
void inProcessAgainstPeer(benchmark::State& state, TreeShape shape, bool cold) {
  if (cold && !dropPageCache()) {
    state.SkipWithError("the page cache cannot be dropped here (needs root)");
    return;
  }
  Tree& tree = treeOf(shape);
  const fs::path root = tree.root();
  const dorvel::update::InstallLayout layout{root, root.parent_path() / "studio", root.parent_path() / "launcher",
                                             root.parent_path() / "desktop", root.parent_path() / "tmp"};
  fs::create_directories(*layout.desktopDirectory);
  vellix::test::ScopedVariable skipStudio("VELLIX_DESKTOP_FORCE_SKIP_STUDIO_UPDATE", "TRUE");
  vellix::test::ScopedVariable skipLauncher("VELLIX_DESKTOP_FORCE_SKIP_LAUNCHER_UPDATE", "TRUE");
  const std::string peer = "find '" + root.string() + "' -type f -print0 | xargs -0 -P8 md5sum > /dev/null";
  std::int64_t counted = 0;
  double peakMebibytes = 0;
  double takeInPeakMebibytes = 0;  // while the manager takes the reply in
  double startMebibytes = 0;       // the process with the manager holding its manifest
  double manifestMebibytes = 0;
  double oursProcessor = 0;
  double peerProcessor = 0;
  vellix::bench::timeSideBySide(
      state, "ours",
      [&] {
        if (cold) dropPageCache();
        // Stands for the reply as the gateway hands it over, in its wire form.
        korvan::Encoded<GetDesktopVersionReply> reply{tree.manifest().SerializeAsString()};
        manifestMebibytes = static_cast<double>(reply.bytes.size()) / (1 << 20);
        resetPeakResident();
        std::optional<dorvel::update::UpdateFilesManager> manager;
        double processorStart = processorSeconds(RUSAGE_SELF);
        const double takeIn = secondsOf([&] {
          manager.emplace(std::move(reply), layout);
          return true;
        });
        oursProcessor += processorSeconds(RUSAGE_SELF) - processorStart;
        takeInPeakMebibytes = std::max(takeInPeakMebibytes, residentMebibytes("VmHWM"));
        // The comparison's own peak: from here the reply is gone, as in the application, and what
        // remains is what a running program holds while it compares.
        resetPeakResident();
        startMebibytes = residentMebibytes("VmRSS");
        processorStart = processorSeconds(RUSAGE_SELF);
        const double compare = secondsOf([&] {
          std::function<void(std::int64_t)> count = [&](std::int64_t files) { counted += files; };
          const auto error = vellix::test::await(manager->calculateFiles(std::move(count)));
          const bool matched = !error && !manager->needUpdateFiles(manager->updaterInfo());
          manager.reset();
          return matched;
        });
        oursProcessor += processorSeconds(RUSAGE_SELF) - processorStart;
        peakMebibytes = std::max(peakMebibytes, residentMebibytes("VmHWM"));
        return compare < 0 ? compare : takeIn + compare;
      },
      [&] {
        if (cold) dropPageCache();
        const double processorStart = processorSeconds(RUSAGE_CHILDREN);
        const double seconds = secondsOf([&] { return std::system(peer.c_str()) == 0; });
        peerProcessor += processorSeconds(RUSAGE_CHILDREN) - processorStart;
        return seconds;
      });
  const auto iterations = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * tree.bytes);
  state.counters["files"] = static_cast<double>(shape.files);
  state.counters["files_counted"] = static_cast<double>(counted) / iterations;
  state.counters["peak_rss_mib"] = peakMebibytes;
  state.counters["take_in_peak_rss_mib"] = takeInPeakMebibytes;
  state.counters["start_rss_mib"] = startMebibytes;
  state.counters["manifest_mib"] = manifestMebibytes;
  state.counters["file_rss_mib"] = residentMebibytes("RssFile");
  state.counters["ours_cpu_s"] = oursProcessor / iterations;
  state.counters["peer_cpu_s"] = peerProcessor / iterations;
  state.counters["cpu_ratio"] = peerProcessor > 0 ? oursProcessor / peerProcessor : 0;
}

struct ProcessRun {
  double seconds = -1;  // negative when it could not start or failed
  double peakMebibytes = 0;
};

// Starts `arguments` as a process and waits for it: the time from its start to its end, and its
// peak resident size. Fails unless it exits with status 0.
ProcessRun runProcess(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  ProcessRun run;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return run;
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) return run;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) run.seconds = seconds;
  run.peakMebibytes = static_cast<double>(usage.ru_maxrss) / 1024;
  return run;
}

// The whole-process pair: the comparison driver beside the shell pipeline, both started from here.
void processAgainstPeer(benchmark::State& state, TreeShape shape, bool cold) {
  if (cold && !dropPageCache()) {
    state.SkipWithError("the page cache cannot be dropped here (needs root)");
    return;
  }
  Tree& tree = treeOf(shape);
  const fs::path root = tree.root();
  fs::create_directories(root.parent_path() / "desktop");
  vellix::test::ScopedVariable skipStudio("VELLIX_DESKTOP_FORCE_SKIP_STUDIO_UPDATE", "TRUE");
  vellix::test::ScopedVariable skipLauncher("VELLIX_DESKTOP_FORCE_SKIP_LAUNCHER_UPDATE", "TRUE");
  const std::vector<std::string> ours{VELLIX_UPDATE_COMPARISON_DRIVER, tree.manifestFile().string(),
                                      root.parent_path().string()};
  const std::vector<std::string> peer{"/bin/sh", "-c",
                                      "find '" + root.string() + "' -type f -print0 | xargs -0 -P8 md5sum > /dev/null"};
  double peakMebibytes = 0;
  vellix::bench::timeSideBySide(
      state, "ours",
      [&] {
        if (cold) dropPageCache();
        const ProcessRun run = runProcess(ours);
        peakMebibytes = std::max(peakMebibytes, run.peakMebibytes);
        return run.seconds;
      },
      [&] {
        if (cold) dropPageCache();
        return runProcess(peer).seconds;
      });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * tree.bytes);
  state.counters["files"] = static_cast<double>(shape.files);
  state.counters["ours_peak_rss_mib"] = peakMebibytes;
}

void BM_ProcessSmallFilesWarm(benchmark::State& state) { processAgainstPeer(state, smallFiles(), false); }
void BM_ProcessSmallFilesCold(benchmark::State& state) { processAgainstPeer(state, smallFiles(), true); }
void BM_InProcessSmallFilesWarm(benchmark::State& state) { inProcessAgainstPeer(state, smallFiles(), false); }
void BM_InProcessSmallFilesCold(benchmark::State& state) { inProcessAgainstPeer(state, smallFiles(), true); }
void BM_InProcessLargeFilesWarm(benchmark::State& state) { inProcessAgainstPeer(state, largeFiles(), false); }
void BM_InProcessLargeFilesCold(benchmark::State& state) { inProcessAgainstPeer(state, largeFiles(), true); }

BENCHMARK(BM_ProcessSmallFilesWarm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_ProcessSmallFilesCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);
BENCHMARK(BM_InProcessSmallFilesWarm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
BENCHMARK(BM_InProcessSmallFilesCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
BENCHMARK(BM_InProcessLargeFilesWarm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
BENCHMARK(BM_InProcessLargeFilesCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

}  // namespace
