#include "dorvel/screenshot/file_uploader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoro/QCoroFuture>
#include <QThreadPool>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "dorvel/utils/settings.h"
#include "engine/async/ui_loop.h"
#include "platform/net/request.h"

namespace dorvel::screenshot {
namespace {

namespace net = vellix::net;

// Bigger chunks than libcurl's 64 KiB keep a large upload at the speed of the connection.
constexpr long kChunkBytes = 512 * 1024;
constexpr std::chrono::milliseconds kConnectTimeout{10'000};
// A transfer that moves no byte either way for this long has stalled (VELLIX_UPLOAD_STALL_MS).
constexpr std::chrono::milliseconds kDefaultStall{30'000};

// The threads uploads run on. Made after libcurl's global set-up, so at exit it is torn down
// before it: running transfers are told to stop and are waited for while TLS still stands.
class UploadThreads {
 public:
  UploadThreads() { pool_.setMaxThreadCount(3); }
  ~UploadThreads() {
    closing_ = true;
    pool_.waitForDone();
  }
  QThreadPool* pool() { return &pool_; }
  bool closing() const { return closing_; }

 private:
  QThreadPool pool_;
  std::atomic<bool> closing_{false};
};

UploadThreads& uploadThreads() {
  net::prepareHttp();
  static UploadThreads threads;
  return threads;
}

// Hands the latest progress fraction from the worker to the UI loop, with at most one hand-over
// waiting at a time.
class ProgressRelay : public std::enable_shared_from_this<ProgressRelay> {
 public:
  explicit ProgressRelay(std::weak_ptr<UploadProgress> stream) : stream_(std::move(stream)) {}

  // Worker thread.
  void report(double fraction) {
    latest_ = fraction;
    if (waiting_.exchange(true)) return;
    engine::postToUiLoop([relay = shared_from_this()] {
      relay->waiting_ = false;
      const double fraction = relay->latest_;
      if (auto stream = relay->stream_.lock()) stream->publish(fraction);
    });
  }

 private:
  const std::weak_ptr<UploadProgress> stream_;  // locked on the UI loop only
  std::atomic<double> latest_{0};
  std::atomic<bool> waiting_{false};
};

void reportFailure(const char* kind, const std::string& reason) {
  std::printf("upload %s %s\n", kind, reason.c_str());
  std::fflush(stdout);
}

struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

bool uploadNow(const std::string& url, const std::filesystem::path& path, double totalBytes, double bytesBefore,
               const std::shared_ptr<ProgressRelay>& relay, std::chrono::milliseconds stallBound) {
  // Not blocking: opening a pipe would otherwise wait for a writer before it could be refused.
  Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
  struct stat status {};
  if (file.fd < 0 || ::fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    reportFailure("error", "the file cannot be read");
    return false;
  }
  net::Request request({
      .url = url,
      .method = net::Method::put,
      // No "Expect: 100-continue" round trip before the body.
      .headers = {"Content-Type: application/octet-stream", "Expect:"},
      .upload = net::FileSource{file.fd, static_cast<std::uint64_t>(status.st_size)},
      .connectTimeout = kConnectTimeout,
      .stallBound = stallBound,
      .chunkBytes = kChunkBytes,
      .onProgress =
          [&](const net::Progress& progress) {
            if (totalBytes > 0) relay->report((static_cast<double>(progress.sent) + bytesBefore) / totalBytes);
          },
      .cancelled = [] { return uploadThreads().closing(); },
  });
  const net::Outcome outcome = request.perform();
  if (outcome.failure) {
    switch (outcome.failure->kind) {
      case net::FailureKind::status: break;  // an error status is no fault of this side
      case net::FailureKind::source:
        reportFailure("error", "reading the file failed: " + outcome.failure->reason);
        break;
      default: reportFailure("error", outcome.failure->reason); break;
    }
    return false;
  }
  return outcome.status == 200;
}

}  // namespace

bool isUploadAddress(const std::string& url) {
  const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
  return parsed.isValid() && parsed.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
         !parsed.host().isEmpty();
}

QCoro::Task<bool> uploadFileV2(std::string presignedUrl, double totalBytes, double bytesBefore,
                               std::filesystem::path file, std::shared_ptr<UploadProgress> progress) {
  if (!isUploadAddress(presignedUrl)) {
    reportFailure("error", "the upload address is not https");
    co_return false;
  }
  auto relay = std::make_shared<ProgressRelay>(progress);
  const std::chrono::milliseconds stallBound = settings::duration("VELLIX_UPLOAD_STALL_MS", kDefaultStall);
  // The future is made apart from the co_await: g++ 12 destroys a temporary with captures inside a
  // co_await expression twice.
  QFuture<bool> upload = QtConcurrent::run(uploadThreads().pool(), [=] {
    try {
      return uploadNow(presignedUrl, file, totalBytes, bytesBefore, relay, stallBound);
    } catch (const std::exception& failure) {
      reportFailure("exception", failure.what());
      return false;
    }
  });
  co_return co_await upload;
}

}  // namespace dorvel::screenshot
