// The running application, each measure beside its floor in the same run, on the offscreen
// platform (no display; app_display_bench measures the start on a real X server):
//  - start to window shown, offline (no backend): the program `Vellix` against a bare frameless Qt
//    Widgets window program built alongside (vellix_bare_window); both write a line just before
//    they show their window, and the time is taken from the process start to that line. A second
//    case gives the bare window the outside libraries the program's steps before its window need;
//  - sign-in on loopback, from the press on "Log In" to the main view's first paint, against the
//    two gateway calls the sign-in makes (SignIn, then GetUser on a client carrying the token) alone;
//  - resident memory of the program signed in (a remembered session restored, the chat stream
//    greeted) and idle, without the browser, against the bare window program's.
// The last one needs a Secret Service: run the program under tools/with-keyring.sh.

#include "bench/support/bench_main.h"
#include "bench/support/dev_backend.h"
#include "bench/support/resident_memory.h"
#include "bench/support/side_by_side.h"
#include "dorvel/global/store/global_store.h"
#include "dorvel/main/start_up.h"
#include "dorvel/services/app_services.h"
#include "dorvel/utils/configuration.h"
#include "dorvel/utils/paths.h"
#include "dorvel/view/account_view/login_view.h"
#include "korvan/src/backend_client.h"
#include "korvan/src/gateway.pb.h"
#include "tests/app/app_process.h"
#include "tests/support/test_servers.h"
#include "tests/support/test_support.h"
#include "tools/devbackend/chat/chat_backend.h"
#include "tools/devbackend/gateway_backend.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

using Backend = vellix::bench::DevBackend;

Backend& backend() {
  static auto* instance = new Backend;  // runs until the process ends
  return *instance;
}

bool fileHolds(const fs::path& file, const std::string& line) {
  std::error_code error;
  if (!fs::exists(file, error)) return false;
  return vellix::test::readFile(file).find(line) != std::string::npos;
}

// A started program, ended (and waited for) when this goes.
class Started {
 public:
  Started(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment) {
    process_.setProcessEnvironment(environment);
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.setStandardErrorFile(QProcess::nullDevice());
    process_.start(program, arguments);
  }
  ~Started() {
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
      process_.kill();
      process_.waitForFinished(2000);
    }
  }
  qint64 id() const { return process_.processId(); }

 private:
  QProcess process_;
};

// Starts the program and answers the seconds until `marker` holds `line` (-1: not within 20 s).
double secondsUntilShown(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
                         const fs::path& marker, const std::string& line) {
  fs::remove(marker);
  const Clock::time_point start = Clock::now();
  Started started(program, arguments, environment);
  while (Clock::now() - start < 20s) {
    if (fileHolds(marker, line)) return std::chrono::duration<double>(Clock::now() - start).count();
    std::this_thread::sleep_for(250us);
  }
  return -1;
}

constexpr char kShownLine[] = "Vellix window initialize succeed, ready to present.";

// Against the bare window alone (`ratio`), or (`BM_StartToWindowShownOfflineWithLibraries`) against
// the bare window that first opens the outside libraries the start-up's steps before the window
// need: how much of the start-up is the loading of those libraries, and how much is the program's.
void startToWindowShownOffline(benchmark::State& state, const QStringList& floorLibraries) {
  vellix::test::AppProcess app;
  app.prepare(vellix::test::AppInstall{"development", vellix::test::refusedPort(), 1,
                                       vellix::devcert::make().caCertificatePem});
  QTemporaryDir folder;
  const fs::path marker = fs::path(folder.path().toStdString()) / "shown";
  const QString program = QString::fromStdString(vellix::test::vellixProgram().string());
  const QStringList floorArguments = QStringList{QString::fromStdString(marker.string())} + floorLibraries;
  vellix::bench::timeSideBySide(
      state, "vellix", [&] { return secondsUntilShown(program, {}, app.environment(), app.logFile(), kShownLine); },
      [&] { return secondsUntilShown(VELLIX_BARE_WINDOW, floorArguments, app.environment(), marker, "shown"); });
}

void BM_StartToWindowShownOffline(benchmark::State& state) { startToWindowShownOffline(state, {}); }
BENCHMARK(BM_StartToWindowShownOffline)->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_StartToWindowShownOfflineWithLibraries(benchmark::State& state) {
  startToWindowShownOffline(state, QString(VELLIX_START_UP_LIBRARIES).split(':'));
}
BENCHMARK(BM_StartToWindowShownOfflineWithLibraries)->Iterations(10)->Unit(benchmark::kMillisecond);

// Notes when a widget of the main view is first painted after being armed.
class MainViewPaint : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (armed && !painted && event->type() == QEvent::Paint) {
      for (auto* widget = qobject_cast<QWidget*>(watched); widget != nullptr; widget = widget->parentWidget()) {
        if (widget->objectName() == "MainView") {
          painted = Clock::now();
          break;
        }
      }
    }
    return false;
  }
  bool armed = false;
  std::optional<Clock::time_point> painted;
};

// The application configured for the backend in this process, its window showing the login screen.
struct SignedOutApplication {
  SignedOutApplication() : assets("VELLIX_ASSETS_DIR", (fs::path(folder.path().toStdString()) / "resources").string()) {
    const fs::path resources = fs::path(folder.path().toStdString()) / "resources";
    fs::create_directories(resources / "assets");
    vellix::test::writeFile(resources / "assets" / "cacert.pem", backend().tls.caCertificatePem);
    dorvel::Configuration::load("development", "eu", "127.0.0.1", backend().gateway->gatewayPort(), "127.0.0.1",
                                backend().chat->port());
    loaded = vellix::test::await(dorvel::loadPem()) && korvan::initializeBackendClient();
    // The loading screen's version query is held, so the window stays where the bench puts it.
    backend().gateway->script("GetDesktopVersion", vellix::devbackend::Script{std::nullopt, std::nullopt, {}, true});
    window = std::make_unique<dorvel::MainWindow>(services.globalStore(), services.accountStore(),
                                                  dorvel::applicationPages(context, services));
    window->show();
    qApp->installEventFilter(&paint);
  }
  // Back to signed out without the Secret Service (nothing was remembered).
  void signOut() {
    services.userSession().scope().close();
    services.globalStore().setAccessToken(std::nullopt);
    services.globalStore().setCurrentUser(User{});
    korvan::initializeBackendClient();
  }

  // First: it outlives the window.
  dorvel::AppServices services;
  QTemporaryDir folder;
  vellix::test::ScopedVariable assets;
  bool loaded = false;
  // No plugin channels: the bench never opens the tutorial, which needs them.
  engine::EngineContext context;
  std::unique_ptr<dorvel::MainWindow> window;
  MainViewPaint paint;
};

// Presses "Log In" on a fresh login screen; answers the seconds until the main view's first paint.
double signInThroughTheScreen(SignedOutApplication& application) {
  application.services.globalStore().switchTo(dorvel::Current::account);
  dorvel::account::LoginView* login = nullptr;
  if (!vellix::test::waitUntil([&] {
        // By name: the screen declares no meta-object of its own for findChild to match on.
        login = dynamic_cast<dorvel::account::LoginView*>(application.window->findChild<QWidget*>("LoginView"));
        return login != nullptr && login->isVisible();
      })) {
    return -1;
  }
  login->emailController()->setText("ann@example.test");
  login->passwordController()->setText("vellix-dev-ann");
  auto* button = login->findChild<dorvel::account::SubmitButton*>("loginButton");
  application.paint.painted.reset();
  application.paint.armed = true;
  const Clock::time_point pressed = Clock::now();
  QTest::mousePress(button, Qt::LeftButton);
  const bool painted = vellix::test::waitUntil([&] { return application.paint.painted.has_value(); }, 10s);
  application.paint.armed = false;
  const double seconds = painted ? std::chrono::duration<double>(*application.paint.painted - pressed).count() : -1;
  application.signOut();
  return seconds;
}

korvan::ConnectionSettings backendConnection() {
  return {"127.0.0.1", backend().gateway->gatewayPort(), backend().tls.caCertificatePem};
}

// The sign-in's gateway calls alone: SignIn, then GetUser on a client built with the token.
double signInCallsAlone(std::string* tokenOut = nullptr) {
  const auto anonymous = std::get<std::shared_ptr<const korvan::GatewayClient>>(
      korvan::GatewayClient::create(backendConnection(), std::nullopt));
  const Clock::time_point start = Clock::now();
  SignInArgs signInArgs;
  signInArgs.set_email("ann@example.test");
  signInArgs.set_password("vellix-dev-ann");
  const auto signedIn = vellix::test::await(anonymous->signIn(std::move(signInArgs)).withTimeout(10s).withError());
  if (signedIn.error) return -1;
  auto build = korvan::GatewayClient::create(backendConnection(), signedIn.value->accesstoken());
  const auto client = std::get<std::shared_ptr<const korvan::GatewayClient>>(build);
  GetUserArgs userArgs;
  userArgs.set_userid(signedIn.value->userid());
  const auto fetched = vellix::test::await(client->getUser(std::move(userArgs)).withTimeout(10s).withError());
  if (fetched.error) return -1;
  if (tokenOut != nullptr) *tokenOut = signedIn.value->accesstoken();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_SignInPressToMainViewPainted(benchmark::State& state) {
  static auto* application = new SignedOutApplication;  // one window for the run
  if (!application->loaded) {
    state.SkipWithError("the application could not be configured for the backend");
    return;
  }
  vellix::bench::timeSideBySide(
      state, "sign_in", [] { return signInThroughTheScreen(*application); }, [] { return signInCallsAlone(); });
}
BENCHMARK(BM_SignInPressToMainViewPainted)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_ResidentMemorySignedInIdle(benchmark::State& state) {
  GetDesktopVersionReply nothingToInstall;
  for (auto* info :
       {nothingToInstall.mutable_updaterbitsversioninfo(), nothingToInstall.mutable_studiobitsversioninfo(),
        nothingToInstall.mutable_desktopbitsversioninfo(), nothingToInstall.mutable_launcherbitsversioninfo()}) {
    info->set_exist(false);
  }
  backend().gateway->scriptReply("GetDesktopVersion", nothingToInstall);
  double programMebibytes = 0;
  double peerMebibytes = 0;
  for (auto _ : state) {
    vellix::test::AppProcess app;
    app.prepare(vellix::test::AppInstall{"development", backend().gateway->gatewayPort(), backend().chat->port(),
                                         backend().tls.caCertificatePem});
    std::string token;
    if (signInCallsAlone(&token) < 0 || !app.rememberSession("u-ann", token)) {
      state.SkipWithError("no remembered session: run under tools/with-keyring.sh");
      return;
    }
    const std::size_t streamsBefore = backend().chat->openStreams("u-ann");
    {
      Started program(QString::fromStdString(vellix::test::vellixProgram().string()), {}, app.environment());
      if (!vellix::test::waitUntil([&] { return backend().chat->openStreams("u-ann") > streamsBefore; }, 20s)) {
        state.SkipWithError("the program did not restore the session and open its chat stream");
        return;
      }
      vellix::test::pumpFor(2s);
      programMebibytes = vellix::bench::residentMebibytes("VmRSS", static_cast<pid_t>(program.id()));
    }
    QTemporaryDir folder;
    const QString marker = folder.path() + "/shown";
    Started peer(VELLIX_BARE_WINDOW, {marker}, app.environment());
    vellix::test::waitUntil([&] { return fileHolds(marker.toStdString(), "shown"); });
    vellix::test::pumpFor(2s);
    peerMebibytes = vellix::bench::residentMebibytes("VmRSS", static_cast<pid_t>(peer.id()));
  }
  state.counters["vellix_rss_mib"] = programMebibytes;
  state.counters["peer_rss_mib"] = peerMebibytes;
  state.counters["ratio"] = peerMebibytes > 0 ? programMebibytes / peerMebibytes : 0;
}
BENCHMARK(BM_ResidentMemorySignedInIdle)->Iterations(1)->Unit(benchmark::kMillisecond);

// This process's own folders (the in-process sign-in logs and keeps preferences) are throw-away.
vellix::test::TempHome home;

const vellix::bench::ApplicationSetUp setUp([] { return dorvel::paths::initialize(); });

}  // namespace
