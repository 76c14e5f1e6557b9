// The program as a person meets it: on a real X server (a private Xvfb that this bench starts),
// timed from outside the process, from the exec to its first window mapped on the display (an X
// watcher on the root window, the window told apart by its _NET_WM_PID).
//  - BM_ExecToFirstWindowMapped: `Vellix`, offline (its gateway refuses), against the bare frameless
//    Qt window program (vellix_bare_window) that opens the outside libraries the program's steps
//    before its window need. Runs alternate ABBA (pair i starts the program first when i is even,
//    the floor first when odd); the counters are the medians of each side, the median of the pairs'
//    ratios and their range. The resident memory of both is read one second after the window is
//    mapped, at the first screen.
//  - BM_ResidentMemoryOnDisplay: the program signed in (a remembered session restored, the chat
//    stream greeted) and idle, then with the tutorial open (the browser engine's processes added
//    apart). It needs a Secret Service: run under tools/with-keyring.sh.
// No session bus is given for the first case, as on a desktop session without one. VELLIX_BENCH_PAIRS
// sets the number of pairs (default 15); VELLIX_BENCH_PROGRAM times another build of the program (a
// before and after). The machine's load before and after is in the counters.

#include "bench/support/dev_backend.h"
#include "bench/support/resident_memory.h"
#include "korvan/src/backend_client.h"
#include "korvan/src/gateway.pb.h"
#include "tests/app/app_process.h"
#include "tests/support/test_servers.h"
#include "tests/support/test_support.h"
#include "tests/support/x_display.h"
#include "tools/devbackend/chat/chat_backend.h"
#include "tools/devbackend/gateway_backend.h"

#include <benchmark/benchmark.h>

#include <QPoint>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double loadAverage() {
  std::ifstream in("/proc/loadavg");
  double one = 0;
  in >> one;
  return one;
}

int threadCount(pid_t process) {
  std::ifstream status("/proc/" + std::to_string(process) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  }
  return 0;
}

// A program started with posix_spawn (so the clock covers its exec and nothing of ours), ended and
// waited for when this goes.
class Spawned {
 public:
  Spawned(const std::string& program, const std::vector<std::string>& arguments,
          const QProcessEnvironment& environment) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> envp;
    for (const QString& entry : environment.toStringList()) envp.push_back(entry.toStdString());
    std::vector<char*> args, vars;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& v : envp) vars.push_back(v.data());
    vars.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    started = Clock::now();
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, args.data(), vars.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Spawned() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 500; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(10ms);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  Clock::time_point started;

 private:
  pid_t pid_ = -1;
};

struct Run {
  double milliseconds = -1;
  double residentMebibytes = 0;
  int threads = 0;
};

// One start: exec to the first window mapped, then the resident memory a second later.
Run startOnce(vellix::test::MapWatcher& watcher, const std::string& program, const std::vector<std::string>& arguments,
              const QProcessEnvironment& environment) {
  Spawned spawned(program, arguments, environment);
  if (spawned.pid() <= 0) return {};
  const auto mapped = watcher.waitForMapped(spawned.pid(), 30s);
  if (!mapped) return {};
  Run run;
  run.milliseconds = std::chrono::duration<double, std::milli>(*mapped - spawned.started).count();
  std::this_thread::sleep_for(1s);
  run.residentMebibytes = vellix::bench::residentMebibytes("VmRSS", spawned.pid());
  run.threads = threadCount(spawned.pid());
  return run;
}

// The program timed: the build's own, or another build of it for a comparison (VELLIX_BENCH_PROGRAM).
std::string programPath() {
  const char* other = std::getenv("VELLIX_BENCH_PROGRAM");
  return other != nullptr && other[0] != '\0' ? other : vellix::test::vellixProgram().string();
}

int pairs() {
  const char* value = std::getenv("VELLIX_BENCH_PAIRS");
  const int count = value != nullptr ? std::atoi(value) : 0;
  return count > 0 ? count : 15;
}

// The program's environment on the display, without a session bus.
QProcessEnvironment onDisplay(QProcessEnvironment environment, const std::string& display) {
  environment.insert("QT_QPA_PLATFORM", "xcb");
  environment.insert("DISPLAY", QString::fromStdString(display));
  environment.remove("WAYLAND_DISPLAY");
  return environment;
}

void BM_ExecToFirstWindowMapped(benchmark::State& state) {
  vellix::test::XvfbDisplay display;
  vellix::test::MapWatcher watcher(display.name());
  if (display.name().empty() || !watcher.connected()) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  vellix::test::AppProcess app;
  app.prepare(vellix::test::AppInstall{"development", vellix::test::refusedPort(), 1,
                                       vellix::devcert::make().caCertificatePem});
  QProcessEnvironment environment = onDisplay(app.environment(), display.name());
  environment.remove("DBUS_SESSION_BUS_ADDRESS");
  QTemporaryDir folder;
  const std::string marker = (fs::path(folder.path().toStdString()) / "shown").string();
  std::vector<std::string> floorArguments = {marker};
  for (const QString& library : QString(VELLIX_START_UP_LIBRARIES).split(':')) {
    floorArguments.push_back(library.toStdString());
  }
  const std::string program = programPath();

  const double loadBefore = loadAverage();
  std::vector<double> programMs, floorMs, ratios, programMiB, floorMiB, programThreads;
  for (auto _ : state) {
    for (int pair = 0; pair < pairs(); ++pair) {
      Run ours, floor;
      if (pair % 2 == 0) {
        ours = startOnce(watcher, program, {}, environment);
        floor = startOnce(watcher, VELLIX_BARE_WINDOW, floorArguments, environment);
      } else {
        floor = startOnce(watcher, VELLIX_BARE_WINDOW, floorArguments, environment);
        ours = startOnce(watcher, program, {}, environment);
      }
      if (ours.milliseconds < 0 || floor.milliseconds < 0) {
        state.SkipWithError(ours.milliseconds < 0 ? "the program's window was not mapped"
                                                  : "the floor's window was not mapped");
        return;
      }
      programMs.push_back(ours.milliseconds);
      floorMs.push_back(floor.milliseconds);
      ratios.push_back(ours.milliseconds / floor.milliseconds);
      programMiB.push_back(ours.residentMebibytes);
      floorMiB.push_back(floor.residentMebibytes);
      programThreads.push_back(ours.threads);
    }
  }
  state.counters["vellix_ms"] = median(programMs);
  state.counters["floor_ms"] = median(floorMs);
  state.counters["ratio"] = median(ratios);
  state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
  state.counters["pairs"] = static_cast<double>(ratios.size());
  state.counters["vellix_first_screen_mib"] = median(programMiB);
  state.counters["floor_mib"] = median(floorMiB);
  state.counters["vellix_threads"] = median(programThreads);
  state.counters["load_before"] = loadBefore;
  state.counters["load_after"] = loadAverage();
}
BENCHMARK(BM_ExecToFirstWindowMapped)->Iterations(1)->Unit(benchmark::kMillisecond);

// The processes whose parent is `parent`, each with its descendants.
std::vector<pid_t> descendants(pid_t parent) {
  std::vector<pid_t> found;
  std::vector<pid_t> frontier = {parent};
  while (!frontier.empty()) {
    const pid_t current = frontier.back();
    frontier.pop_back();
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      std::getline(stat, line);
      const std::size_t close = line.rfind(')');
      if (close == std::string::npos) continue;
      char state = 0;
      int ppid = 0;
      if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == current) {
        found.push_back(std::stoi(name));
        frontier.push_back(std::stoi(name));
      }
    }
  }
  return found;
}

// The navigation's tutorial item, from the main window's top left.
constexpr QPoint kTutorialItem(100, 402);

using Backend = vellix::bench::DevBackend;

void BM_ResidentMemoryOnDisplay(benchmark::State& state) {
  vellix::test::XvfbDisplay display;
  vellix::test::MapWatcher watcher(display.name());
  if (display.name().empty() || !watcher.connected()) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  Backend backend;
  GetDesktopVersionReply nothingToInstall;
  for (auto* info :
       {nothingToInstall.mutable_updaterbitsversioninfo(), nothingToInstall.mutable_studiobitsversioninfo(),
        nothingToInstall.mutable_desktopbitsversioninfo(), nothingToInstall.mutable_launcherbitsversioninfo()}) {
    info->set_exist(false);
  }
  backend.gateway->scriptReply("GetDesktopVersion", nothingToInstall);
  vellix::test::AppProcess app;
  app.prepare(vellix::test::AppInstall{"development", backend.gateway->gatewayPort(), backend.chat->port(),
                                       backend.tls.caCertificatePem});
  const fs::path trust = app.root() / "trust.pem";
  vellix::test::writeFile(trust, backend.tls.caCertificatePem);
  QProcessEnvironment environment = onDisplay(app.environment(), display.name());
  // The tutorial and docs sites of the backend's file server.
  environment.insert("VELLIX_WEBSITE_DOMAIN", QString("localhost:%1").arg(backend.gateway->filesPort()));
  environment.insert("VELLIX_TUTORIAL_HOST_LABEL", "tutorial");
  environment.insert("VELLIX_DOCS_HOST_LABEL", "docs");
  environment.insert("VELLIX_CA_FILE", QString::fromStdString(trust.string()));

  // The sign-in's token, remembered for the program.
  const auto anonymous = std::get<std::shared_ptr<const korvan::GatewayClient>>(korvan::GatewayClient::create(
      {"127.0.0.1", backend.gateway->gatewayPort(), backend.tls.caCertificatePem}, std::nullopt));
  SignInArgs signIn;
  signIn.set_email("ann@example.test");
  signIn.set_password("vellix-dev-ann");
  const auto signedIn = vellix::test::await(anonymous->signIn(std::move(signIn)).withTimeout(10s).withError());
  if (signedIn.error || !app.rememberSession("u-ann", signedIn.value->accesstoken())) {
    state.SkipWithError("no remembered session: run under tools/with-keyring.sh");
    return;
  }
  double idle = 0, idleThreads = 0, tutorial = 0, engine = 0;
  for (auto _ : state) {
    const std::size_t streamsBefore = backend.chat->openStreams("u-ann");
    Spawned program(programPath(), {}, environment);
    if (!watcher.waitForMapped(program.pid(), 30s) ||
        !vellix::test::waitUntil([&] { return backend.chat->openStreams("u-ann") > streamsBefore; }, 20s)) {
      state.SkipWithError("the program did not restore the session and open its chat stream");
      return;
    }
    vellix::test::pumpFor(2s);
    idle = vellix::bench::residentMebibytes("VmRSS", program.pid());
    idleThreads = threadCount(program.pid());
    QProcess click;
    click.setProcessEnvironment(environment);
    click.start("xdotool",
                {"search", "--onlyvisible", "--pid", QString::number(program.pid()), ".", "mousemove", "--window", "%1",
                 QString::number(kTutorialItem.x()), QString::number(kTutorialItem.y()), "click", "1"});
    click.waitForFinished(5000);
    if (!vellix::test::waitUntil([&] { return !descendants(program.pid()).empty(); }, 20s)) {
      state.SkipWithError("the tutorial did not start the browser engine");
      return;
    }
    // The page loaded and shown (it shows at the latest 10 s after loading).
    vellix::test::pumpFor(10s);
    tutorial = vellix::bench::residentMebibytes("VmRSS", program.pid());
    engine = 0;
    for (const pid_t child : descendants(program.pid())) engine += vellix::bench::residentMebibytes("VmRSS", child);
  }
  state.counters["signed_in_idle_mib"] = idle;
  state.counters["signed_in_idle_threads"] = idleThreads;
  state.counters["tutorial_open_mib"] = tutorial;
  state.counters["tutorial_engine_processes_mib"] = engine;
}
BENCHMARK(BM_ResidentMemoryOnDisplay)->Iterations(1)->Unit(benchmark::kMillisecond);

// This process's own folders are throw-away.
vellix::test::TempHome home;

}  // namespace
