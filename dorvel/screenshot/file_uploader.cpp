#include "dorvel/screenshot/file_uploader.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoro/QCoroFuture>
#include <QThreadPool>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dorvel/utils/settings.h"
#include "engine/async/ui_loop.h"
#include "platform/release/file_overrides.h"

namespace dorvel::screenshot {
namespace {

// Bigger chunks than libcurl's 64 KiB keep a large upload at the speed of the connection.
constexpr long kChunkBytes = 512 * 1024;
constexpr long kConnectTimeoutMs = 10'000;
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
  static const bool curlReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)curlReady;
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

struct Body {
  int fd = -1;
  std::uint64_t size = 0;
  std::uint64_t sent = 0;
  double totalBytes = 0;
  double bytesBefore = 0;
  ProgressRelay* relay = nullptr;
  int readError = 0;
};

// When the transfer last moved a byte either way, and how long it may stand still.
struct StallWatch {
  std::chrono::milliseconds bound;
  curl_off_t bytesMoved = -1;
  std::chrono::steady_clock::time_point lastMove = std::chrono::steady_clock::now();
  bool stalled = false;
};

size_t readChunk(char* buffer, size_t size, size_t count, void* data) {
  auto* body = static_cast<Body*>(data);
  if (uploadThreads().closing()) return CURL_READFUNC_ABORT;
  const std::uint64_t wanted = std::min<std::uint64_t>(size * count, body->size - body->sent);
  if (wanted == 0) return 0;
  ssize_t got;
  do {
    got = ::read(body->fd, buffer, wanted);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    body->readError = errno;
    return CURL_READFUNC_ABORT;
  }
  // A file cut short while it is sent ends the body early; libcurl then fails the upload.
  body->sent += static_cast<std::uint64_t>(got);
  if (body->totalBytes > 0) body->relay->report((static_cast<double>(body->sent) + body->bytesBefore) / body->totalBytes);
  return static_cast<size_t>(got);
}

size_t discardAnswer(char*, size_t size, size_t count, void*) { return size * count; }

// Stops the transfer when the process is closing or nothing has moved for the stall bound; libcurl
// calls it at least once a second, also while connecting and while waiting for the answer.
int watchTransfer(void* data, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
  auto* watch = static_cast<StallWatch*>(data);
  if (uploadThreads().closing()) return 1;
  const auto now = std::chrono::steady_clock::now();
  if (received + sent != watch->bytesMoved) {
    watch->bytesMoved = received + sent;
    watch->lastMove = now;
  } else if (now - watch->lastMove > watch->bound) {
    watch->stalled = true;
    return 1;
  }
  return 0;
}

struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

struct Easy {
  CURL* handle = curl_easy_init();
  curl_slist* headers = nullptr;
  ~Easy() {
    curl_easy_cleanup(handle);
    curl_slist_free_all(headers);
  }
};

bool uploadNow(const std::string& url, const std::filesystem::path& path, double totalBytes, double bytesBefore,
               const std::shared_ptr<ProgressRelay>& relay, const std::string& caFile,
               std::chrono::milliseconds stallBound) {
  // Not blocking: opening a pipe would otherwise wait for a writer before it could be refused.
  Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
  struct stat status {};
  if (file.fd < 0 || ::fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    reportFailure("error", "the file cannot be read");
    return false;
  }
  Body body{file.fd, static_cast<std::uint64_t>(status.st_size), 0, totalBytes, bytesBefore, relay.get(), 0};

  Easy easy;
  if (easy.handle == nullptr) {
    reportFailure("error", "no HTTP client");
    return false;
  }
  easy.headers = curl_slist_append(easy.headers, "Content-Type: application/octet-stream");
  // No "Expect: 100-continue" round trip before the body.
  easy.headers = curl_slist_append(easy.headers, "Expect:");
  CURL* handle = easy.handle;
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body.size));
  curl_easy_setopt(handle, CURLOPT_READFUNCTION, readChunk);
  curl_easy_setopt(handle, CURLOPT_READDATA, &body);
  curl_easy_setopt(handle, CURLOPT_UPLOAD_BUFFERSIZE, kChunkBytes);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, easy.headers);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, discardAnswer);
  StallWatch watch{stallBound};
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, watchTransfer);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &watch);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caFile.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, caFile.c_str());
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);

  const CURLcode result = curl_easy_perform(handle);
  if (body.readError != 0) {
    reportFailure("error", std::string("reading the file failed: ") + std::strerror(body.readError));
    return false;
  }
  if (watch.stalled) {
    reportFailure("error", "the transfer stalled");
    return false;
  }
  if (result != CURLE_OK) {
    reportFailure("error", curl_easy_strerror(result));
    return false;
  }
  long code = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
  return code == 200;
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
  const std::string caFile = vellix::release::fileOverride("VELLIX_CA_FILE").value_or("");
  const std::chrono::milliseconds stallBound = settings::duration("VELLIX_UPLOAD_STALL_MS", kDefaultStall);
  // The future is made apart from the co_await: g++ 12 destroys a temporary with captures inside a
  // co_await expression twice.
  QFuture<bool> upload = QtConcurrent::run(uploadThreads().pool(), [=] {
    try {
      return uploadNow(presignedUrl, file, totalBytes, bytesBefore, relay, caFile, stallBound);
    } catch (const std::exception& failure) {
      reportFailure("exception", failure.what());
      return false;
    }
  });
  co_return co_await upload;
}

}  // namespace dorvel::screenshot
