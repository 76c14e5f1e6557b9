#include "dorvel/cached_image/cached_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <QBuffer>
#include <QCache>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroNetworkReply>
#include <QFile>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QtConcurrent/QtConcurrentRun>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dorvel/persistence/box_engine.h"
#include "dorvel/persistence/box_records.h"
#include "dorvel/utils/log.h"
#include "dorvel/utils/paths.h"
#include "dorvel/utils/settings.h"
#include "engine/async/completer.h"
#include "platform/release/file_overrides.h"

namespace dorvel {
namespace {

constexpr qint64 kDefaultMaxImageBytes = 32 * 1024 * 1024;
constexpr int kMemoryCacheKilobytes = 100 * 1024;

// One HTTP client for every cached image.
QNetworkAccessManager& sharedHttpClient() {
  static auto* client = new QNetworkAccessManager(QCoreApplication::instance());
  return *client;
}

// The TLS settings of image requests: the system roots, or the bundle VELLIX_CA_FILE names. The
// bundle is read again only when the variable names another file (a development backend started
// anew has a new authority).
const QSslConfiguration& imageTls() {
  static std::optional<std::string> readFrom;
  static QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  const std::optional<std::string> caFile = vellix::release::fileOverride("VELLIX_CA_FILE");
  if (caFile != readFrom) {
    tls = QSslConfiguration::defaultConfiguration();
    if (caFile) tls.setCaCertificates(QSslCertificate::fromPath(QString::fromStdString(*caFile)));
    readFrom = caFile;
  }
  return tls;
}

QCache<QString, QImage>& memoryCache() {
  static QCache<QString, QImage> cache(kMemoryCacheKilobytes);
  return cache;
}

std::map<std::string, std::vector<engine::async::Completer<ImageLoad>>>& loadsInFlight() {
  static std::map<std::string, std::vector<engine::async::Completer<ImageLoad>>> loads;
  return loads;
}

std::string newFileName() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

// Decodes with the image's orientation applied; a null image when the bytes are no image.
QImage decode(const QByteArray& bytes) {
  QBuffer buffer;
  buffer.setData(bytes);
  QImageReader reader(&buffer);
  reader.setAutoTransform(true);
  return reader.read();
}

struct FileRead {
  QByteArray bytes;
  QImage image;
};

// Only a regular file is read: a link could lead out of the cache folder, and opening a pipe
// would hold the reading thread.
FileRead readAndDecode(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return {};
  struct stat status {};
  QFile file;
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
      !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return {};
  }
  FileRead read{file.readAll(), {}};
  if (!read.bytes.isEmpty()) read.image = decode(read.bytes);
  return read;
}

// Writes under a temporary name and renames, so a recorded file is always whole.
bool writeWhole(const std::filesystem::path& path, const QByteArray& bytes) {
  std::error_code ec;
  if (!paths::ensurePrivateDirectory(path.parent_path())) return false;
  const auto partial = path.string() + ".partial";
  QFile file(QString::fromStdString(partial));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) return false;
  file.close();
  std::filesystem::rename(partial, path, ec);
  return !ec;
}

bool isFetchable(const QUrl& url) {
  return url.isValid() && (url.scheme() == "http" || url.scheme() == "https") && !url.host().isEmpty();
}

QCoro::Task<ImageLoad> loadFromNetwork(const std::string& url) {
  const QUrl address(QString::fromStdString(url));
  if (!isFetchable(address)) co_return ImageLoad{{}, "CachedImage refuses to fetch " + escapeForLog(url)};

  const qint64 maxBytes = settings::integer("VELLIX_IMAGE_MAX_BYTES", kDefaultMaxImageBytes);
  QNetworkRequest request(address);
  if (address.scheme() == "https") request.setSslConfiguration(imageTls());
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  QNetworkReply* reply = sharedHttpClient().get(request);
  QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, maxBytes](qint64 received, qint64 total) {
    if (received > maxBytes || total > maxBytes) reply->abort();
  });
  co_await qCoro(reply).waitForFinished();
  reply->deleteLater();

  // A transfer error after a "200" (a cut connection, the size cap) leaves part of the body, which
  // would decode to a half-grey picture and be kept for good.
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (reply->error() != QNetworkReply::NoError && (status == 0 || status == 200)) {
    co_return ImageLoad{{},
                        "CachedImage load failed: " + reply->errorString().toStdString() + ", " + escapeForLog(url)};
  }
  if (status != 200) {
    co_return ImageLoad{{}, "HTTP request failed, statusCode: " + std::to_string(status) + ", " + escapeForLog(url)};
  }
  const QByteArray bytes = reply->readAll();
  if (bytes.isEmpty()) co_return ImageLoad{{}, "CachedImage is an empty file: " + escapeForLog(url)};
  // The toolkit drops the header when it decompresses the body, so a length left is the body's own.
  const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
  if (announced.isValid() && bytes.size() < announced.toLongLong()) {
    co_return ImageLoad{{}, "CachedImage body is shorter than its Content-Length: " + escapeForLog(url)};
  }

  const QImage image = co_await QtConcurrent::run(decode, bytes);
  if (image.isNull()) co_return ImageLoad{{}, "CachedImage cannot decode " + escapeForLog(url)};

  // A second download of the same URL that finished later keeps the first file.
  if (!box::CachedImageBox::get(url)) {
    const auto path = paths::temporaryDirectory() / CachedImage::kCacheFolder / newFileName();
    const bool written = co_await QtConcurrent::run(writeWhole, path, bytes);
    if (written) {
      box::CachedImageBox::set(url, path.string());
    } else {
      log("CachedImage could not keep " + escapeForLog(url) + " in " + path.string(), LogLevel::warning);
    }
  }
  co_return ImageLoad{image, {}};
}

QCoro::Task<ImageLoad> loadUncached(std::string url) {
  try {
    if (const auto path = box::CachedImageBox::get(url)) {
      const QString file = QString::fromStdString(*path);
      if (QFile::exists(file)) {
        const FileRead read = co_await QtConcurrent::run(readAndDecode, file);
        if (!read.image.isNull()) co_return ImageLoad{read.image, {}};
        // An empty or damaged file is a miss: fetch the image again under a new name.
        log("CachedImage is an empty or unreadable file: " + *path, LogLevel::warning);
      }
      box::CachedImageBox::remove(url);
    }
    co_return co_await loadFromNetwork(url);
  } catch (const box::BoxNotOpen& error) {
    co_return ImageLoad{{}, error.what()};
  }
}

}  // namespace

QCoro::Task<ImageLoad> CachedImage::load() const {
  const std::string url = url_;
  const QString key = QString::fromStdString(url);
  if (const QImage* kept = memoryCache().object(key)) co_return ImageLoad{*kept, {}};

  auto& inFlight = loadsInFlight();
  if (auto it = inFlight.find(url); it != inFlight.end()) {
    engine::async::Completer<ImageLoad> joined;
    it->second.push_back(joined);
    co_return co_await joined.future();
  }

  inFlight[url];
  ImageLoad result = co_await loadUncached(url);
  if (!result.image.isNull()) {
    memoryCache().insert(key, new QImage(result.image),
                         std::max<int>(1, static_cast<int>(result.image.sizeInBytes() / 1024)));
  }
  auto waiters = std::move(inFlight[url]);
  inFlight.erase(url);
  for (auto& waiter : waiters) waiter.complete(result);
  co_return result;
}

void CachedImage::clearMemoryCache() { memoryCache().clear(); }

}  // namespace dorvel
