// One log line against its floor, appending the same line to a file already open (one write(2),
// no fsync), taken in turn. Reports both costs and their ratio.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <chrono>
#include <string>

#include "dorvel/utils/log.h"
#include "dorvel/utils/paths.h"
#include "tests/support/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kMessage = "Rpc method /Gateway/GetUser spend 12 ms.";

// Times both sides by hand inside one iteration. The time the library itself reports covers the
// pair together, so the separate costs appear only in the counters.
void BM_LogLineAgainstAppendToAnOpenFile(benchmark::State& state) {
  QTemporaryDir folder;
  vellix::test::ScopedVariable data("XDG_DATA_HOME", folder.path().toStdString() + "/data");
  vellix::test::ScopedVariable cache("XDG_CACHE_HOME", folder.path().toStdString() + "/cache");
  dorvel::paths::initialize();
  // The finished line is built before the loop, so the floor pays for no formatting: each write
  // appends the same 68 bytes, 27 of prefix, 40 of message and the newline.
  const std::string line = "2026-12-17 04:20:00 [INFO] " + kMessage + "\n";
  const int fd =
      ::open((folder.path().toStdString() + "/plain.txt").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  Clock::duration logged{};
  Clock::duration floor{};
  for (auto _ : state) {
    const auto start = Clock::now();
    dorvel::log(kMessage);
    // One clock reading ends the logged interval and starts the floor's, leaving no gap between
    // them.
    const auto middle = Clock::now();
    benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
    floor += Clock::now() - middle;
    logged += middle - start;
  }
  ::close(fd);
  // Totals become means per line: 3 ms logged over 1,000 iterations gives 3,000 ns, and against a
  // floor of 1,000 ns the ratio is 3.
  const double iterations = static_cast<double>(state.iterations());
  const double logNs = std::chrono::duration<double, std::nano>(logged).count() / iterations;
  const double floorNs = std::chrono::duration<double, std::nano>(floor).count() / iterations;
  state.counters["log_ns"] = logNs;
  state.counters["floor_ns"] = floorNs;
  state.counters["ratio"] = logNs / floorNs;
}
BENCHMARK(BM_LogLineAgainstAppendToAnOpenFile);

}  // namespace
