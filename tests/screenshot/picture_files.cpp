/*
 * Makes the input pictures for the screenshot tests: one whose pixels encode their own position,
 * and a JPEG stored turned, with a tag that says how to turn it back. Failures to encode throw, so
 * a test stops there instead of judging a broken input.
 */
#include "tests/screenshot/picture_files.h"

#include <QBuffer>
#include <QImageWriter>
#include <QTransform>

#include <stdexcept>

#include "tests/support/test_support.h"

namespace vellix::test {

// Unique for x and y below 4096: red and green hold the remainders, blue the two quotients. (1999,
// 948) gives red 207, green 180 and blue 7 * 16 + 3 = 115.
QRgb coordinateColour(int x, int y) { return qRgb(x % 256, y % 256, (x / 256) * 16 + y / 256); }

QImage coordinatePicture(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) line[x] = coordinateColour(x, y);
  }
  return image;
}

void writePng(const QImage& image, const std::filesystem::path& path) {
  if (!image.save(QString::fromStdString(path.string()), "png")) throw std::runtime_error("cannot write the PNG");
}

void writeJpegWithOrientation6(const QImage& upright, const std::filesystem::path& path) {
  // Orientation 6 asks to turn the stored picture a quarter clockwise, so it is stored turned back.
  const QImage stored = upright.transformed(QTransform().rotate(-90));
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(95);
  if (!writer.write(stored)) throw std::runtime_error("cannot encode the JPEG");

  // APP1 "Exif": a little-endian TIFF header and one IFD with the single entry Orientation = 6.
  const QByteArray exif = QByteArray("Exif\0\0", 6) + QByteArray::fromHex("49492a0008000000") +
                          QByteArray::fromHex(
                              "0100"
                              "1201"
                              "0300"
                              "01000000"
                              "06000000"
                              "00000000");
  // The length field counts its own two bytes but not the marker: 32 + 2 = 34, written with the
  // high byte first as 00 22.
  const int length = exif.size() + 2;
  QByteArray segment = QByteArray::fromHex("ffe1");
  segment.append(static_cast<char>(length >> 8));
  segment.append(static_cast<char>(length & 0xFF));
  segment.append(exif);
  jpeg.insert(2, segment);  // right after the start-of-image marker
  writeFile(path, std::string_view(jpeg.constData(), static_cast<std::size_t>(jpeg.size())));
}

}  // namespace vellix::test
