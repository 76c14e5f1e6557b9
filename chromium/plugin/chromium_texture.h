#pragma once

#include <QImage>
#include <QPoint>

#include <cstdint>
#include <mutex>

#include "engine/textures/texture_registry.h"

namespace chromium {

// Carries painted frames from the kit (UI thread, inside a pump slice) to whoever paints the
// view. Two buffers: each paint copies the frame once into a fresh back buffer; a fetch takes the
// back buffer as the new front only when a frame came since the last fetch, so a fetch with no
// new frame keeps showing the current one. The lock guards only the exchange of buffers; copies
// happen outside it (an open popup costs one more copy, of the page it is drawn on), and the image handed out shares the front's pixels (nothing writes into a
// buffer once it has been put in place).
class ChromiumTexture : public engine::Texture {
 public:
  ChromiumTexture();

  // A page frame of width x height premultiplied BGRA pixels, rows `strideBytes` apart; an open
  // popup is drawn over it. A frame smaller than 1 x 1, or a stride shorter than a row, is ignored.
  void presentToBackBuffer(const uint8_t* bgra, int width, int height, int strideBytes);
  // A popup frame, in the same form, drawn over the newest page frame with its top left corner at
  // `at` (device pixels) and clipped to the page; it stays over later page frames until hidePopup.
  void presentPopup(const uint8_t* bgra, int width, int height, int strideBytes, QPoint at);
  // The popup closed: the newest page frame is shown alone again.
  void hidePopup();

  // The newest frame; before any paint a 1 x 1 transparent pixel.
  QImage copyPixelBuffer() override;

 private:
  void install(QImage frame);
  QImage pageWithPopup() const;

  // The writer's own: the newest page frame and the open popup (touched by the writer only).
  QImage page_;
  QImage popup_;
  QPoint popupAt_;

  std::mutex mutex_;
  QImage front_;
  QImage back_;
};

}  // namespace chromium
