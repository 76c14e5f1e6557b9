// Generating the update script for a desktop of 10,000 files in 100 folders, half of them present.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <fstream>

#include "dorvel/update_script/update_script.h"

namespace {

namespace fs = std::filesystem;

// Builds the whole input once, before the loop, so the timed part is the generator call alone and
// each iteration works on the same lists and the same tree on disk.
void generateForTenThousandFiles(benchmark::State& state) {
  QTemporaryDir dir;
  const fs::path root(dir.path().toStdString());
  const fs::path target = root / "Vellix";
  std::vector<GetDesktopVersionReply::File> files;
  std::vector<std::string> deletes;
  for (int index = 0; index < 10000; ++index) {
    GetDesktopVersionReply::File file;
    const std::string folder = "lib/part-" + std::to_string(index % 100);
    const std::string name = "file-" + std::to_string(index) + ".so";
    file.add_path("lib");
    file.add_path("part-" + std::to_string(index % 100));
    file.add_path(name);
    file.set_attributes("644");
    files.push_back(file);
    // Because 100 is even, an even index always lands in an even-numbered folder: file-9876.so
    // goes to lib/part-76. So 50 folders hold all their 100 files, and the 50 odd-numbered ones
    // are never created.
    if (index % 2 == 0) {
      fs::create_directories(target / folder);
      std::ofstream(target / folder / name) << "x";
    }
    if (index % 10 == 0) deletes.push_back("old/obsolete-" + std::to_string(index));
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto generated = dorvel::generateSelfUpdateScript(deletes, files, {}, root / "staging", target);
    // Overwritten, not summed, so the counter shows the size of one script.
    bytes = generated.script.size();
    benchmark::DoNotOptimize(generated);
  }
  state.counters["script_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(generateForTenThousandFiles)->Unit(benchmark::kMillisecond);

}  // namespace
