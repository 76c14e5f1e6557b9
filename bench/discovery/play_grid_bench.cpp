// The play grid with 500 games at 1920 x 1080: the grid's first frame (the grid made, laid out and
// painted from games already in hand, without pictures; the page switch and the network are left
// out) and one scrolling frame (a wheel notch, then the frame), each beside the floor of painting an
// empty body of the same size. Process CPU time is reported, as the painter may use helper threads.

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QPixmap>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

#include "bench/support/bench_main.h"
#include "bench/support/side_by_side.h"
#include "dorvel/services/app_services.h"
#include "dorvel/view/main_view/explore_view/explore_view.h"
#include "dorvel/widgets/text_style.h"

namespace {

using dorvel::main_view::ExploreListView;

constexpr QSize kWindow{1920, 1080};
constexpr QSize kGridArea{1920 - 182, 1080 - 99};

// The stores the grid pages from (it never reaches the end here); made once the application object
// exists.
std::optional<dorvel::AppServices> services;

std::vector<Game> fiveHundredGames() {
  std::vector<Game> games;
  for (int i = 0; i < 500; ++i) {
    Game game;
    game.set_id("g-" + std::to_string(i));
    game.set_name("Generated space number " + std::to_string(i));
    game.set_creatorname("Vellix Studio");
    game.set_status("PUBLISHED");
    game.set_playercount(i * 37);
    games.push_back(game);
  }
  return games;
}

// A window of the main window's size holding `body` where the page puts the grid.
std::unique_ptr<QWidget> windowWith(QWidget* body) {
  auto window = std::make_unique<QWidget>();
  window->resize(kWindow);
  body->setParent(window.get());
  body->setGeometry(QRect(QPoint(182, 99), kGridArea));
  window->show();
  return window;
}

double secondsOf(const std::function<void()>& pass) {
  QElapsedTimer timer;
  timer.start();
  pass();
  return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

void BM_PlayGridFirstFrame(benchmark::State& state) {
  const std::vector<Game> games = fiveHundredGames();
  vellix::bench::timeSideBySide(
      state, "grid",
      [&] {
        return secondsOf([&] {
          ExploreListView* grid = dorvel::main_view::makeExploreGrid(services->mainPageStore(), games, false);
          auto window = windowWith(grid);
          benchmark::DoNotOptimize(grid->viewport()->grab());
        });
      },
      [&] {
        return secondsOf([&] {
          auto* body = new QWidget;
          auto window = windowWith(body);
          benchmark::DoNotOptimize(body->grab());
        });
      });
}
BENCHMARK(BM_PlayGridFirstFrame)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_PlayGridScrollFrame(benchmark::State& state) {
  ExploreListView* grid = dorvel::main_view::makeExploreGrid(services->mainPageStore(), fiveHundredGames(), false);
  auto window = windowWith(grid);
  auto* body = new QWidget;
  auto floorWindow = windowWith(body);
  grid->viewport()->grab();
  int step = 0;
  vellix::bench::timeSideBySide(
      state, "grid",
      [&] {
        return secondsOf([&] {
          // Down and back up again, so the position never reaches the end.
          grid->jumpTo(grid->scrollOffset() + ((step++ / 40) % 2 == 0 ? 120 : -120));
          benchmark::DoNotOptimize(grid->viewport()->grab());
        });
      },
      [&] { return secondsOf([&] { benchmark::DoNotOptimize(body->grab()); }); });
  state.counters["painted_rows"] = grid->paintedRows().second - grid->paintedRows().first + 1;
  state.counters["row_widgets"] = static_cast<double>(grid->findChildren<QWidget*>().size());
}
BENCHMARK(BM_PlayGridScrollFrame)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// Scrolling down by one row at a time through a grid never scrolled before, so each frame paints a
// row of cards for the first time (the worst regular scroll frame); a fresh grid replaces one at
// its end, outside the timing.
void BM_PlayGridScrollIntoNewRows(benchmark::State& state) {
  const std::vector<Game> games = fiveHundredGames();
  std::unique_ptr<QWidget> window;
  ExploreListView* grid = nullptr;
  const auto freshGrid = [&] {
    grid = dorvel::main_view::makeExploreGrid(services->mainPageStore(), games, false);
    window = windowWith(grid);
    grid->viewport()->grab();
  };
  freshGrid();
  auto* body = new QWidget;
  auto floorWindow = windowWith(body);
  vellix::bench::timeSideBySide(
      state, "grid",
      [&] {
        if (grid->scrollOffset() >= grid->maxScrollExtent() - 2 * grid->gridLayout().cell.height()) freshGrid();
        const int row = grid->gridLayout().cell.height() + grid->gridLayout().gap;
        return secondsOf([&] {
          grid->jumpTo(grid->scrollOffset() + row);
          benchmark::DoNotOptimize(grid->viewport()->grab());
        });
      },
      [&] { return secondsOf([&] { benchmark::DoNotOptimize(body->grab()); }); });
}
BENCHMARK(BM_PlayGridScrollIntoNewRows)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

const vellix::bench::ApplicationSetUp steps({
    .setUp =
        [] {
          services.emplace();
          dorvel::widgets::registerApplicationFonts();
          return true;
        },
    .tearDown = [] { services.reset(); },
});

}  // namespace
