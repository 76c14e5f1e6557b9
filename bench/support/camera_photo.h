#pragma once

// A 4032 x 3024 photo-like JPEG (smooth light with fine noise, as a phone camera gives), written
// once to `file`.

#include <QImage>
#include <QImageWriter>
#include <QString>

#include <random>

namespace vellix::bench {

inline bool writeCameraPhoto(const QString& file) {
  QImage image(4032, 3024, QImage::Format_RGB32);
  std::mt19937 noise(7);
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const int grain = static_cast<int>(noise() % 24);
      line[x] = qRgb((x / 16 + grain) % 256, (y / 12 + grain) % 256, ((x + y) / 28 + grain) % 256);
    }
  }
  QImageWriter writer(file, "jpeg");
  writer.setQuality(90);
  return writer.write(image);
}

}  // namespace vellix::bench
