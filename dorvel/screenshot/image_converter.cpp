#include "dorvel/screenshot/image_converter.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <vector>

#include "dorvel/utils/log.h"
#include "dorvel/utils/paths.h"
#include "platform/posix/descriptor.h"

namespace dorvel::screenshot {
namespace {

// Qt refuses to decode a picture above 128 MiB by default, which a 50-megapixel phone photo passes.
// The limit is raised for every reader of the process; a picture's own size is then checked
// against kMaxPixels before it is decoded, so a forged header cannot ask for more.
constexpr int kDecodeLimitMiB = 1024;
constexpr std::int64_t kMaxPixels = 250'000'000;

// The limit is one setting of the whole process that every reader thread reads, so it is written
// once, on the UI loop, before the first read is handed to a thread.
void raiseDecodeLimit() {
  static const bool raised = [] {
    if (QImageReader::allocationLimit() < kDecodeLimitMiB) QImageReader::setAllocationLimit(kDecodeLimitMiB);
    return true;
  }();
  (void)raised;
}

bool tooManyPixels(QSize size) {
  return static_cast<std::int64_t>(size.width()) * static_cast<std::int64_t>(size.height()) > kMaxPixels;
}

// Opens `path` into `file` only when it is a regular file. The open does not block, so a pipe or a
// device is refused at once rather than holding the reading thread; a link to a regular file (a
// picked photo may be one) is followed.
bool openRegularFile(const QString& path, QFile& file, std::string& failure) {
  vellix::posix::Descriptor descriptor(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat status {};
  if (!descriptor.valid() || ::fstat(descriptor.get(), &status) != 0) {
    failure = std::string("cannot open the file: ") + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    failure = "not a regular file";
    return false;
  }
  // O_NONBLOCK changes nothing for the reads of a regular file, so the descriptor is used as it is.
  if (!file.open(descriptor.get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    failure = "cannot open the file";
    return false;
  }
  descriptor.release();
  return true;
}

// Sets `reader` to recognise the format by the content and to turn the picture upright as its EXIF
// orientation says.
void readUpright(QImageReader& reader) {
  reader.setDecideFormatFromContent(true);
  reader.setAutoTransform(true);
}

// The size of the reader's picture once upright, from its header; invalid when the header does not
// tell.
QSize uprightSize(QImageReader& reader) {
  QSize size = reader.size();
  if (size.isValid() && (reader.transformation() & QImageIOHandler::TransformationRotate90)) size.transpose();
  return size;
}

bool isValidImageNow(const QString& path) {
  QFile file;
  std::string failure;
  if (!openRegularFile(path, file, failure)) return false;
  QImageReader reader(&file);
  readUpright(reader);
  QSize size = uprightSize(reader);
  if (!size.isValid()) {
    // A format whose header does not carry the size is decoded to learn it.
    if (!reader.canRead()) return false;
    size = reader.read().size();
  }
  return size.width() >= kPictureVersions[0].width && size.height() >= kPictureVersions[0].height;
}

// Decoded upright, in a 32-bit format whose pixels are read one QRgb at a time.
std::optional<QImage> decodeUpright(const QString& path, std::string& failure) {
  QFile file;
  if (!openRegularFile(path, file, failure)) return std::nullopt;
  QImageReader reader(&file);
  readUpright(reader);
  const QSize size = uprightSize(reader);
  if (size.isValid() && tooManyPixels(size)) {
    failure = "the picture has more than " + std::to_string(kMaxPixels) + " pixels";
    return std::nullopt;
  }
  QImage image = reader.read();
  if (image.isNull()) {
    failure = reader.errorString().toStdString();
    return std::nullopt;
  }
  const QImage::Format format = image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
  if (image.format() != format) image.convertTo(format);
  return image;
}

QImage sampleNearest(const QImage& source, QRect crop, QSize target) {
  QImage sampled(target, source.format());
  std::vector<int> columns(static_cast<std::size_t>(target.width()));
  for (int column = 0; column < target.width(); ++column) {
    columns[static_cast<std::size_t>(column)] =
        crop.x() + static_cast<int>(std::int64_t{column} * crop.width() / target.width());
  }
  for (int row = 0; row < target.height(); ++row) {
    const int sourceRow = crop.y() + static_cast<int>(std::int64_t{row} * crop.height() / target.height());
    const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(sourceRow));
    auto* out = reinterpret_cast<QRgb*>(sampled.scanLine(row));
    for (int column = 0; column < target.width(); ++column) out[column] = in[columns[static_cast<std::size_t>(column)]];
  }
  return sampled;
}

std::optional<ConvertedPicture> convertNow(const QString& path) {
  std::string failure;
  const std::optional<QImage> image = decodeUpright(path, failure);
  if (!image) {
    log("Convert image failed: " + escapeForLog(failure, 200));
    return std::nullopt;
  }
  ConvertedPicture picture;
  picture.folder = paths::temporaryDirectory() / QUuid::createUuid().toString(QUuid::Id128).toStdString();
  for (std::size_t i = 0; i < kPictureVersions.size(); ++i) {
    const PictureVersion& version = kPictureVersions[i];
    auto file = convertImageWithSize(*image, version.width, version.height, picture.folder, version.name);
    if (!file) {
      log(std::string("Convert image failed: cannot write the ") + version.name + " version");
      std::error_code ignored;
      std::filesystem::remove_all(picture.folder, ignored);
      return std::nullopt;
    }
    picture.files[i] = std::move(*file);
  }
  return picture;
}

Cover readCoverNow(const QString& path, QSize size) {
  QFile file;
  std::string failure;
  if (!openRegularFile(path, file, failure)) return {{}, failure};
  QImageReader reader(&file);
  readUpright(reader);
  const QSize upright = uprightSize(reader);
  if (upright.isValid() && !upright.isEmpty()) {
    QSize scaled = upright.scaled(size, Qt::KeepAspectRatioByExpanding);
    if (reader.transformation() & QImageIOHandler::TransformationRotate90) scaled.transpose();
    reader.setScaledSize(scaled);
  }
  const QImage image = reader.read();
  if (image.isNull()) return {{}, reader.errorString().toStdString()};
  const QImage cover = image.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
  return {
      cover.copy((cover.width() - size.width()) / 2, (cover.height() - size.height()) / 2, size.width(), size.height()),
      {}};
}

}  // namespace

QFuture<Cover> readCover(const QString& path, QSize size) {
  raiseDecodeLimit();
  return QtConcurrent::run(readCoverNow, path, size);
}

QRect cropRect(QSize source, QSize target) {
  const double w = source.width();
  const double h = source.height();
  const double targetWidth = target.width();
  const double targetHeight = target.height();
  if (w * targetHeight < h * targetWidth) {
    const double excess = h - (targetHeight / targetWidth) * w;
    const int top = static_cast<int>(excess / 2);
    return QRect(0, top, source.width() - 1, source.height() - 2 * top);
  }
  const double excess = w - (targetWidth / targetHeight) * h;
  const int left = static_cast<int>(excess / 2);
  return QRect(left, 0, source.width() - 2 * left, source.height() - 1);
}

std::optional<std::filesystem::path> convertImageWithSize(const QImage& image, int width, int height,
                                                          const std::filesystem::path& folder,
                                                          const std::string& fileName) {
  const QRect crop = cropRect(image.size(), QSize(width, height)) & image.rect();
  if (crop.isEmpty() || width <= 0 || height <= 0) return std::nullopt;
  const bool direct = image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32;
  const QImage sampled = sampleNearest(
      direct ? image : image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32),
      crop, QSize(width, height));
  if (!paths::ensurePrivateDirectory(folder)) return std::nullopt;
  const std::filesystem::path target = folder / (fileName + ".png");
  QFile file(QString::fromStdString(target.string()));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
    return std::nullopt;
  }
  QImageWriter writer(&file, "png");
  if (!writer.write(sampled) || !file.flush()) {
    file.close();
    file.remove();
    return std::nullopt;
  }
  return target;
}

QCoro::Task<bool> isValidImage(QString path) {
  raiseDecodeLimit();
  co_return co_await QtConcurrent::run(isValidImageNow, path);
}

QCoro::Task<std::optional<ConvertedPicture>> convertImageV2(QString path) {
  raiseDecodeLimit();
  co_return co_await QtConcurrent::run(convertNow, path);
}

}  // namespace dorvel::screenshot
