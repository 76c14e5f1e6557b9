// Hashing throughput of the update comparison on a tree of many files (by default 10,000 files,
// 2 GB; VELLIX_BENCH_TREE_MB and VELLIX_BENCH_TREE_FILES change it), against `md5sum` on one core.
// The tree is written once into a temporary folder and read from the page cache by every run.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QTemporaryDir>
#include <cstdlib>
#include <fstream>

#include "dorvel/update/file_hash.h"
#include "dorvel/update/update_files_manager.h"

namespace {

namespace fs = std::filesystem;

std::int64_t setting(const char* name, std::int64_t fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atoll(value) : fallback;
}

struct Tree {
  QTemporaryDir dir;
  std::vector<fs::path> files;
  std::int64_t bytes = 0;

  Tree() {
    const std::int64_t count = setting("VELLIX_BENCH_TREE_FILES", 10'000);
    const std::int64_t fileSize = setting("VELLIX_BENCH_TREE_MB", 2048) * 1024 * 1024 / count;
    std::string content(static_cast<std::size_t>(fileSize), '\0');
    for (std::int64_t i = 0; i < count; ++i) {
      for (std::size_t j = 0; j < content.size(); j += 64) content[j] = static_cast<char>(i + j);
      const fs::path path = root() / ("d" + std::to_string(i % 100)) / ("f" + std::to_string(i));
      fs::create_directories(path.parent_path());
      std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
      files.push_back(path);
      bytes += fileSize;
    }
  }
  fs::path root() const { return dir.path().toStdString() + "/updater"; }
};

Tree& tree() {
  static Tree instance;
  return instance;
}

long maxResidentKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_Md5sumOneCore(benchmark::State& state) {
  const std::string command = "find '" + tree().root().string() + "' -type f -print0 | xargs -0 md5sum > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("md5sum failed");
  }
  state.SetBytesProcessed(state.iterations() * tree().bytes);
}
BENCHMARK(BM_Md5sumOneCore)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StreamingMd5OneThread(benchmark::State& state) {
  for (auto _ : state) {
    for (const fs::path& file : tree().files) benchmark::DoNotOptimize(dorvel::update::md5OfFile(file));
  }
  state.SetBytesProcessed(state.iterations() * tree().bytes);
  state.counters["max_rss_kb"] = static_cast<double>(maxResidentKb());
}
BENCHMARK(BM_StreamingMd5OneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole comparison of one component (walk, parallel hashing, counting on the UI loop).
void BM_ComparisonAllCores(benchmark::State& state) {
  GetDesktopVersionReply reply;
  auto* updater = reply.mutable_updaterbitsversioninfo();
  updater->set_exist(true);
  auto* file = updater->add_files();
  file->add_path("f0");
  file->set_hash("0");
  const fs::path root = tree().root();
  const dorvel::update::InstallLayout layout{root, root.parent_path() / "studio", root.parent_path() / "launcher",
                                             root.parent_path() / "desktop", root.parent_path() / "tmp"};
  fs::create_directories(*layout.desktopDirectory);
  ::setenv("VELLIX_DESKTOP_FORCE_SKIP_STUDIO_UPDATE", "TRUE", 1);
  ::setenv("VELLIX_DESKTOP_FORCE_SKIP_LAUNCHER_UPDATE", "TRUE", 1);
  std::int64_t counted = 0;
  for (auto _ : state) {
    dorvel::update::UpdateFilesManager manager(reply, layout);
    auto error = QCoro::waitFor(manager.calculateFiles([&] { ++counted; }));
    if (error) state.SkipWithError(error->c_str());
  }
  state.SetBytesProcessed(state.iterations() * tree().bytes);
  state.counters["files_counted"] = static_cast<double>(counted) / static_cast<double>(state.iterations());
  state.counters["max_rss_kb"] = static_cast<double>(maxResidentKb());
}
BENCHMARK(BM_ComparisonAllCores)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  tree();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
