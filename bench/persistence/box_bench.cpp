// Box database throughput: bulk writes with a flush, opening message boxes of 10,000 and 100,000
// messages against a floor that only reads their rows, and one page of message history.
#include <benchmark/benchmark.h>

#include <QCoro/QCoroTask>
#include <QTemporaryDir>
#include <algorithm>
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
    for (int i = 0; i < state.range(0); ++i)
      box->put("m" + std::to_string(i), MessageBox::fromMessage(message("c", i)));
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

// Opening a message box of 10,000 and of 100,000 messages (read, decoded, ready on the UI loop)
// after unrelated work, beside the floor. Before each side's pass, not timed: a new sign-in (the
// per-user boxes closed and opened again) and another box of 30,000 messages opened, which leaves
// SQLite's page cache full of that box's pages; the floor's connection, kept like the store's,
// reads the same other box first. The sides alternate (ABBA). Reports the medians, the ratio to
// the floor (median and range) for each size, and how much longer the large box takes than the
// small one (`growth`, median of each iteration's ratio, and its range).
constexpr int kOtherMessages = 30'000;

void openAfterOtherWork(std::vector<Clock::duration>& opening, const std::string& channelId) {
  closeIndividualDatabase();
  await(initializeIndividualDatabase("bench"));
  benchmark::DoNotOptimize(await(getMessageBox("other")).box->size());
  // Waited for in an event loop that wakes when the box is handed over, as the application's does
  // (the tests' await polls with a sleep).
  const auto start = Clock::now();
  auto box = QCoro::waitFor(getMessageBox(channelId)).box;
  benchmark::DoNotOptimize(box->size());
  opening.push_back(Clock::now() - start);
}

void floorAfterOtherWork(std::vector<Clock::duration>& floor, vellix::bench::BoxRowsFloor& rows,
                         const std::string& channelId) {
  benchmark::DoNotOptimize(rows.read({"message-other"}));
  const auto start = Clock::now();
  benchmark::DoNotOptimize(rows.read({"message-" + channelId}));
  floor.push_back(Clock::now() - start);
}

double milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

// Median and range of a[i] / b[i], under `name`, `name_min` and `name_max`.
void reportRatios(benchmark::State& state, const std::string& name, const std::vector<Clock::duration>& a,
                  const std::vector<Clock::duration>& b) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) ratios.push_back(milliseconds(a[i]) / milliseconds(b[i]));
  if (ratios.empty()) return;
  std::sort(ratios.begin(), ratios.end());
  state.counters[name] = ratios[ratios.size() / 2];
  state.counters[name + "_min"] = ratios.front();
  state.counters[name + "_max"] = ratios.back();
}

void BM_OpenMessageBoxesAfterOtherWork(benchmark::State& state) {
  home();
  prepareChannel("other", kOtherMessages);
  prepareChannel("open-10000", 10'000);
  prepareChannel("open-100000", 100'000);
  vellix::bench::BoxRowsFloor rows(BoxEngine::instance().home() / BoxStore::kFileName);
  std::vector<Clock::duration> small, large, smallFloor, largeFloor;
  std::size_t iteration = 0;
  for (auto _ : state) {
    for (const bool isLarge : {false, true}) {
      // Each size alternates on its own, and the two sizes start on opposite sides.
      const bool projectFirst = (iteration % 2 == 0) != isLarge;
      auto& opening = isLarge ? large : small;
      auto& floor = isLarge ? largeFloor : smallFloor;
      const std::string channelId = isLarge ? "open-100000" : "open-10000";
      if (projectFirst) {
        openAfterOtherWork(opening, channelId);
        floorAfterOtherWork(floor, rows, channelId);
      } else {
        floorAfterOtherWork(floor, rows, channelId);
        openAfterOtherWork(opening, channelId);
      }
    }
    ++iteration;
  }
  using vellix::bench::medianMilliseconds;
  state.counters["open_10000_ms"] = medianMilliseconds(small);
  state.counters["floor_10000_ms"] = medianMilliseconds(smallFloor);
  state.counters["open_100000_ms"] = medianMilliseconds(large);
  state.counters["floor_100000_ms"] = medianMilliseconds(largeFloor);
  reportRatios(state, "ratio_10000", small, smallFloor);
  reportRatios(state, "ratio_100000", large, largeFloor);
  reportRatios(state, "growth", large, small);
  reportRatios(state, "floor_growth", largeFloor, smallFloor);
}
BENCHMARK(BM_OpenMessageBoxesAfterOtherWork)->Unit(benchmark::kMillisecond)->Iterations(20);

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
