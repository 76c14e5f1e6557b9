#include "chromium/plugin/chromium_texture.h"

#include <cstring>
#include <utility>

namespace chromium {

ChromiumTexture::ChromiumTexture() : back_(1, 1, QImage::Format_ARGB32_Premultiplied) { back_.fill(0); }

void ChromiumTexture::presentToBackBuffer(const uint8_t* bgra, int width, int height, int strideBytes) {
  if (!bgra || width < 1 || height < 1 || strideBytes / 4 < width) return;
  QImage frame(width, height, QImage::Format_ARGB32_Premultiplied);
  if (frame.isNull()) return;
  const auto rowBytes = static_cast<std::size_t>(width) * 4;
  for (int row = 0; row < height; ++row) {
    std::memcpy(frame.scanLine(row), bgra + static_cast<std::ptrdiff_t>(row) * strideBytes, rowBytes);
  }
  QImage replaced;
  {
    std::lock_guard lock(mutex_);
    replaced = std::exchange(back_, std::move(frame));
  }
  // `replaced`, a frame never shown, is freed here, outside the lock.
}

QImage ChromiumTexture::copyPixelBuffer() {
  QImage previous;
  std::lock_guard lock(mutex_);
  if (!back_.isNull()) previous = std::exchange(front_, std::exchange(back_, QImage()));
  return front_;
}

}  // namespace chromium
