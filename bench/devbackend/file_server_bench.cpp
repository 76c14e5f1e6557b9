// The development backend's HTTPS file server over one reused connection, beside a plain loopback
// server (the same TLS certificate, TCP_NODELAY, keep-alive without a request limit): 2,000 release
// files of 16 KiB fetched, and 2,000 uploads of 16 KiB sent (refused for their signature by both,
// after the body was read, so both measure the connection and not the store). Each benchmark
// times both servers in every iteration, in alternating order, and reports the medians backend_s
// and peer_s, and the median ratio with its range.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <thread>

#include "bench/support/side_by_side.h"
#include "tools/devbackend/gateway_backend.h"

namespace {

constexpr int kFiles = 2000;
constexpr std::size_t kFileSize = 16 << 10;
// Goes into both the fixture and the download URLs, which have to agree: file 7 is fetched as
// /releases/desktop/9.9.9/f7.
const std::string kVersion = "9.9.9";

std::string fileName(int index) { return "f" + std::to_string(index); }

// Both servers use the one certificate bundle and the one body of 16 KiB, so neither has different
// bytes to send. The folder has to live as long as the servers: each timed run hands libcurl the
// path of ca.pem in it.
struct Servers {
  Servers() : content(kFileSize, 'v') {
    tls = vellix::devcert::make();
    const std::string folder = dir.path().toStdString();
    std::ofstream(folder + "/ca.pem") << tls.caCertificatePem;
    std::ofstream(folder + "/server.pem") << tls.serverCertificatePem;
    std::ofstream(folder + "/server.key") << tls.serverKeyPem;

    auto fixture = std::get<nlohmann::json>(vellix::devbackend::GatewayBackend::loadFixture(VELLIX_DEVBACKEND_FIXTURE));
    nlohmann::json files = nlohmann::json::array();
    // Each path is a list of segments, here a single one, and all the files share the same
    // content.
    for (int i = 0; i < kFiles; ++i) files.push_back({{"path", {fileName(i)}}, {"content", content}});
    fixture["desktopVersions"]["linux"]["desktop"] = {{"version", kVersion}, {"files", files}};
    auto started = vellix::devbackend::GatewayBackend::start({fixture, tls});
    // std::get throws if start answered anything but a backend, so no run begins without one.
    backend = std::move(std::get<std::unique_ptr<vellix::devbackend::GatewayBackend>>(started));

    peer = std::make_unique<httplib::SSLServer>((folder + "/server.pem").c_str(), (folder + "/server.key").c_str());
    peer->set_tcp_nodelay(true);
    // httplib closes a connection after a set number of requests; at its default, the 2,000
    // requests would need several connections and TLS handshakes.
    peer->set_keep_alive_max_count(std::numeric_limits<std::size_t>::max());
    peer->Get(R"(/releases/(.+))", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content(content, "application/octet-stream");
    });
    peer->Put(R"(/upload/([A-Za-z0-9._-]+))",
              [](const httplib::Request&, httplib::Response& response) { response.status = 403; });
    // Binding before the thread starts makes the port known here, and the wait below holds the
    // constructor until the server accepts requests.
    peerPort = peer->bind_to_any_port("127.0.0.1");
    peerThread = std::thread([this] { peer->listen_after_bind(); });
    while (!peer->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The listening call returns only after stop, so the join has to come second. A thread still
  // joinable when its member is destroyed would end the program.
  ~Servers() {
    peer->stop();
    peerThread.join();
  }
  std::string caFile() const { return dir.path().toStdString() + "/ca.pem"; }

  QTemporaryDir dir;
  std::string content;
  vellix::devcert::Bundle tls;
  std::unique_ptr<vellix::devbackend::GatewayBackend> backend;
  std::unique_ptr<httplib::SSLServer> peer;
  int peerPort = 0;
  std::thread peerThread;
};

// Made on the first call. compare reads a port from it before timeRequests starts its clock, so
// the set-up is never timed.
Servers& servers() {
  static Servers instance;
  return instance;
}

// libcurl takes any count other than the one it passed as a write error and ends the transfer; its
// item size is always 1, so the length alone is that count.
size_t discard(char*, size_t, size_t length, void*) { return length; }

// Sends every request over one easy handle, so libcurl reuses its connection; answers the seconds.
double timeRequests(int port, bool upload) {
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_CAINFO, servers().caFile().c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/octet-stream");
  if (upload) {
    // Without this header libcurl would label the body as a URL-encoded form.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    // POSTFIELDS makes the request a POST with a body; this changes only the method name sent.
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "PUT");
    // libcurl keeps this pointer without copying the bytes, so the content has to outlive the
    // handle. The size is given below because the length would otherwise be taken with strlen.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, servers().content.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(servers().content.size()));
  }
  const std::string base = "https://127.0.0.1:" + std::to_string(port);
  // The handle is new in each call, so the time holds one TLS handshake as well as the 2,000
  // requests, which carry 2,000 x 16,384 = 32,768,000 body bytes.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kFiles; ++i) {
    const std::string url = upload ? base + "/upload/" + fileName(i) + "?signature=none"
                                   : base + "/releases/desktop/" + kVersion + "/" + fileName(i);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    long status = 0;
    const CURLcode result = curl_easy_perform(easy);
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    // An upload counts as done only when refused with 403. One unexpected answer ends the run with
    // -1, as a partial time could not be compared.
    if (result != CURLE_OK || status != (upload ? 403 : 200)) {
      std::fprintf(stderr, "%s: %s, status %ld\n", url.c_str(), curl_easy_strerror(result), status);
      curl_easy_cleanup(easy);
      curl_slist_free_all(headers);
      return -1;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  curl_easy_cleanup(easy);
  curl_slist_free_all(headers);
  return seconds;
}

void compare(benchmark::State& state, bool upload) {
  vellix::bench::timeSideBySide(
      state, "backend", [&] { return timeRequests(servers().backend->filesPort(), upload); },
      [&] { return timeRequests(servers().peerPort, upload); });
}

void BM_ReleaseDownloadsOverOneConnection(benchmark::State& state) { compare(state, false); }
// Wall time is used because part of the work runs on the servers' threads, outside the CPU time of
// the benchmark's own thread.
BENCHMARK(BM_ReleaseDownloadsOverOneConnection)->Iterations(6)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_UploadsOverOneConnection(benchmark::State& state) { compare(state, true); }
BENCHMARK(BM_UploadsOverOneConnection)->Iterations(6)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
