// An update of 2,000 files of 16 KiB in 20 folders, downloaded and checked against their manifest
// digests by the download manager, beside `curl -K <config> && md5sum -c <list>` over the same
// loopback server (TCP_NODELAY, keep-alive without a request limit). Each iteration times both, in
// alternating order, and the benchmark reports the medians project_s and peer_s, and the median
// ratio with its range.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <QEventLoop>
#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <thread>

#include "bench/support/bench_main.h"
#include "bench/support/side_by_side.h"
#include "dorvel/update/download_manager.h"
#include "dorvel/utils/paths.h"
#include "tests/support/test_support.h"
#include "tests/update/update_test_support.h"
#include "zyn_vellix/src/zyn_binding.h"

namespace {

namespace fs = std::filesystem;
namespace test = dorvel::update::test;
using dorvel::update::ManifestFile;

constexpr int kFiles = 2000;
constexpr int kFolders = 20;
constexpr std::size_t kFileSize = 16 << 10;

// Spreads the files evenly, 100 to a folder: file 23 goes to d3, as 23 % 20 = 3.
std::string folderName(int index) { return "d" + std::to_string(index % kFolders); }
std::string fileName(int index) { return "f" + std::to_string(index); }

struct Release {
  Release() {
    for (int i = 0; i < kFiles; ++i) {
      std::string body(kFileSize, '\0');
      // Byte j of file i is (7j + i) modulo 256, so byte 2 of file 3 is 17. Neighbouring files
      // differ, while files 256 apart have equal bodies and digests.
      for (std::size_t j = 0; j < body.size(); ++j) body[j] = static_cast<char>(j * 7 + static_cast<std::size_t>(i));
      files[folderName(i) + "/" + fileName(i)] = std::move(body);
    }
    server.set_tcp_nodelay(true);
    server.set_keep_alive_max_count(std::numeric_limits<std::size_t>::max());
    // The captured part is the map's key, such as d3/f23. The map is filled before the server
    // starts and not changed afterwards, so handlers on several threads read it without a lock.
    server.Get(R"(/r/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
      auto found = files.find(request.matches[1]);
      if (found == files.end()) {
        response.status = 404;
        return;
      }
      response.set_content(found->second, "application/octet-stream");
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Stops the listener and joins its thread before the members go, as the handler reads the files
  // through this object.
  ~Release() {
    server.stop();
    thread.join();
  }
  // Ends in a slash, so a path such as d3/f23 can be appended as it is.
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port) + "/r/"; }

  std::map<std::string, std::string> files;
  httplib::Server server;
  int port = 0;
  std::thread thread;
};

Release& release() {
  static Release instance;
  return instance;
}

korvan::Encoded<GetDesktopVersionReply> manifest() {
  std::vector<ManifestFile> files;
  // Splits d3/f23 at its slash into the two path segments of a manifest entry.
  for (const auto& [path, body] : release().files) {
    files.push_back(test::fileEntry({path.substr(0, path.find('/')), path.substr(path.find('/') + 1)}, body));
  }
  // All 2,000 files belong to the updater component; the other three are marked absent.
  GetDesktopVersionReply reply;
  *reply.mutable_updaterbitsversioninfo() = test::component(std::move(files), release().endpoint());
  *reply.mutable_studiobitsversioninfo() = test::absent();
  *reply.mutable_launcherbitsversioninfo() = test::absent();
  *reply.mutable_desktopbitsversioninfo() = test::absent();
  return test::encoded(reply);
}

// The manager's whole download: items built, files fetched, digests checked. Seconds, or -1.
double timeProject(const fs::path& root) {
  const dorvel::update::InstallLayout layout{root / "updater", root / "studio", root / "launcher", root / "desktop",
                                             root / "tmp"};
  fs::create_directories(*layout.desktopDirectory);
  auto manager = std::make_shared<dorvel::update::UpdateFilesManager>(manifest(), layout, [] {});
  // A value in the result means failure. This step ends before the clock starts, so its cost is
  // not in the reported seconds.
  if (vellix::test::await(manager->calculateFiles())) return -1;
  QEventLoop loop;
  dorvel::update::DownloadStatus ended = dorvel::update::DownloadStatus::none;
  dorvel::update::DownloadManager downloads(manager);
  QObject::connect(&downloads, &dorvel::update::DownloadManager::statusChanged,
                   [&](dorvel::update::DownloadStatus status) {
                     if (status == dorvel::update::DownloadStatus::downloading) return;
                     // Keeps the first status other than downloading, so a later one cannot
                     // replace the outcome.
                     if (ended == dorvel::update::DownloadStatus::none) ended = status;
                     loop.quit();
                   });
  const auto start = std::chrono::steady_clock::now();
  downloads.startTask();
  // The task may already have ended inside startTask. Its quit would then have come before exec
  // and had no effect, and the loop would wait for a signal that has passed.
  if (ended == dorvel::update::DownloadStatus::none) loop.exec();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return ended == dorvel::update::DownloadStatus::finished ? seconds : -1;
}

// curl fetching every file over one connection into its folder, then md5sum checking the list.
double timePeer(const fs::path& root) {
  const fs::path config = root / "curl.config", list = root / "md5.list";
  {
    // The inner scope closes both streams, so the files are complete on disk before curl and
    // md5sum read them.
    std::ofstream curlConfig(config), checks(list);
    // With "fail", an HTTP error is not saved as a file; "create-dirs" makes peer/d0 and the other
    // folders, which do not exist yet.
    curlConfig << "silent\nfail\ncreate-dirs\n";
    for (const auto& [path, body] : release().files) {
      curlConfig << "url = \"" << release().endpoint() << path << "\"\noutput = \"" << (root / "peer" / path).string()
                 << "\"\n";
      // md5sum expects the digest, two spaces and the path.
      checks << test::md5Hex(body) << "  " << (root / "peer" / path).string() << "\n";
    }
  }
  // curl's exit status can come from its last transfer alone, but a file missed earlier still
  // fails the check, since md5sum cannot open it.
  const std::string command = "curl -K '" + config.string() + "' && md5sum -c --quiet '" + list.string() + "'";
  const auto start = std::chrono::steady_clock::now();
  // The time includes starting the shell and both programs. Hashing the bodies for the list
  // happened before the clock started.
  const int status = std::system(command.c_str());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return status == 0 ? seconds : -1;
}

void BM_UpdateDownloadBesideCurlAndMd5sum(benchmark::State& state) {
  vellix::bench::timeSideBySide(
      state, "project",
      [] {
        // A new folder for each run means no file is there from an earlier one; it is removed
        // after the time has been taken.
        QTemporaryDir root;
        return timeProject(root.path().toStdString());
      },
      [] {
        QTemporaryDir root;
        return timePeer(root.path().toStdString());
      });
}
BENCHMARK(BM_UpdateDownloadBesideCurlAndMd5sum)->Iterations(6)->UseRealTime()->Unit(benchmark::kMillisecond);

// Objects in one source file are made in order of declaration: the home has to exist before the
// variable below takes its path, and both before the set-up runs.
vellix::test::TempHome home;
const vellix::test::ScopedVariable runtimeFolder("XDG_RUNTIME_DIR", home.root().string());

const vellix::bench::ApplicationSetUp setUp([] {
  // The two calls report differently: initialize answers true on success, while openLibrary
  // answers something true on failure.
  if (!dorvel::paths::initialize() || ::zyn::openLibrary()) return false;
  // The server and its files are made before the first run.
  release();
  return true;
});

}  // namespace
