// Bridge round trip over the launcher pipe (a launcher on this thread, the application's UI loop on
// another) and download throughput from a loopback server, beside the curl command line.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "dorvel/utils/paths.h"
#include "dorvel/utils/zyn/sdk.h"
#include "platform/zyn/zyn.h"
#include "zyn_vellix/src/zyn_binding.h"

namespace {

// The application side: a QCoreApplication on its own thread running the pipe listeners with an
// "echo" handler. Made once, at the first benchmark that needs it.
class Application {
 public:
  static Application& instance() {
    static Application application;
    return application;
  }
  const std::string& launcherPipe() const { return launcherPipe_; }

 private:
  Application() {
    for (const char* variable : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
      ::setenv(variable, home_.path().toStdString().c_str(), 1);
    }
    std::promise<std::string> ready;
    auto pipe = ready.get_future();
    thread_ = std::thread([&ready] {
      int argc = 1;
      char name[] = "zyn_bench";
      char* argv[] = {name, nullptr};
      QCoreApplication app(argc, argv);
      dorvel::paths::initialize();
      dorvel::zyn::BridgeMethods methods;
      methods["echo"] = [](const nlohmann::json& arguments, dorvel::zyn::BridgeResponder responder) {
        responder.reply(arguments);
      };
      dorvel::zyn::startSdk(std::move(methods));
      ready.set_value(zyn::contextGet("zyn.pipes.beta.1.name"));
      app.exec();
      dorvel::zyn::stopPipeListeners();
    });
    thread_.detach();  // lives until the process ends
    launcherPipe_ = pipe.get();
  }

  QTemporaryDir home_;
  std::thread thread_;
  std::string launcherPipe_;
};

int connectTo(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, std::min(path.size(), sizeof address.sun_path - 1));
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string callFrame(int32_t id) {
  const std::string text = R"({"type":1,"content":{"name":"echo","arguments":["ping",42]}})";
  std::string frame(8, '\0');
  const int32_t kind = 1;
  std::memcpy(frame.data(), &id, 4);
  std::memcpy(frame.data() + 4, &kind, 4);
  return frame + text + '\0';
}

void BM_BridgeRoundTrip(benchmark::State& state) {
  int fd = connectTo(Application::instance().launcherPipe());
  if (fd < 0) {
    state.SkipWithError("cannot connect to the launcher pipe");
    return;
  }
  std::vector<double> microseconds;
  char reply[4096];
  int32_t id = 0;
  for (auto _ : state) {
    std::string frame = callFrame(++id);
    auto start = std::chrono::steady_clock::now();
    if (::send(fd, frame.data(), frame.size(), 0) < 0 || ::recv(fd, reply, sizeof reply, 0) <= 0) {
      state.SkipWithError("the pipe failed");
      break;
    }
    microseconds.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  ::close(fd);
  if (microseconds.empty()) return;
  std::sort(microseconds.begin(), microseconds.end());
  state.counters["p50_us"] = microseconds[microseconds.size() / 2];
  state.counters["p99_us"] = microseconds[std::min(microseconds.size() - 1, microseconds.size() * 99 / 100)];
}
BENCHMARK(BM_BridgeRoundTrip)->Iterations(20000)->UseRealTime();

// A loopback server with one large file, and the folder downloads go to.
class FileServer {
 public:
  static constexpr std::size_t kSize = 256u << 20;

  static FileServer& instance() {
    static FileServer server;
    return server;
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/file"; }
  std::string target() const { return folder_.filePath("download").toStdString(); }

 private:
  FileServer() : body_(kSize, 'v') {
    server_.Get("/file", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(body_.size(), "application/octet-stream",
                                    [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                      sink.write(body_.data() + offset, std::min<std::size_t>(length, 1u << 20));
                                      return true;
                                    });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    std::thread([this] { server_.listen_after_bind(); }).detach();
  }

  std::string body_;
  httplib::Server server_;
  int port_ = 0;
  QTemporaryDir folder_;
};

void BM_ZynDownload(benchmark::State& state) {
  FileServer& server = FileServer::instance();
  for (auto _ : state) {
    void* handle = zyn_new_download_handle();
    zyn_add_download_item(handle, server.url().c_str(), server.target().c_str(), FileServer::kSize, 0, 0, 0);
    void* cursor = zyn_start_download(handle);
    if (zyn_cursor_move_next(cursor) != 0) state.SkipWithError("the download did not finish");
    zyn_cursor_close(cursor);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileServer::kSize));
}
BENCHMARK(BM_ZynDownload)->Iterations(8)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CurlCommandLine(benchmark::State& state) {
  FileServer& server = FileServer::instance();
  const std::string command = "curl -s -f -o '" + server.target() + "' '" + server.url() + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileServer::kSize));
}
BENCHMARK(BM_CurlCommandLine)->Iterations(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
