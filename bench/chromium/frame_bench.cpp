// The frame path at 1280 x 800: from the kit's painted frame to the image ready for the view's
// paint, beside its floor, one plain copy of the frame (the one copy the path makes).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "bench/support/side_by_side.h"
#include "chromium/plugin/chromium_texture.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;

double secondsOf(auto&& pass) {
  const auto start = std::chrono::steady_clock::now();
  pass();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_FramePathAgainstOneCopy(benchmark::State& state) {
  std::vector<uint8_t> painted(static_cast<std::size_t>(kWidth) * kHeight * 4, 0x7f);
  std::vector<uint8_t> floorTarget(painted.size());
  chromium::ChromiumTexture texture;
  uint8_t shade = 0;
  vellix::bench::timeSideBySide(
      state, "frame_path",
      [&] {
        painted[0] = ++shade;
        return secondsOf([&] {
          texture.presentToBackBuffer(painted.data(), kWidth, kHeight, kWidth * 4);
          const QImage frame = texture.copyPixelBuffer();
          benchmark::DoNotOptimize(frame.constBits());
        });
      },
      [&] {
        return secondsOf([&] {
          std::memcpy(floorTarget.data(), painted.data(), painted.size());
          benchmark::DoNotOptimize(floorTarget.data());
        });
      });
  state.counters["copies_per_frame"] = 1;
}
BENCHMARK(BM_FramePathAgainstOneCopy)->Unit(benchmark::kMillisecond);

}  // namespace
