#pragma once

// The median of timed samples, so a busy moment of a shared machine moves no figure.

#include <algorithm>
#include <chrono>
#include <vector>

namespace vellix::bench {

template <typename Duration>
double medianMilliseconds(std::vector<Duration> samples) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  return std::chrono::duration<double, std::milli>(samples[samples.size() / 2]).count();
}

}  // namespace vellix::bench
