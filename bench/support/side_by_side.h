#pragma once

// A measure of the project beside its peer in the same run: each iteration times one pass of each
// (each answers its seconds, or a negative number when it failed), the order alternating from one
// iteration to the next (project then peer, peer then project: ABBA), so neither side always runs
// on what the other left warm or busy. Reports each side's median seconds, the median of the
// per-iteration ratios (project / peer) and their range.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace vellix::bench {

// The seconds a pass took since `start`.
inline double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double medianOf(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Alternated pairs of samples: the median ratio and its range, with each side's median.
struct AlternatedPairs {
  std::vector<double> project;
  std::vector<double> peer;

  // Which side runs first in the next pair: the project in pairs 0, 2, 4, …
  bool projectFirst() const { return project.size() % 2 == 0; }
  void add(double projectSample, double peerSample) {
    project.push_back(projectSample);
    peer.push_back(peerSample);
  }
  std::vector<double> ratios() const {
    std::vector<double> out;
    for (std::size_t i = 0; i < project.size(); ++i) out.push_back(peer[i] > 0 ? project[i] / peer[i] : 0);
    return out;
  }
  // `<name>` and `peer_<suffix>` medians, `ratio` (median), `ratio_min` and `ratio_max`, `pairs`.
  void report(benchmark::State& state, const std::string& projectKey, const std::string& peerKey,
              double scale = 1) const {
    if (project.empty()) return;
    const auto all = ratios();
    state.counters[projectKey] = medianOf(project) * scale;
    state.counters[peerKey] = medianOf(peer) * scale;
    state.counters["ratio"] = medianOf(all);
    state.counters["ratio_min"] = *std::min_element(all.begin(), all.end());
    state.counters["ratio_max"] = *std::max_element(all.begin(), all.end());
    state.counters["pairs"] = static_cast<double>(all.size());
  }
};

template <typename Project, typename Peer>
void timeSideBySide(benchmark::State& state, const std::string& projectName, Project project, Peer peer) {
  AlternatedPairs pairs;
  for (auto _ : state) {
    double projectPass = 0, peerPass = 0;
    if (pairs.projectFirst()) {
      projectPass = project();
      peerPass = peer();
    } else {
      peerPass = peer();
      projectPass = project();
    }
    if (projectPass < 0 || peerPass < 0) {
      state.SkipWithError(projectPass < 0 ? (projectName + " failed").c_str() : "the peer failed");
      return;
    }
    pairs.add(projectPass, peerPass);
  }
  pairs.report(state, projectName + "_s", "peer_s");
}

}  // namespace vellix::bench
