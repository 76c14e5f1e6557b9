// My Spaces with 500 spaces, each beside its floor in the same iteration:
// - first frame: the page frame with the 500-card grid built, laid out and painted once, beside the
//   same frame with an empty body (the games are in memory: the network is not part of it);
// - scrolling at 1920 x 1080 once the pictures are in: one wheel step and a repaint of the window,
//   beside a repaint of the frame without the grid;
// - reopening: the pictures of the visible cards from a cold start, then again in a new grid, with
//   the picture requests the server received each time (a reopen should fetch none).

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/support/bench_main.h"
#include "dorvel/cached_image/cached_image.h"
#include "dorvel/persistence/database.h"
#include "dorvel/services/app_services.h"
#include "dorvel/utils/paths.h"
#include "dorvel/view/main_view/my_project_view/project_list_view.h"
#include "dorvel/view/main_view/view/nav_left.h"
#include "dorvel/widgets/title_bars.h"
#include "dorvel/widgets/window_decorations.h"
#include "tests/support/test_servers.h"
#include "tests/support/test_support.h"
#include "tools/devcert/devcert.h"

namespace {

using dorvel::main_view::ProjectListView;
using Clock = std::chrono::steady_clock;

constexpr int kSpaces = 500;
constexpr QSize kSmallestWindow{1160, 760};
constexpr QSize kFullHd{1920, 1080};

struct Backdrop {
  vellix::test::TempHome home;
  vellix::devcert::Bundle tls = vellix::devcert::make();
  vellix::test::RecordingServer pictures{tls, 200};
  vellix::test::ScopedVariable authority{"VELLIX_CA_FILE", pictures.caFile()};
};

std::unique_ptr<Backdrop> backdrop;
// The stores the page reaches; made once the application object exists.
std::optional<dorvel::AppServices> services;

std::string pictureBytes() {
  QImage picture(720, 324, QImage::Format_RGB32);
  QPainter painter(&picture);
  QLinearGradient gradient(0, 0, 720, 324);
  gradient.setColorAt(0, QColor(0x2B, 0x5F, 0x8C));
  gradient.setColorAt(1, QColor(0xE0, 0x9F, 0x3E));
  painter.fillRect(picture.rect(), gradient);
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "PNG");
  return bytes.toStdString();
}

// Each benchmark has pictures of its own, so none starts with another's in the caches.
std::vector<Game> spaces(const std::string& prefix) {
  static const char* statuses[] = {"DRAFT", "PUBLISHED", "DEPRECATED", "REJECTED"};
  std::vector<Game> games;
  for (int i = 0; i < kSpaces; ++i) {
    Game game;
    game.set_id("g-" + std::to_string(i));
    game.set_name("Space number " + std::to_string(i) + " with a name long enough to be cut");
    game.set_status(statuses[i % 4]);
    game.set_emptygame(i % 7 == 0);
    game.add_defaultfeatured()->set_url("https://" + backdrop->pictures.hostAndPort() + "/images/" + prefix + "-" +
                                        std::to_string(i) + ".png");
    games.push_back(std::move(game));
  }
  return games;
}

// The window of a main page: navigation column and the body (the grid, or nothing).
struct PageWindow {
  std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
  ProjectListView* grid = nullptr;

  PageWindow(QSize size, const std::vector<Game>* games) {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addSpacing(67);
    if (games) {
      grid = new ProjectListView(services->globalStore(), services->mainPageStore(), *games, {}, {}, body);
      column->addWidget(grid, 1);
    } else {
      column->addStretch(1);
    }
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new dorvel::widgets::TwoPartTitleBar(
        new dorvel::main_view::NavLeft(dorvel::main_view::Menu::Create, services->pageStores()), body));
    window->resize(size);
    window->show();
  }

  void paint(QImage& target) const { window->render(&target); }
};

double since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Whether every card the last paint drew has its picture (or its failure).
bool visiblePicturesSettled(const PageWindow& page, const std::vector<Game>& games) {
  const auto [first, last] = page.grid->paintedRows();
  if (first < 0) return false;
  const int columns = page.grid->geometry().columns;
  for (int cell = std::max(1, first * columns); cell < std::min<int>((last + 1) * columns, kSpaces + 1); ++cell) {
    const std::string url = dorvel::main_view::projectCardPicture(games[static_cast<std::size_t>(cell - 1)]);
    dorvel::CachedImageSet* images = page.grid->images();
    if (!images->cover(url) && images->state(url) != dorvel::CachedImageSet::State::failed) return false;
  }
  return true;
}

// Paints until the visible pictures arrived; answers the milliseconds it took.
double paintUntilPicturesArrive(const PageWindow& page, const std::vector<Game>& games, QImage& target) {
  const auto start = Clock::now();
  page.paint(target);
  vellix::test::waitUntil([&] {
    page.paint(target);
    return visiblePicturesSettled(page, games);
  });
  return since(start);
}

void BM_FirstFrameOf500Spaces(benchmark::State& state) {
  const std::vector<Game> games = spaces("first-frame");
  QImage target(kSmallestWindow, QImage::Format_ARGB32_Premultiplied);
  double pageMs = 0;
  double floorMs = 0;
  qsizetype gridWidgets = 0;
  int paintedRows = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    PageWindow floor(kSmallestWindow, nullptr);
    floor.paint(target);
    floorMs += since(start);

    start = Clock::now();
    PageWindow page(kSmallestWindow, &games);
    page.paint(target);
    const double elapsed = since(start);
    pageMs += elapsed;
    state.SetIterationTime(elapsed / 1000);
    gridWidgets = page.grid->findChildren<QWidget*>().size();
    paintedRows = page.grid->paintedRows().second - page.grid->paintedRows().first + 1;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["page_ms"] = pageMs / n;
  state.counters["floor_ms"] = floorMs / n;
  state.counters["ratio"] = pageMs / floorMs;
  state.counters["grid_widgets"] = static_cast<double>(gridWidgets);
  state.counters["painted_rows"] = paintedRows;
  state.counters["card_rows"] = (kSpaces + 1 + 3) / 4;
}
BENCHMARK(BM_FirstFrameOf500Spaces)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ScrollFrameOf500SpacesAtFullHd(benchmark::State& state) {
  const std::vector<Game> games = spaces("scroll");
  QImage target(kFullHd, QImage::Format_ARGB32_Premultiplied);
  PageWindow floor(kFullHd, nullptr);
  PageWindow page(kFullHd, &games);
  // One pass through the list first, so the frames measure painting: pictures arrive off the UI
  // loop and are then copied.
  page.grid->scrollToTop();
  while (true) {
    paintUntilPicturesArrive(page, games, target);
    if (page.grid->atEnd()) break;
    page.grid->scrollByDelta(-600);
  }
  page.grid->scrollToTop();
  double frameMs = 0;
  double floorMs = 0;
  double worstMs = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    floor.paint(target);
    floorMs += since(start);

    start = Clock::now();
    if (page.grid->atEnd()) {
      page.grid->scrollToTop();
    } else {
      page.grid->scrollByDelta(-120);
    }
    page.paint(target);
    const double elapsed = since(start);
    frameMs += elapsed;
    worstMs = std::max(worstMs, elapsed);
    state.SetIterationTime(elapsed / 1000);
    QCoreApplication::processEvents();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["frame_ms"] = frameMs / n;
  state.counters["worst_frame_ms"] = worstMs;
  state.counters["floor_ms"] = floorMs / n;
  state.counters["ratio"] = frameMs / floorMs;
}
BENCHMARK(BM_ScrollFrameOf500SpacesAtFullHd)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);

void BM_ReopenFetchesNoPictureAgain(benchmark::State& state) {
  const std::vector<Game> games = spaces("reopen");
  QImage target(kFullHd, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    dorvel::CachedImage::clearMemoryCache();
    const std::size_t before = backdrop->pictures.requests().size();
    double coldMs = 0;
    {
      PageWindow first(kFullHd, &games);
      coldMs = paintUntilPicturesArrive(first, games, target);
    }
    const std::size_t fetchedFirst = backdrop->pictures.requests().size() - before;
    double reopenMs = 0;
    {
      PageWindow again(kFullHd, &games);
      reopenMs = paintUntilPicturesArrive(again, games, target);
    }
    const std::size_t fetchedAgain = backdrop->pictures.requests().size() - before - fetchedFirst;
    // A later run starts with an empty memory cache: the pictures come from the disk cache.
    dorvel::CachedImage::clearMemoryCache();
    double diskMs = 0;
    {
      PageWindow fromDisk(kFullHd, &games);
      diskMs = paintUntilPicturesArrive(fromDisk, games, target);
    }
    const std::size_t fetchedFromDisk = backdrop->pictures.requests().size() - before - fetchedFirst - fetchedAgain;
    state.SetIterationTime(reopenMs / 1000);
    state.counters["cold_ms"] = coldMs;
    state.counters["reopen_ms"] = reopenMs;
    state.counters["disk_reopen_ms"] = diskMs;
    state.counters["ratio"] = reopenMs / coldMs;
    state.counters["fetched_first"] = static_cast<double>(fetchedFirst);
    state.counters["fetched_reopen"] = static_cast<double>(fetchedAgain);
    state.counters["fetched_disk_reopen"] = static_cast<double>(fetchedFromDisk);
  }
}
BENCHMARK(BM_ReopenFetchesNoPictureAgain)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

const vellix::bench::ApplicationSetUp steps({
    .setUp =
        [] {
          services.emplace();
          backdrop = std::make_unique<Backdrop>();
          backdrop->pictures.answerWith(pictureBytes(), "image/png");
          if (!dorvel::paths::initialize() || !vellix::test::await(dorvel::box::initSharedDatabase()).ok) return false;
          dorvel::widgets::registerApplicationFonts();
          return true;
        },
    .tearDown = [] { services.reset(); },
});

}  // namespace
