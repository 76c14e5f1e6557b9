#pragma once

// Pictures the screenshot tests convert and upload, written as real files.

#include <QImage>

#include <filesystem>

namespace vellix::test {

// A w x h picture whose every pixel tells its own place: red = x % 256, green = y % 256,
// blue = (x / 256) * 16 + y / 256.
QImage coordinatePicture(int width, int height);
QRgb coordinateColour(int x, int y);

// Writes `image` as PNG.
void writePng(const QImage& image, const std::filesystem::path& path);

// Writes `upright` as a JPEG stored turned a quarter to the left, with the EXIF orientation 6 that
// tells a viewer to turn it back.
void writeJpegWithOrientation6(const QImage& upright, const std::filesystem::path& path);

}  // namespace vellix::test
