// One observable write and the reaction run it causes.

#include "engine/store/store.h"

#include <benchmark/benchmark.h>

namespace {

void BM_WriteAndReactionRun(benchmark::State& state) {
  engine::store::Observable<int> value{"_Bench.value"};
  // Wide because the running sum 1 + 2 + 3 and so on passes the range of a 32-bit int at the
  // 65,536th write.
  long long seen = 0;
  auto disposer = engine::store::autorun([&] { seen += value.get(); });
  int next = 0;
  for (auto _ : state) {
    // Incrementing first makes each write differ from the one before it.
    value.set(++next);
  }
  benchmark::DoNotOptimize(seen);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteAndReactionRun);

void BM_ActionWithTenWritesAndOneReactionRun(benchmark::State& state) {
  engine::store::Observable<int> value{"_Bench.value"};
  engine::store::ActionController actions{"_Bench"};
  long long seen = 0;
  auto disposer = engine::store::autorun([&] { seen += value.get(); });
  int next = 0;
  for (auto _ : state) {
    actions.run("_Bench.bump", [&] {
      // The first iteration writes 1 to 10, the next 11 to 20; the time per iteration covers all
      // ten writes.
      for (int i = 0; i < 10; ++i) value.set(++next);
    });
  }
  benchmark::DoNotOptimize(seen);
}
BENCHMARK(BM_ActionWithTenWritesAndOneReactionRun);

// The baseline for BM_WriteAndReactionRun: the same write, with no autorun reading the value.
void BM_WriteWithoutObservers(benchmark::State& state) {
  engine::store::Observable<int> value{"_Bench.value"};
  int next = 0;
  for (auto _ : state) value.set(++next);
}
BENCHMARK(BM_WriteWithoutObservers);

}  // namespace
