// One log line against the plain cost of appending the same line to a file (open, append, close,
// no fsync): the logger should stay within twice that.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <string>

#include "dorvel/utils/log.h"
#include "dorvel/utils/paths.h"

namespace {

const std::string kMessage = "Rpc method /Gateway/GetUser spend 12 ms.";

QTemporaryDir& folder() {
  static QTemporaryDir dir;
  return dir;
}

void BM_PlainOpenAppendClose(benchmark::State& state) {
  const std::string path = folder().path().toStdString() + "/plain.txt";
  const std::string line = "2026-12-17 04:20:00 [INFO] " + kMessage + "\n";
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
    ::close(fd);
  }
}
BENCHMARK(BM_PlainOpenAppendClose);

void BM_LogOneLine(benchmark::State& state) {
  ::setenv("XDG_DATA_HOME", (folder().path().toStdString() + "/data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (folder().path().toStdString() + "/cache").c_str(), 1);
  dorvel::paths::initialize();
  for (auto _ : state) dorvel::log(kMessage);
}
BENCHMARK(BM_LogOneLine);

}  // namespace
