// Box database throughput: bulk writes with a flush, opening a large message box against a floor
// that only reads its rows, and one page of message history.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <chrono>
#include <filesystem>

#include "bench/support/box_rows.h"
#include "bench/support/median.h"
#include "dorvel/persistence/database.h"
#include "dorvel/utils/paths.h"
#include "tests/support/test_support.h"

namespace {

using namespace dorvel::box;
using Clock = std::chrono::steady_clock;
using vellix::test::await;

Murmel::Message message(const std::string& channelId, int i) {
  Murmel::Message m;
  m.set_id("m" + std::to_string(i));
  m.set_channelid(channelId);
  m.set_memberid("member");
  m.set_nonce("n" + std::to_string(i));
  m.set_content("A message of an ordinary length, as people write them in a game chat.");
  *m.mutable_createdtime() = fromMilliseconds(1'700'000'000'000 + i);
  return m;
}

struct Home {
  Home() {
    qputenv("XDG_DATA_HOME", QByteArray(dir.path().toUtf8()) + "/data");
    qputenv("XDG_CACHE_HOME", QByteArray(dir.path().toUtf8()) + "/cache");
    dorvel::paths::initialize();
    await(initSharedDatabase());
    await(initializeIndividualDatabase("bench"));
  }
  QTemporaryDir dir;
};

Home& home() {
  static Home instance;
  return instance;
}

void BM_WriteRecordsAndFlush(benchmark::State& state) {
  home();
  int round = 0;
  for (auto _ : state) {
    auto box = await(getMessageBox("write-" + std::to_string(round++))).box;
    for (int i = 0; i < state.range(0); ++i) box->put("m" + std::to_string(i), MessageBox::fromMessage(message("c", i)));
    BoxEngine::instance().flush();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteRecordsAndFlush)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(3);

void prepareChannel(const std::string& channelId, int count) {
  auto box = await(getMessageBox(channelId)).box;
  if (box->size() == static_cast<std::size_t>(count)) return;
  for (int i = 0; i < count; ++i) box->put("m" + std::to_string(i), MessageBox::fromMessage(message(channelId, i)));
  BoxEngine::instance().flush();
}

// Opening a box of 10,000 messages (read, decoded, ready on the UI loop) against the floor, in turn;
// medians, so a busy moment of the machine moves neither.
void BM_OpenMessageBoxOf10000AgainstTheFloor(benchmark::State& state) {
  home();
  prepareChannel("open", 10'000);
  const auto file = BoxEngine::instance().home() / BoxStore::kFileName;
  std::vector<Clock::duration> opening;
  std::vector<Clock::duration> floor;
  for (auto _ : state) {
    state.PauseTiming();
    closeIndividualDatabase();
    await(initializeIndividualDatabase("bench"));
    state.ResumeTiming();
    auto start = Clock::now();
    benchmark::DoNotOptimize(vellix::bench::readBoxRowsIntoAVector(file, {"message-open"}));
    floor.push_back(Clock::now() - start);
    start = Clock::now();
    auto box = await(getMessageBox("open")).box;
    benchmark::DoNotOptimize(box->size());
    opening.push_back(Clock::now() - start);
  }
  const double openMs = vellix::bench::medianMilliseconds(opening);
  const double floorMs = vellix::bench::medianMilliseconds(floor);
  state.counters["open_ms"] = openMs;
  state.counters["floor_ms"] = floorMs;
  state.counters["ratio"] = openMs / floorMs;
}
BENCHMARK(BM_OpenMessageBoxOf10000AgainstTheFloor)->Unit(benchmark::kMillisecond)->Iterations(60);

void BM_HistoryPageOf50From10000(benchmark::State& state) {
  home();
  prepareChannel("history", 10'000);
  for (auto _ : state) {
    auto page = await(MessageBox::get("history", 1'700'000'000'000 + 5'000, 50));
    benchmark::DoNotOptimize(page.size());
  }
}
BENCHMARK(BM_HistoryPageOf50From10000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
