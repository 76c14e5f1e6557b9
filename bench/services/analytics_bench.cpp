// Cost on the UI loop of building an analytics event and handing it to the sender.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "dorvel/utils/analytics.h"

namespace {

void initializeOnce() {
  static const bool initialized = [] {
    // Nothing listens on port 1: requests fail at once, and the sender's cap drops the excess. The
    // sender reads it once and lives as long as the process.
    ::setenv("VELLIX_ANALYTICS_HOST", "127.0.0.1:1", 1);
    dorvel::GAEvent::initialize(std::string("12345.1700000000"));
    return true;
  }();
  (void)initialized;
}

void BM_CustomEventWithAttributes(benchmark::State& state) {
  initializeOnce();
  for (auto _ : state) {
    dorvel::GAEvent::custom("korvan_grpc_latency", {{"method", "GetUser"}, {"latency", "123"}, {"env", "prod"}}).send();
  }
}
BENCHMARK(BM_CustomEventWithAttributes);

void BM_PageView(benchmark::State& state) {
  initializeOnce();
  for (auto _ : state) dorvel::GAEvent::pageView().send();
}
BENCHMARK(BM_PageView);

}  // namespace
