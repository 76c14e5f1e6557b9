// The chat push path end to end over TLS on loopback: the service pushes a message, the client
// decodes it, acknowledges it and hands it to its handler on the UI loop.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdlib>
#include <memory>
#include <optional>
#include <variant>

#include "bench/support/bench_main.h"
#include "murmel/src/client/murmel_client.h"
#include "tools/devbackend/chat/chat_backend.h"

namespace {

using vellix::devbackend::ChatBackend;

struct Setup {
  std::unique_ptr<ChatBackend> backend;
  std::unique_ptr<murmel::MurmelClient> client;
  std::size_t handled = 0;
};

QCoro::Task<void> capture(QCoro::Task<bool> task, std::optional<bool>* out) { *out = co_await std::move(task); }

void pumpUntil(const std::function<bool()>& done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

Setup& setup() {
  static Setup* s = [] {
    auto* s = new Setup();
    const auto tls = vellix::devcert::make();
    auto started = ChatBackend::start(vellix::devbackend::ChatOptions{
        tls, [](const std::string& token) -> std::optional<std::string> { return token; }});
    s->backend = std::move(std::get<std::unique_ptr<ChatBackend>>(started));
    s->client = std::make_unique<murmel::MurmelClient>();
    s->client->setPushHandlers(
        murmel::PushHandlers{.onMessageCreated = [s](const Murmel::Response&) { ++s->handled; }});
    std::optional<bool> ready;
    capture(s->client->initializeMurmel("bench", "bench",
                                        murmel::ChatEndpoint{"127.0.0.1", s->backend->port(), tls.caCertificatePem}),
            &ready);
    pumpUntil([&] { return ready.has_value(); });
    if (!*ready) std::abort();
    return s;
  }();
  return *s;
}

void BM_ChatPushPath(benchmark::State& state) {
  auto& s = setup();
  const auto batch = static_cast<std::size_t>(state.range(0));
  Murmel::Response push;
  auto* message = push.mutable_messagecreated()->mutable_message();
  message->set_id("message-1");
  message->set_channelid("channel-1");
  message->set_memberid("member-1");
  message->set_nonce("0b7e5a52-3d8f-4a8e-9a55-1f5a8f0e6c1d");
  message->set_content("A message of ordinary length, about as long as people write in a game chat.");
  message->mutable_createdtime()->set_seconds(1700000000);
  std::size_t total = 0;
  for (auto _ : state) {
    const auto target = s.handled + batch;
    for (std::size_t i = 0; i < batch; ++i) s.backend->pushTo("bench", push);
    pumpUntil([&] { return s.handled >= target; });
    total += batch;
  }
  // Every push was also acknowledged to the service.
  const auto expectedAcks = 1 + s.handled;  // the greeting's and one per push
  pumpUntil([&] { return s.backend->acknowledged("bench").size() >= expectedAcks; });
  state.SetItemsProcessed(static_cast<std::int64_t>(total));
}
BENCHMARK(BM_ChatPushPath)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

QTemporaryDir home;

const vellix::bench::ApplicationSetUp steps({
    // The client's log goes here, for the whole process: set before Qt starts.
    .beforeApplication = [] { ::setenv("XDG_DATA_HOME", home.path().toUtf8().constData(), 1); },
});

}  // namespace
