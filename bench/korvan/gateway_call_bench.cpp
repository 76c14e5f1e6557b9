// What the gateway client adds to a unary call on loopback: the same call through a bare gRPC stub
// and through GatewayClient (metadata, logging interceptor, analytics hand-off, time-out, Wrapper and
// the resume on the UI loop). Both report the median (p50_us) and the 99th percentile of their calls.
#include <benchmark/benchmark.h>
#include <grpcpp/grpcpp.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "dorvel/utils/paths.h"
#include "korvan/src/gateway_client.h"
#include "tools/devbackend/gateway_backend.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Backend {
  Backend() {
    tls = vellix::devcert::make();
    auto fixture = vellix::devbackend::GatewayBackend::loadFixture(VELLIX_DEVBACKEND_FIXTURE);
    auto started = vellix::devbackend::GatewayBackend::start({std::get<nlohmann::json>(fixture), tls});
    server = std::move(std::get<std::unique_ptr<vellix::devbackend::GatewayBackend>>(started));
  }
  vellix::devcert::Bundle tls;
  std::unique_ptr<vellix::devbackend::GatewayBackend> server;
};

Backend& backend() {
  static Backend instance;
  return instance;
}

void reportPercentiles(benchmark::State& state, std::vector<double>& microseconds) {
  std::sort(microseconds.begin(), microseconds.end());
  state.counters["p50_us"] = microseconds[microseconds.size() / 2];
  state.counters["p99_us"] = microseconds[microseconds.size() * 99 / 100];
}

void BM_BareUnaryCall(benchmark::State& state) {
  grpc::SslCredentialsOptions tls;
  tls.pem_root_certs = backend().tls.caCertificatePem;
  auto stub = Gateway::NewStub(grpc::CreateChannel("127.0.0.1:" + std::to_string(backend().server->gatewayPort()),
                                                   grpc::SslCredentials(tls)));
  std::vector<double> samples;
  for (auto _ : state) {
    const auto start = Clock::now();
    grpc::ClientContext context;
    CheckTokenReply reply;
    const grpc::Status status = stub->CheckToken(&context, CheckTokenArgs(), &reply);
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!status.ok()) state.SkipWithError("call failed");
  }
  reportPercentiles(state, samples);
}
BENCHMARK(BM_BareUnaryCall)->Iterations(3000);

void BM_GatewayClientCall(benchmark::State& state) {
  auto build = korvan::GatewayClient::create(
      {"127.0.0.1", backend().server->gatewayPort(), backend().tls.caCertificatePem}, std::string("token"));
  auto client = std::get<std::shared_ptr<const korvan::GatewayClient>>(build);
  std::vector<double> samples;
  for (auto _ : state) {
    const auto start = Clock::now();
    bool done = false;
    bool failed = false;
    auto task = [](std::shared_ptr<const korvan::GatewayClient> c, bool& finished, bool& error) -> QCoro::Task<> {
      auto reply = co_await c->checkToken(CheckTokenArgs()).withTimeout(10s).withError();
      error = reply.error.has_value();
      finished = true;
    }(client, done, failed);
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (failed) state.SkipWithError("call failed");
  }
  reportPercentiles(state, samples);
}
BENCHMARK(BM_GatewayClientCall)->Iterations(3000);

}  // namespace

int main(int argc, char** argv) {
  // The interceptor's log lines go to a throw-away home.
  QTemporaryDir home;
  ::setenv("HOME", home.path().toUtf8().constData(), 1);
  ::setenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8().constData(), 1);
  ::setenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8().constData(), 1);
  ::setenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8().constData(), 1);
  QCoreApplication app(argc, argv);
  if (!dorvel::paths::initialize()) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
