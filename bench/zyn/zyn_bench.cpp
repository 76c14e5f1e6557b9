// Bridge round trip over the launcher pipe (a launcher on this thread, the application's UI loop on
// another) beside a bare socketpair echo, and download throughput from a loopback server beside the
// curl command line.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <utility>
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
    // The application lives as long as the process, and its pipes and log use these folders throughout.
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

// The floor of a bridge hop: a socketpair whose far end, on one thread, sends back every frame it
// receives, unchanged, the frame format of the launcher pipe. The application reads its pipe on the
// UI loop and answers from there, so the floor has that one thread and nothing more: it parses
// nothing, dispatches nothing and logs nothing.
class EchoFloor {
 public:
  EchoFloor() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return;
    near_ = fds[0];
    far_ = fds[1];
    echo_ = std::thread([this] { echoLoop(); });
  }
  ~EchoFloor() {
    ::shutdown(near_, SHUT_RDWR);
    if (echo_.joinable()) echo_.join();
    ::close(near_);
    ::close(far_);
  }
  int fd() const { return near_; }

 private:
  void echoLoop() {
    char buffer[65536];
    for (;;) {
      const ssize_t length = ::recv(far_, buffer, sizeof buffer, 0);
      if (length <= 0 || ::send(far_, buffer, static_cast<std::size_t>(length), MSG_NOSIGNAL) < 0) return;
    }
  }

  int near_ = -1;
  int far_ = -1;
  std::thread echo_;
};

// Two more references, not floors: the same echo answered from the application's UI loop. The
// application must answer there, so `plain` (a socket notifier on the socket, one receive and one
// send per frame) is what waking that loop for each frame costs. `throughEpoll` reads the way the
// launcher pipe was read before the loop watched the peer's socket itself: the loop watches an
// epoll descriptor, which also watches the listening socket for a newcomer, then asks it which
// descriptor is ready and receives into room for the largest frame. Neither parses, dispatches or
// logs anything.
class UiLoopEcho {
 public:
  enum class Read { plain, throughEpoll };

  explicit UiLoopEcho(Read read) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) return;
    near_ = fds[0];
    far_ = fds[1];
    ::fcntl(near_, F_SETFL, ::fcntl(near_, F_GETFL) & ~O_NONBLOCK);
    int watched = far_;
    if (read == Read::throughEpoll) {
      epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.fd = far_;
      ::epoll_ctl(epoll_, EPOLL_CTL_ADD, far_, &event);
      watched = epoll_;
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [this, watched] {
          notifier_ = new QSocketNotifier(watched, QSocketNotifier::Read);
          QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [this] { answer(); });
        },
        Qt::BlockingQueuedConnection);
  }
  ~UiLoopEcho() {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [this] { delete notifier_; }, Qt::BlockingQueuedConnection);
    ::close(near_);
    ::close(far_);
    if (epoll_ >= 0) ::close(epoll_);
  }
  int fd() const { return near_; }

 private:
  void answer() {
    if (epoll_ < 0) {
      char buffer[65536];
      for (ssize_t length; (length = ::recv(far_, buffer, sizeof buffer, 0)) > 0;) {
        (void)::send(far_, buffer, static_cast<std::size_t>(length), MSG_NOSIGNAL);
      }
      return;
    }
    epoll_event events[3];
    if (::epoll_wait(epoll_, events, 3, 0) <= 0) return;
    const ssize_t length = ::recv(far_, largest_.data(), largest_.size(), MSG_DONTWAIT | MSG_TRUNC);
    if (length > 0) (void)::send(far_, largest_.data(), static_cast<std::size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
  }

  int near_ = -1;
  int far_ = -1;
  int epoll_ = -1;
  std::vector<char> largest_ = std::vector<char>(16u << 20);  // the pipe's largest frame
  QSocketNotifier* notifier_ = nullptr;
};

// One call and its reply over `fd`; answers the time it took in microseconds, or a negative value
// when the pipe failed.
double roundTripMicroseconds(int fd, const std::string& frame) {
  char reply[4096];
  auto start = std::chrono::steady_clock::now();
  if (::send(fd, frame.data(), frame.size(), 0) < 0 || ::recv(fd, reply, sizeof reply, 0) <= 0) return -1;
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

double percentile(std::vector<double>& values, int percent) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, values.size() * static_cast<std::size_t>(percent) / 100)];
}

// Microseconds of processor time this process has used so far, on all its threads.
double processCpuMicroseconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto micros = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) * 1e6 + static_cast<double>(time.tv_usec);
  };
  return micros(usage.ru_utime) + micros(usage.ru_stime);
}

// Round trips over one side, in blocks that alternate with the other side's, so both see the same
// load; keeps each round trip's time, each block's p50 and p99, and the process's processor time
// per round trip.
struct Side {
  std::vector<double> latencies;
  std::vector<double> blockP50;
  std::vector<double> blockP99;
  double cpuMicroseconds = 0;

  bool runBlock(int fd, int32_t& id, int count) {
    std::vector<double> block;
    double cpuBefore = processCpuMicroseconds();
    for (int index = 0; index < count; ++index) {
      double latency = roundTripMicroseconds(fd, callFrame(++id));
      if (latency < 0) return false;
      block.push_back(latency);
    }
    cpuMicroseconds += processCpuMicroseconds() - cpuBefore;
    latencies.insert(latencies.end(), block.begin(), block.end());
    blockP50.push_back(percentile(block, 50));
    blockP99.push_back(percentile(block, 99));
    return true;
  }
  double cpuPerCall() const { return cpuMicroseconds / static_cast<double>(latencies.size()); }
};

// The ratios of one side's block figures to the other's, block by block: median and range.
void reportRatios(benchmark::State& state, const std::string& name, const std::vector<double>& project,
                  const std::vector<double>& floor) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < project.size(); ++i) ratios.push_back(project[i] / floor[i]);
  std::sort(ratios.begin(), ratios.end());
  state.counters[name] = ratios[ratios.size() / 2];
  state.counters[name + "_min"] = ratios.front();
  state.counters[name + "_max"] = ratios.back();
}

// A launcher call and its reply through the application's pipe listener and UI loop beside the
// floor; reports both sides' p50, p99 (over every round trip) and processor time per call, and the
// project's ratios to the floor: per pair of blocks, the median and its range. Beside them, the
// same for the two UI-loop echoes (`loop_…`, `epoll_…`). One iteration is a block of 1,000 round
// trips on each side, in an order that turns round every iteration (project, floor, the echoes;
// then the reverse).
void BM_BridgeHopBesideFloor(benchmark::State& state) {
  int fd = connectTo(Application::instance().launcherPipe());
  if (fd < 0) {
    state.SkipWithError("cannot connect to the launcher pipe");
    return;
  }
  constexpr int kBlock = 1'000;
  EchoFloor floor;
  UiLoopEcho loop(UiLoopEcho::Read::plain);
  UiLoopEcho epoll(UiLoopEcho::Read::throughEpoll);
  Side project, reference, loopSide, epollSide;
  int32_t id = 0;
  for (auto _ : state) {
    std::vector<std::pair<Side*, int>> order{
        {&project, fd}, {&reference, floor.fd()}, {&loopSide, loop.fd()}, {&epollSide, epoll.fd()}};
    if (project.blockP50.size() % 2 == 1) std::reverse(order.begin(), order.end());
    bool failed = false;
    for (auto& [side, sideFd] : order) failed = failed || !side->runBlock(sideFd, id, kBlock);
    if (failed) {
      state.SkipWithError("a pipe failed");
      break;
    }
  }
  ::close(fd);
  if (project.blockP50.empty() || project.blockP50.size() != reference.blockP50.size()) return;
  state.counters["p50_us"] = percentile(project.latencies, 50);
  state.counters["floor_p50_us"] = percentile(reference.latencies, 50);
  state.counters["p99_us"] = percentile(project.latencies, 99);
  state.counters["floor_p99_us"] = percentile(reference.latencies, 99);
  reportRatios(state, "p50_ratio", project.blockP50, reference.blockP50);
  reportRatios(state, "p99_ratio", project.blockP99, reference.blockP99);
  state.counters["cpu_us_per_call"] = project.cpuPerCall();
  state.counters["floor_cpu_us_per_call"] = reference.cpuPerCall();
  state.counters["cpu_ratio"] = project.cpuPerCall() / reference.cpuPerCall();
  state.counters["loop_p50_us"] = percentile(loopSide.latencies, 50);
  state.counters["loop_p99_us"] = percentile(loopSide.latencies, 99);
  reportRatios(state, "loop_p50_ratio", project.blockP50, loopSide.blockP50);
  reportRatios(state, "loop_p99_ratio", project.blockP99, loopSide.blockP99);
  state.counters["epoll_p50_us"] = percentile(epollSide.latencies, 50);
  state.counters["epoll_p99_us"] = percentile(epollSide.latencies, 99);
  reportRatios(state, "epoll_p50_ratio", project.blockP50, epollSide.blockP50);
  reportRatios(state, "epoll_p99_ratio", project.blockP99, epollSide.blockP99);
}
BENCHMARK(BM_BridgeHopBesideFloor)->Iterations(40)->UseRealTime();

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
