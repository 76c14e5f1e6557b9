#pragma once

#include <QImage>

#include <cstdint>
#include <mutex>

#include "engine/textures/texture_registry.h"

namespace chromium {

// Carries painted frames from the kit (UI thread, inside a pump slice) to whoever paints the
// view. Two buffers: each paint copies the frame once into a fresh back buffer; a fetch takes the
// back buffer as the new front only when a frame came since the last fetch, so a fetch with no
// new frame keeps showing the current one. The lock guards only the exchange of buffers; copies
// happen outside it, and the image handed out shares the front's pixels (nothing writes into a
// buffer once it has been put in place).
class ChromiumTexture : public engine::Texture {
 public:
  ChromiumTexture();

  // A frame of width x height premultiplied BGRA pixels, rows `strideBytes` apart. A frame smaller
  // than 1 x 1, or a stride shorter than a row, is ignored.
  void presentToBackBuffer(const uint8_t* bgra, int width, int height, int strideBytes);

  // The newest frame; before any paint a 1 x 1 transparent pixel.
  QImage copyPixelBuffer() override;

 private:
  std::mutex mutex_;
  QImage front_;
  QImage back_;
};

}  // namespace chromium
