// Adding a 4032 x 3024 JPEG screenshot to the Space Info dialog on the offscreen platform, through
// the add tile and the store's uploader to the development backend's file server, beside the same
// upload made bare (the store's uploader without the dialog) in the same iteration:
// - add_s / bare_s and their ratio: from the click on the add tile until the screenshot holds its
//   addresses, against the bare upload;
// - max_ui_stall_ms: the longest stall of the UI loop while the dialog adds it, beside
//   bare_ui_stall_ms (the bare upload) and idle_ui_stall_ms (the loop left alone as long);
//   max_ui_busy_cpu_ms and bare_ui_busy_cpu_ms: the most CPU time one turn of the loop took, which
//   tells the work on the loop from the machine's load;
// - progress_ticks, card_paints and paints_outside_card: while the upload reports progress, the
//   paint events whose region, in window coordinates, reaches outside the uploading card's cell
//   (the card may be painted through its parents, but only inside its own rectangle);
//   outside_widgets names the widgets that did.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "bench/support/bench_main.h"
#include "bench/support/camera_photo.h"
#include "bench/support/side_by_side.h"
#include "bench/support/stall_watch.h"
#include "dorvel/global/store/global_store.h"
#include "dorvel/screenshot/screenshot_upload.h"
#include "dorvel/services/app_services.h"
#include "dorvel/utils/analytics.h"
#include "dorvel/utils/configuration.h"
#include "dorvel/utils/paths.h"
#include "dorvel/view/main_view/space_view/space_info_view.h"
#include "dorvel/view/main_view/space_view/space_screen_shot_card.h"
#include "dorvel/widgets/overlay_host.h"
#include "korvan/src/backend_client.h"
#include "tests/support/paint_recorder.h"
#include "tests/support/test_support.h"
#include "tools/devbackend/gateway_backend.h"

namespace {

using dorvel::main_view::ScreenShotRef;
using dorvel::main_view::ScreenShotServices;
using dorvel::main_view::SpaceInfoView;
using dorvel::screenshot::UploadedPicture;
using dorvel::screenshot::UploadProgress;
using vellix::test::PaintRecorder;
using Clock = std::chrono::steady_clock;
using vellix::bench::secondsSince;

struct Backdrop {
  vellix::test::TempHome home;
  std::unique_ptr<vellix::devbackend::GatewayBackend> backend;
  QString photo;
};
std::optional<Backdrop> backdrop;
// The stores the page reaches; made once the application object exists.
std::optional<dorvel::AppServices> services;

// Runs the UI loop (waiting for events, as the application does) until `done` or `bound` passed.
void runLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  QEventLoop loop;
  QTimer poll;
  poll.setInterval(2);
  const auto deadline = Clock::now() + bound;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (done() || Clock::now() > deadline) loop.quit();
  });
  poll.start();
  if (!done()) loop.exec();
}

// The rectangle of the card whose upload runs, in `window`'s coordinates (empty when none).
QRect uploadingCardRect(QWidget* window) {
  for (auto* card : window->findChildren<dorvel::main_view::SpaceScreenShotCard*>()) {
    if (card->entity()->isUploading) return QRect(card->mapTo(window, QPoint(0, 0)), card->size());
  }
  return {};
}

// Records while the upload reports progress.
struct ProgressWatch {
  std::unique_ptr<PaintRecorder> paints;
  int ticks = 0;
};

QCoro::Task<std::optional<UploadedPicture>> watchedUpload(QString path, std::shared_ptr<UploadProgress> progress,
                                                          std::shared_ptr<ProgressWatch> watch) {
  const auto subscription = progress->listen([watch](double) {
    ++watch->ticks;
    if (watch->paints) watch->paints->setRecording(true);
  });
  auto uploading = dorvel::screenshot::uploadFiles(services->mainPageStore(), std::move(path), std::move(progress));
  std::optional<UploadedPicture> uploaded = co_await std::move(uploading);
  if (watch->paints) watch->paints->setRecording(false);
  co_return uploaded;
}

struct AddResult {
  double seconds = -1;
  double stallMs = 0;
  double busyCpuMs = 0;
  int ticks = 0;
  int cardPaints = 0;
  int outsidePaints = 0;
  std::string outsideWidgets;
};

// One add through the tile of a fresh dialog, until the screenshot holds its addresses and the
// grid that shows it is painted.
AddResult addThroughTheTile() {
  QWidget window;
  new QVBoxLayout(&window);
  window.layout()->setContentsMargins(0, 0, 0, 0);
  window.resize(1160, 760);
  window.show();
  auto watch = std::make_shared<ProgressWatch>();
  watch->paints = std::make_unique<PaintRecorder>(&window, [&window] { return uploadingCardRect(&window); });
  ScreenShotServices services{[watch](QString path, std::shared_ptr<UploadProgress> progress) {
                                return watchedUpload(std::move(path), std::move(progress), watch);
                              },
                              [] { return backdrop->photo; }};
  Game game;
  game.set_id("g-bench");
  game.set_name("Bench Space");
  game.set_maxplayer(8);
  SpaceInfoView* view = dorvel::main_view::showEditSpaceInfoAlert(
      &window, ::services->mainPageStore(), std::make_shared<Game>(game), {}, std::move(services));
  QCoreApplication::processEvents();

  AddResult result;
  {
    vellix::bench::StallWatch stalls;
    const auto start = Clock::now();
    QTest::mouseClick(view->grid()->addTile(), Qt::LeftButton);
    const auto done = [&] {
      return view->screenShots().size() == 1 && !view->screenShots()[0]->isUploading &&
             !view->screenShots()[0]->defaultUrl.empty();
    };
    runLoopUntil(done, std::chrono::seconds(60));
    if (done()) result.seconds = secondsSince(start);
    // The rebuilt grid's first paint belongs to the add.
    const auto settled = Clock::now() + std::chrono::milliseconds(50);
    runLoopUntil([&] { return Clock::now() > settled; }, std::chrono::milliseconds(100));
    result.stallMs = stalls.longestMs();
    result.busyCpuMs = stalls.longestBusyCpuMs();
  }
  result.ticks = watch->ticks;
  result.cardPaints = watch->paints->inside();
  result.outsidePaints = watch->paints->outside();
  result.outsideWidgets = watch->paints->outsideWidgets();
  // The recorder goes with the window, even if the upload outlived the bound.
  watch->paints.reset();
  return result;
}

struct BareResult {
  double seconds = -1;
  double stallMs = 0;
  double busyCpuMs = 0;
};

BareResult bareUpload() {
  BareResult result;
  vellix::bench::StallWatch watch;
  auto progress = std::make_shared<UploadProgress>("benchUploadProgress");
  const auto start = Clock::now();
  const auto uploaded =
      vellix::test::await(dorvel::screenshot::uploadFiles(services->mainPageStore(), backdrop->photo, progress));
  if (uploaded) result.seconds = secondsSince(start);
  result.stallMs = watch.longestMs();
  result.busyCpuMs = watch.longestBusyCpuMs();
  return result;
}

void BM_AddCameraPhotoThroughTheGrid(benchmark::State& state) {
  double addSeconds = 0, bareSeconds = 0, addStall = 0, bareStall = 0, idleStall = 0, addBusy = 0, bareBusy = 0;
  int ticks = 0, cardPaints = 0, outsidePaints = 0;
  std::set<std::string> outsideWidgets;
  for (auto _ : state) {
    const AddResult added = addThroughTheTile();
    const BareResult bare = bareUpload();
    if (added.seconds < 0 || bare.seconds < 0) {
      state.SkipWithError(added.seconds < 0 ? "the add through the grid failed" : "the bare upload failed");
      return;
    }
    addSeconds += added.seconds;
    bareSeconds += bare.seconds;
    addStall = std::max(addStall, added.stallMs);
    bareStall = std::max(bareStall, bare.stallMs);
    addBusy = std::max(addBusy, added.busyCpuMs);
    bareBusy = std::max(bareBusy, bare.busyCpuMs);
    idleStall = std::max(idleStall,
                         vellix::bench::idleStallMs(std::chrono::milliseconds(static_cast<int>(added.seconds * 1000))));
    ticks += added.ticks;
    cardPaints += added.cardPaints;
    outsidePaints += added.outsidePaints;
    if (!added.outsideWidgets.empty()) outsideWidgets.insert(added.outsideWidgets);
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["add_s"] = addSeconds / iterations;
  state.counters["bare_s"] = bareSeconds / iterations;
  state.counters["ratio"] = addSeconds / bareSeconds;
  state.counters["max_ui_stall_ms"] = addStall;
  state.counters["bare_ui_stall_ms"] = bareStall;
  state.counters["idle_ui_stall_ms"] = idleStall;
  state.counters["max_ui_busy_cpu_ms"] = addBusy;
  state.counters["bare_ui_busy_cpu_ms"] = bareBusy;
  state.counters["progress_ticks"] = ticks;
  state.counters["card_paints"] = cardPaints;
  state.counters["paints_outside_card"] = outsidePaints;
  std::string names;
  for (const std::string& name : outsideWidgets) names += (names.empty() ? "" : ",") + name;
  state.SetLabel(names.empty() ? "every progress paint inside the card" : "outside the card: " + names);
}
BENCHMARK(BM_AddCameraPhotoThroughTheGrid)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// The backend, the application pointed at it with Ann signed in, and the photo.
bool setUp() {
  const std::filesystem::path home = backdrop->home.root();
  const auto tls = vellix::devcert::make();
  auto fixture = vellix::devbackend::GatewayBackend::loadFixture(VELLIX_DEVBACKEND_FIXTURE);
  if (!std::holds_alternative<nlohmann::json>(fixture)) return false;
  auto started = vellix::devbackend::GatewayBackend::start({std::get<nlohmann::json>(fixture), tls});
  if (!std::holds_alternative<std::unique_ptr<vellix::devbackend::GatewayBackend>>(started)) return false;
  backdrop->backend = std::move(std::get<std::unique_ptr<vellix::devbackend::GatewayBackend>>(started));

  std::filesystem::create_directories(home / "resources" / "assets");
  std::ofstream(home / "resources" / "assets" / "cacert.pem") << tls.caCertificatePem;
  std::ofstream(home / "ca.pem") << tls.caCertificatePem;
  ::setenv("VELLIX_ASSETS_DIR", (home / "resources").c_str(), 1);
  ::setenv("VELLIX_CA_FILE", (home / "ca.pem").c_str(), 1);
  // The events are built and handed to the sender as in the application; they go nowhere.
  ::setenv("VELLIX_ANALYTICS_HOST", "127.0.0.1:1", 1);
  dorvel::GAEvent::initialize(std::nullopt);
  dorvel::Configuration::load("development", "eu", "127.0.0.1", backdrop->backend->gatewayPort(), "127.0.0.1", 1);
  if (!vellix::test::await(dorvel::loadPem()) || !korvan::initializeBackendClient()) return false;
  korvan::ProcessGateway account;
  SignInArgs credentials;
  credentials.set_email("ann@example.test");
  credentials.set_password("vellix-dev-ann");
  const auto signedIn = vellix::test::await(account.signIn(credentials));
  if (signedIn.error || !korvan::initializeBackendClient(signedIn.value->accesstoken())) return false;
  services->globalStore().setAccessToken(signedIn.value->accesstoken());

  backdrop->photo = QString::fromStdString((backdrop->home.root() / "photo.jpg").string());
  return vellix::bench::writeCameraPhoto(backdrop->photo);
}

const vellix::bench::ApplicationSetUp steps({
    .beforeApplication = [] { backdrop.emplace(); },
    .setUp =
        [] {
          services.emplace();
          if (dorvel::paths::initialize() && setUp()) return true;
          std::fprintf(stderr, "the backend or the sign-in did not start\n");
          return false;
        },
    .tearDown =
        [] {
          backdrop->backend.reset();
          services.reset();
        },
});

}  // namespace
