#pragma once

// Screenshots in the three sizes of a space's pictures (20:9): the picture is oriented as its EXIF
// data says, cut to 20:9 around its centre, sampled (nearest pixel, no smoothing) to each size and
// written as PNG into a new private folder of its own inside the temporary directory.
//
//   if (!co_await screenshot::isValidImage(path)) { warn; co_return; }
//   std::optional<screenshot::ConvertedPicture> picture = co_await screenshot::convertImageV2(path);
//
// Decoding, sampling and encoding run on the thread pool; the tasks resume on the UI loop. The
// functions below are called on the UI loop: the first call raises Qt's decode limit there, before
// any read is handed to a thread.

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QImage>
#include <QRect>
#include <QString>

#include <array>
#include <filesystem>
#include <optional>
#include <string>

namespace dorvel::screenshot {

struct PictureVersion {
  int width;
  int height;
  const char* name;  // the file is "<name>.png"
};

// default (the space's defaultUrl and the feedback screenshot), desktop, mobile.
inline constexpr std::array<PictureVersion, 3> kPictureVersions{{
    {1440, 648, "default"},
    {720, 324, "desktop"},
    {360, 162, "mobile"},
}};

// The three files of one converted picture, in the order of kPictureVersions, and their folder.
struct ConvertedPicture {
  std::filesystem::path folder;
  std::array<std::filesystem::path, kPictureVersions.size()> files;
};

// True when `path` holds an image that, upright, is at least 1440 x 648. Only the header is read,
// so a large photo is judged by its size; a file that cannot be read or is no image answers false.
QCoro::Task<bool> isValidImage(QString path);

// Decodes `path` once and writes the three versions into a new folder (mode 0700) named by a
// random UUID without hyphens. None when the file cannot be read or decoded, holds more pixels
// than a picture may have, or a version cannot be written (logged; nothing is left behind).
QCoro::Task<std::optional<ConvertedPicture>> convertImageV2(QString path);

// The picture of a card, or why there is none.
struct Cover {
  QImage image;         // null on failure
  std::string failure;  // what went wrong; empty when `image` holds the picture
};

// The picture at `path` read upright and cut to cover `size` around its centre, decoded straight at
// about that size (a JPEG decodes scaled, so a large photo stays cheap): the picture of a card.
// Called on the UI loop; the file is read on the thread pool. Only a regular file is read: a pipe,
// a device or a folder ends the read at once with its failure.
QFuture<Cover> readCover(const QString& path, QSize size);

// The part of a w x h picture kept for a W x H version, centred on the long side. The side that is
// not cut loses its last column or row (the crop the pictures have always had).
QRect cropRect(QSize source, QSize target);

// One version of an upright `image`: cropRect, then one source pixel per target pixel (column
// floor(c * cropWidth / W), row floor(r * cropHeight / H)), encoded as PNG into
// `folder`/`fileName`.png (mode 0600, replacing a file of that name). Runs on any thread.
std::optional<std::filesystem::path> convertImageWithSize(const QImage& image, int width, int height,
                                                          const std::filesystem::path& folder,
                                                          const std::string& fileName);

}  // namespace dorvel::screenshot
