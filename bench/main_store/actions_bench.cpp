// What a main store action adds to the gateway call it makes: the same accepted DeleteGame call
// made bare through the process-wide client (bounded, as a Wrapper) and through
// MainPageStore::deleteGame (asynchronous action steps, the analytics event, the judging of the
// reply), taken in turn. Reports both medians, the action's p50 overhead in microseconds and the
// ratio of the medians.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bench/support/bench_main.h"
#include "dorvel/global/session/session_scope.h"
#include "dorvel/global/store/global_store.h"
#include "dorvel/utils/analytics.h"
#include "dorvel/utils/configuration.h"
#include "dorvel/utils/paths.h"
#include "dorvel/utils/wrapper.h"
#include "dorvel/view/main_view/mobx/main_page_store.h"
#include "korvan/src/backend_client.h"
#include "korvan/src/gateway.pb.h"
#include "tests/global/murmel/offline_chat.h"
#include "tests/support/test_support.h"
#include "tools/devbackend/gateway_backend.h"

namespace {

using Clock = std::chrono::steady_clock;

std::unique_ptr<vellix::devbackend::GatewayBackend>& backend() {
  static std::unique_ptr<vellix::devbackend::GatewayBackend> server;
  return server;
}

// Runs the UI loop until `task` ends; answers its value and the microseconds it took from `start`.
template <typename T>
std::pair<T, double> runToEnd(QCoro::Task<T> task, Clock::time_point start) {
  std::optional<T> value;
  auto settle = [](QCoro::Task<T> running, std::optional<T>& into) -> QCoro::Task<> {
    into.emplace(co_await std::move(running));
  }(std::move(task), value);
  while (!value) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  return {*value, std::chrono::duration<double, std::micro>(Clock::now() - start).count()};
}

double percentile(std::vector<double>& microseconds, std::size_t perCent) {
  std::sort(microseconds.begin(), microseconds.end());
  return microseconds[microseconds.size() * perCent / 100];
}

void BM_DeleteGameActionAgainstBareGatewayCall(benchmark::State& state) {
  dorvel::GlobalStore global;
  vellix::test::OfflineChat chat;
  const dorvel::SessionScope session(chat);
  dorvel::main_view::MainPageStore store(global, session);
  std::vector<double> bare;
  std::vector<double> action;
  for (auto _ : state) {
    DeleteGameArgs args;
    args.set_id("g-1");
    auto start = Clock::now();
    const auto [reply, bareMicroseconds] = runToEnd(
        korvan::backendClient()->deleteGame(std::move(args)).withTimeout(korvan::gatewayCallBound()).withError(),
        start);
    bare.push_back(bareMicroseconds);
    if (reply.error || !reply.value->succeed()) state.SkipWithError("bare call failed");

    start = Clock::now();
    const auto [deleted, actionMicroseconds] = runToEnd(store.deleteGame("g-1"), start);
    action.push_back(actionMicroseconds);
    if (!deleted) state.SkipWithError("action failed");
  }
  const double bareP50 = percentile(bare, 50);
  const double actionP50 = percentile(action, 50);
  state.counters["bare_p50_us"] = bareP50;
  state.counters["action_p50_us"] = actionP50;
  state.counters["overhead_p50_us"] = actionP50 - bareP50;
  state.counters["p50_ratio"] = actionP50 / bareP50;
}
BENCHMARK(BM_DeleteGameActionAgainstBareGatewayCall)->Iterations(3000);

bool setUp(const std::filesystem::path& home) {
  const auto tls = vellix::devcert::make();
  auto fixture = vellix::devbackend::GatewayBackend::loadFixture(VELLIX_DEVBACKEND_FIXTURE);
  if (!std::holds_alternative<nlohmann::json>(fixture)) return false;
  auto started = vellix::devbackend::GatewayBackend::start({std::get<nlohmann::json>(fixture), tls});
  if (!std::holds_alternative<std::unique_ptr<vellix::devbackend::GatewayBackend>>(started)) return false;
  backend() = std::move(std::get<std::unique_ptr<vellix::devbackend::GatewayBackend>>(started));
  DeleteGameReply accepted;
  accepted.set_succeed(true);
  backend()->scriptReply("DeleteGame", accepted);

  std::filesystem::create_directories(home / "resources" / "assets");
  std::ofstream(home / "resources" / "assets" / "cacert.pem") << tls.caCertificatePem;
  // Both hold for the whole run: the certificates and the analytics sender are loaded once.
  ::setenv("VELLIX_ASSETS_DIR", (home / "resources").c_str(), 1);
  // The events are built and handed to the sender as in the application; they go nowhere.
  ::setenv("VELLIX_ANALYTICS_HOST", "127.0.0.1:1", 1);
  dorvel::GAEvent::initialize(std::nullopt);
  dorvel::Configuration::load("integration", "eu", "127.0.0.1", backend()->gatewayPort(), "127.0.0.1", 1);
  std::optional<dorvel::LoadResult> pem;
  auto loading = [](std::optional<dorvel::LoadResult>& into) -> QCoro::Task<> {
    into = co_await dorvel::loadPem();
  }(pem);
  while (!pem) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  return *pem && korvan::initializeBackendClient();
}

// Log lines go to a throw-away home.
vellix::test::TempHome home;

const vellix::bench::ApplicationSetUp steps({
    .setUp = [] { return dorvel::paths::initialize() && setUp(home.root()); },
    .tearDown = [] { backend().reset(); },
});

}  // namespace
