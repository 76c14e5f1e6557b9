// Screenshots beside their peers, in the same run:
// - converting a 4032 x 3024 JPEG photo into the three space sizes, beside ImageMagick's `convert`
//   doing the same crop and sample on the same file (or, without ImageMagick, a plain Qt decode and
//   scale), while a 1-ms timer on the UI loop records the longest stall of the loop (max_ui_stall_ms)
//   and, for comparison, the longest stall of the idle loop over as long (idle_ui_stall_ms);
// - uploading a 256 MiB file to a loopback HTTPS server that reads and drops the body, beside
//   `curl -T` sending the same file to the same server, while the process's resident memory is
//   sampled (rss_growth_MiB: the largest rise above where it stood before the upload).
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "bench/support/camera_photo.h"
#include "bench/support/side_by_side.h"
#include "bench/support/stall_watch.h"
#include "dorvel/screenshot/file_uploader.h"
#include "dorvel/screenshot/image_converter.h"
#include "dorvel/utils/paths.h"
#include "tests/support/test_support.h"
#include "tools/devcert/devcert.h"

namespace {

using Clock = std::chrono::steady_clock;
using dorvel::screenshot::kPictureVersions;
using vellix::bench::secondsSince;
using vellix::test::await;

constexpr char kImageMagick[] = "/usr/bin/convert";
// 256 x 1,048,576 = 268,435,456 bytes. Keep it a multiple of the 524,288-byte block in
// uploadFile(), which writes whole blocks only: both sides compare the received count with this
// number exactly.
constexpr std::uint64_t kUploadBytes = 256ull << 20;

// The second field of statm is the resident size in pages, hence the multiplication by the page
// size. If the file cannot be read, both fields stay 0 and so does the result.
std::uint64_t residentBytes() {
  std::ifstream status("/proc/self/statm");
  std::uint64_t size = 0, resident = 0;
  status >> size >> resident;
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

struct Workspace {
  Workspace() {
    // Set before the paths are initialized, so that data and cache land in the temporary directory
    // and not in the user's own.
    qputenv("XDG_DATA_HOME", QByteArray(dir.path().toUtf8()) + "/data");
    qputenv("XDG_CACHE_HOME", QByteArray(dir.path().toUtf8()) + "/cache");
    dorvel::paths::initialize();
  }
  std::string path(const std::string& name) const { return dir.path().toStdString() + "/" + name; }
  QTemporaryDir dir;
};

// Made on the first call and destroyed at exit, which removes the directory. SinkServer calls this
// in its constructor, so the workspace is finished first and outlives the static server.
Workspace& workspace() {
  static Workspace instance;
  return instance;
}

const std::string& photo() {
  static const std::string path = [] {
    const std::string file = workspace().path("photo.jpg");
    vellix::bench::writeCameraPhoto(QString::fromStdString(file));
    return file;
  }();
  return path;
}

// The longest stalls in milliseconds over all runs so far: each run can only raise them.
struct Stalls {
  double converting = 0;
  double idle = 0;
};

// Answers the seconds of one conversion, or -1 if it gave no picture. photo() is called before the
// clock starts, so writing the JPEG on first use is not timed.
double convertWithProject(Stalls& stalls) {
  const QString path = QString::fromStdString(photo());
  vellix::bench::StallWatch watch;
  const auto start = Clock::now();
  const auto picture = await(dorvel::screenshot::convertImageV2(path));
  const double seconds = secondsSince(start);
  stalls.converting = std::max(stalls.converting, watch.longestMs());
  // The idle loop is watched for the same time, cut to whole milliseconds: a conversion of 0.8127
  // s is followed by 812 ms of idling. A longer watch would have more chances to meet a long
  // stall.
  stalls.idle =
      std::max(stalls.idle, vellix::bench::idleStallMs(std::chrono::milliseconds(static_cast<int>(seconds * 1000))));
  if (!picture) return -1;
  // Removed after the time is taken, so that the pictures of earlier runs do not pile up.
  std::filesystem::remove_all(picture->folder);
  return seconds;
}

// One `convert` run: decode once, then per version crop, sample and write PNG.
double convertWithImageMagick() {
  // Stated here, not read from the file: the crops below are computed from it, so it has to match
  // the photo that photo() writes.
  const QSize size(4032, 3024);
  const QString out = QString::fromStdString(workspace().path("magick"));
  QDir().mkpath(out);
  QStringList arguments{QString::fromStdString(photo()), "-auto-orient"};
  for (const auto& version : kPictureVersions) {
    const QRect crop = dorvel::screenshot::cropRect(size, QSize(version.width, version.height));
    // Each pair of parentheses works on a clone and deletes it after writing, so the decoded photo
    // stays in place for the next version. `+repage` drops the offset the crop leaves behind, and
    // the `!` forces the exact size whatever the aspect ratio.
    arguments << "("
              << "+clone"
              << "-crop" << QString("%1x%2+%3+%4").arg(crop.width()).arg(crop.height()).arg(crop.x()).arg(crop.y())
              << "+repage"
              << "-sample" << QString("%1x%2!").arg(version.width).arg(version.height) << "-write"
              << out + "/" + version.name + ".png"
              << "+delete"
              << ")";
  }
  // `convert` wants a final output; `null:` discards the photo that is left.
  arguments << "null:";
  const auto start = Clock::now();
  const int code = QProcess::execute(kImageMagick, arguments);
  const double seconds = secondsSince(start);
  return code == 0 ? seconds : -1;
}

// Without ImageMagick: decode once, scale to each size with Qt and write PNG, on one thread.
double convertWithQt() {
  const auto start = Clock::now();
  QImage image = QImageReader(QString::fromStdString(photo())).read();
  if (image.isNull()) return -1;
  for (const auto& version : kPictureVersions) {
    // The whole picture is stretched to the version's size, without a crop. The fast
    // transformation picks the nearest pixel, as `-sample` does.
    const QImage scaled = image.scaled(version.width, version.height, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (!scaled.save(QString::fromStdString(workspace().path(std::string("qt-") + version.name + ".png")), "png")) {
      return -1;
    }
  }
  return secondsSince(start);
}

void BM_ConvertPhotoIntoThreeSizes(benchmark::State& state) {
  Stalls stalls;
  // Asked once, so every iteration has the same peer and the label names the one that ran.
  const bool magick = QFile::exists(kImageMagick);
  vellix::bench::timeSideBySide(
      state, "project", [&] { return convertWithProject(stalls); },
      [&] { return magick ? convertWithImageMagick() : convertWithQt(); });
  state.counters["max_ui_stall_ms"] = stalls.converting;
  state.counters["idle_ui_stall_ms"] = stalls.idle;
  state.SetLabel(magick ? "peer: ImageMagick convert" : "peer: Qt decode and scale");
}
// Real time, because the peer may work in a process of its own, whose CPU time this thread's clock
// does not count.
BENCHMARK(BM_ConvertPhotoIntoThreeSizes)->Iterations(6)->UseRealTime()->Unit(benchmark::kMillisecond);

// A loopback HTTPS server that reads every PUT body to its end, drops it, and answers 200.
struct SinkServer {
  SinkServer() {
    const auto bundle = vellix::devcert::make();
    // Each temporary stream closes at the end of its statement, so the files are complete before
    // the server loads them. Both clients read ca.pem later.
    std::ofstream(workspace().path("ca.pem")) << bundle.caCertificatePem;
    std::ofstream(workspace().path("server.pem")) << bundle.serverCertificatePem;
    std::ofstream(workspace().path("server.key")) << bundle.serverKeyPem;
    server = std::make_unique<httplib::SSLServer>(workspace().path("server.pem").c_str(),
                                                  workspace().path("server.key").c_str());
    // The content reader hands the body over in pieces. This matters because the server shares the
    // process whose memory is sampled: a collected body would add 256 MiB to the growth.
    server->Put(".*",
                [this](const httplib::Request&, httplib::Response& response, const httplib::ContentReader& reader) {
                  std::uint64_t bytes = 0;
                  reader([&](const char*, size_t length) {
                    bytes += length;
                    return true;
                  });
                  // Stored before the answer goes out, so a client that has its 200 finds the full
                  // count. It replaces the previous upload's count and is atomic because the
                  // handler runs on a server thread.
                  received = bytes;
                  response.status = 200;
                });
    port = server->bind_to_any_port("127.0.0.1");
    // Listening blocks until stop(), so it needs a thread; the constructor returns only once the
    // server runs.
    thread = std::thread([this] { server->listen_after_bind(); });
    while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~SinkServer() {
    // Stopping ends the listening call; without it the join would wait forever.
    server->stop();
    thread.join();
  }
  std::string url(const std::string& name) const {
    return "https://127.0.0.1:" + std::to_string(port) + "/upload/" + name;
  }

  std::unique_ptr<httplib::SSLServer> server;
  int port = 0;
  std::thread thread;
  std::atomic<std::uint64_t> received{0};
};

const std::string& uploadFile() {
  static const std::string path = [] {
    const std::string file = workspace().path("upload.bin");
    std::ofstream out(file, std::ios::binary);
    // A fixed seed gives the same bytes in every run.
    std::mt19937_64 random(11);
    std::vector<std::uint64_t> block(1 << 16);
    // A block is 65,536 words of 8 bytes, 524,288 bytes, so 512 rounds fill the file while only
    // one block is in memory.
    for (std::uint64_t written = 0; written < kUploadBytes; written += block.size() * sizeof(std::uint64_t)) {
      for (auto& word : block) word = random();
      out.write(reinterpret_cast<const char*>(block.data()),
                static_cast<std::streamsize>(block.size() * sizeof(std::uint64_t)));
    }
    return file;
  }();
  return path;
}

// Answers the seconds of one upload, or -1 unless it succeeded, the last reported progress was
// exactly 1.0 and the server counted every byte. `growthMiB` keeps the largest rise of all runs.
double uploadWithProject(SinkServer& sink, double& growthMiB) {
  auto progress = std::make_shared<dorvel::screenshot::UploadProgress>("uploadProgress");
  double last = 0;
  auto subscription = progress->listen([&](double fraction) { last = fraction; });
  const std::uint64_t before = residentBytes();
  std::uint64_t highest = before;
  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout, [&] { highest = std::max(highest, residentBytes()); });
  sampler.start(5);
  const auto start = Clock::now();
  const bool uploaded = await(dorvel::screenshot::uploadFileV2(sink.url("project"), static_cast<double>(kUploadBytes),
                                                               0, uploadFile(), progress));
  const double seconds = secondsSince(start);
  // One more sample for a rise since the last timer tick. `highest` starts at `before` and never
  // falls, so the unsigned subtraction cannot wrap.
  highest = std::max(highest, residentBytes());
  growthMiB = std::max(growthMiB, static_cast<double>(highest - before) / (1 << 20));
  return uploaded && last == 1.0 && sink.received == kUploadBytes ? seconds : -1;
}

// Waiting for curl blocks this thread, but the server answers on its own. A curl that cannot be
// started also gives a code other than 0, hence -1.
double uploadWithCurl(SinkServer& sink) {
  const QStringList arguments{"-sS",
                              "-T",
                              QString::fromStdString(uploadFile()),
                              "--cacert",
                              QString::fromStdString(workspace().path("ca.pem")),
                              "-o",
                              "/dev/null",
                              QString::fromStdString(sink.url("peer"))};
  const auto start = Clock::now();
  const int code = QProcess::execute("curl", arguments);
  const double seconds = secondsSince(start);
  return code == 0 && sink.received == kUploadBytes ? seconds : -1;
}

void BM_Upload256MiB(benchmark::State& state) {
  // The server comes first because its constructor writes the ca.pem named in the next line. Being
  // static, it is started once even if the benchmark function is called again.
  static SinkServer sink;
  qputenv("VELLIX_CA_FILE", QByteArray::fromStdString(workspace().path("ca.pem")));
  // Creates the file now, so that the first timed upload does not include writing it.
  uploadFile();
  double growthMiB = 0;
  vellix::bench::timeSideBySide(
      state, "project", [&] { return uploadWithProject(sink, growthMiB); }, [&] { return uploadWithCurl(sink); });
  state.counters["rss_growth_MiB"] = growthMiB;
  // A ratio of 1.25 gives a throughput of 0.8. A counter that was not set reads as 0, and the
  // check then avoids the division.
  if (state.counters["ratio"] > 0) state.counters["throughput_vs_curl"] = 1.0 / state.counters["ratio"];
}
BENCHMARK(BM_Upload256MiB)->Iterations(4)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
