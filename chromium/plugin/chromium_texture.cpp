/*
 * Builds whole frames out of the kit's pixels and swaps them in for the painting side. Each
 * present call first copies its input into an image of its own, merges page and popup when both
 * exist, and hands the result to install; copyPixelBuffer later moves it from back_ to front_.
 * Unusable input yields a null image, and what was in place stays.
 */
#include "chromium/plugin/chromium_texture.h"

#include <QRect>

#include <cstring>
#include <utility>

namespace chromium {

ChromiumTexture::ChromiumTexture() : back_(1, 1, QImage::Format_ARGB32_Premultiplied) { back_.fill(0); }

namespace {

QImage frameFrom(const uint8_t* bgra, int width, int height, int strideBytes) {
  // Dividing the stride avoids overflow in width * 4: for width 100 a stride of 400 passes, while
  // 399 gives 99 and fails.
  if (!bgra || width < 1 || height < 1 || strideBytes / 4 < width) return {};
  QImage frame(width, height, QImage::Format_ARGB32_Premultiplied);
  if (frame.isNull()) return {};
  const auto rowBytes = static_cast<std::size_t>(width) * 4;
  for (int row = 0; row < height; ++row) {
    std::memcpy(frame.scanLine(row), bgra + static_cast<std::ptrdiff_t>(row) * strideBytes, rowBytes);
  }
  return frame;
}

}  // namespace

void ChromiumTexture::presentToBackBuffer(const uint8_t* bgra, int width, int height, int strideBytes) {
  QImage frame = frameFrom(bgra, width, height, strideBytes);
  if (frame.isNull()) return;
  page_ = std::move(frame);
  install(popup_.isNull() ? page_ : pageWithPopup());
}

void ChromiumTexture::presentPopup(const uint8_t* bgra, int width, int height, int strideBytes, QPoint at) {
  QImage popup = frameFrom(bgra, width, height, strideBytes);
  if (popup.isNull()) return;
  popup_ = std::move(popup);
  popupAt_ = at;
  if (!page_.isNull()) install(pageWithPopup());
}

void ChromiumTexture::hidePopup() {
  if (popup_.isNull()) return;
  popup_ = QImage();
  if (!page_.isNull()) install(page_);
}

QImage ChromiumTexture::pageWithPopup() const {
  QImage composed = page_.copy();
  // A popup 50 wide at x = 80 on a page 100 wide keeps columns 80 to 99. With no overlap the loop
  // does not run.
  const QRect area = QRect(popupAt_, popup_.size()).intersected(composed.rect());
  for (int y = area.top(); y <= area.bottom(); ++y) {
    std::memcpy(composed.scanLine(y) + static_cast<std::ptrdiff_t>(area.left()) * 4,
                popup_.constScanLine(y - popupAt_.y()) + static_cast<std::ptrdiff_t>(area.left() - popupAt_.x()) * 4,
                static_cast<std::size_t>(area.width()) * 4);
  }
  return composed;
}

void ChromiumTexture::install(QImage frame) {
  QImage replaced;
  {
    std::lock_guard lock(mutex_);
    replaced = std::exchange(back_, std::move(frame));
  }
  // `replaced`, a frame never shown, is freed here, outside the lock.
}

QImage ChromiumTexture::copyPixelBuffer() {
  // Declared before the lock and so destroyed after the unlock: the old front is let go without
  // holding up the writer.
  QImage previous;
  std::lock_guard lock(mutex_);
  if (!back_.isNull()) previous = std::exchange(front_, std::exchange(back_, QImage()));
  return front_;
}

}  // namespace chromium
