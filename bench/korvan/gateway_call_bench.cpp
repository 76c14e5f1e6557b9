// What the gateway client adds to a unary call on loopback: the same call through a bare gRPC stub
// and through GatewayClient (metadata, logging interceptor, analytics hand-off, time-out, Wrapper and
// the resume on the UI loop), taken in turn. Reports both medians and the client's p50 and p99 as
// ratios of the bare call's.
#include <benchmark/benchmark.h>
#include <grpcpp/grpcpp.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>

#include <algorithm>
#include <chrono>

#include "bench/support/bench_main.h"
#include "dorvel/utils/paths.h"
#include "korvan/src/gateway.grpc.pb.h"
#include "korvan/src/gateway_client.h"
#include "tests/support/test_support.h"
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

double percentile(std::vector<double>& microseconds, std::size_t perCent) {
  std::sort(microseconds.begin(), microseconds.end());
  return microseconds[microseconds.size() * perCent / 100];
}

// One bare call, then one call through the client, in turn, so both see the same machine load.
void BM_GatewayCallAgainstBareCall(benchmark::State& state) {
  grpc::SslCredentialsOptions tls;
  tls.pem_root_certs = backend().tls.caCertificatePem;
  auto stub = Gateway::NewStub(
      grpc::CreateChannel("127.0.0.1:" + std::to_string(backend().server->gatewayPort()), grpc::SslCredentials(tls)));
  auto build = korvan::GatewayClient::create(
      {"127.0.0.1", backend().server->gatewayPort(), backend().tls.caCertificatePem}, std::string("token"));
  auto client = std::get<std::shared_ptr<const korvan::GatewayClient>>(build);
  std::vector<double> bare;
  std::vector<double> gateway;
  for (auto _ : state) {
    auto start = Clock::now();
    grpc::ClientContext context;
    CheckTokenReply reply;
    const grpc::Status status = stub->CheckToken(&context, CheckTokenArgs(), &reply);
    bare.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!status.ok()) state.SkipWithError("bare call failed");

    start = Clock::now();
    bool done = false;
    bool failed = false;
    auto task = [](std::shared_ptr<const korvan::GatewayClient> c, bool& finished, bool& error) -> QCoro::Task<> {
      auto answer = co_await c->checkToken(CheckTokenArgs()).withTimeout(10s).withError();
      error = answer.error.has_value();
      finished = true;
    }(client, done, failed);
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    gateway.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (failed) state.SkipWithError("gateway call failed");
  }
  const double bareP50 = percentile(bare, 50);
  const double bareP99 = percentile(bare, 99);
  const double gatewayP50 = percentile(gateway, 50);
  const double gatewayP99 = percentile(gateway, 99);
  state.counters["bare_p50_us"] = bareP50;
  state.counters["gateway_p50_us"] = gatewayP50;
  state.counters["p50_ratio"] = gatewayP50 / bareP50;
  state.counters["p99_ratio"] = gatewayP99 / bareP99;
}
BENCHMARK(BM_GatewayCallAgainstBareCall)->Iterations(3000);

// The interceptor's log lines go to a throw-away home.
vellix::test::TempHome home;

const vellix::bench::ApplicationSetUp setUp([] { return dorvel::paths::initialize(); });

}  // namespace
