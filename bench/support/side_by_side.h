#pragma once

// A measure of the project beside its peer in the same run: each iteration times one pass of each
// (each answers its seconds, or a negative number when it failed), and the benchmark reports both
// means and their ratio.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace vellix::bench {

// The seconds a pass took since `start`.
inline double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

template <typename Project, typename Peer>
void timeSideBySide(benchmark::State& state, const std::string& projectName, Project project, Peer peer) {
  double projectSeconds = 0, peerSeconds = 0;
  for (auto _ : state) {
    const double projectPass = project();
    const double peerPass = peer();
    if (projectPass < 0 || peerPass < 0) {
      state.SkipWithError(projectPass < 0 ? (projectName + " failed").c_str() : "the peer failed");
      return;
    }
    projectSeconds += projectPass;
    peerSeconds += peerPass;
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters[projectName + "_s"] = projectSeconds / iterations;
  state.counters["peer_s"] = peerSeconds / iterations;
  state.counters["ratio"] = projectSeconds / peerSeconds;
}

}  // namespace vellix::bench
