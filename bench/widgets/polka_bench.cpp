// Painting the polka-dot body of a 1920 x 1080 window: the first frame of a size draws the dots,
// later frames of that size copy the cached picture.

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include "dorvel/widgets/window_decorations.h"

namespace {

using namespace dorvel::widgets;

constexpr int kWidth = 1920 - 180;
constexpr int kHeight = 1080;

void BM_PolkaFrameCached(benchmark::State& state) {
  PolkaView view(kWidth, kHeight, {CornerSide::topRight, CornerSide::bottomLeft});
  QImage target(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  {
    QPainter warm(&target);
    view.paintPicture(warm);
  }
  for (auto _ : state) {
    QPainter painter(&target);
    view.paintPicture(painter);
    painter.end();
    benchmark::DoNotOptimize(target.constBits());
  }
}
BENCHMARK(BM_PolkaFrameCached)->Unit(benchmark::kMillisecond);

void BM_PolkaFrameNewSize(benchmark::State& state) {
  QImage target(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  int step = 0;
  for (auto _ : state) {
    // A new size each time, as while the window is being resized.
    PolkaView view(kWidth, kHeight - (step++ % 500), {CornerSide::topRight, CornerSide::bottomLeft});
    QPainter painter(&target);
    view.paintPicture(painter);
    painter.end();
    benchmark::DoNotOptimize(target.constBits());
  }
}
BENCHMARK(BM_PolkaFrameNewSize)->Unit(benchmark::kMillisecond);

void BM_InitDots(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(initDots(kWidth, kHeight));
}
BENCHMARK(BM_InitDots)->Unit(benchmark::kMicrosecond);

}  // namespace
