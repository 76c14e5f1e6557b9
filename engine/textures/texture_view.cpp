/*
 * Paints one registry texture by pulling its pixels: the signals only set state and ask for a
 * repaint, and paintEvent does the copy, so several frames announced between two paints cost one
 * fetch.
 */
#include "engine/textures/texture_view.h"

#include <QPainter>

namespace engine {

TextureView::TextureView(TextureRegistry& registry, int64_t textureId, QWidget* parent)
    : QWidget(parent), registry_(&registry), textureId_(textureId) {
  connect(&registry, &TextureRegistry::frameAvailable, this, &TextureView::onFrameAvailable);
  connect(&registry, &TextureRegistry::textureUnregistered, this, &TextureView::onTextureUnregistered);
}

void TextureView::onFrameAvailable(qint64 id) {
  if (id != textureId_) return;
  needsFetch_ = true;
  update();
}

void TextureView::onTextureUnregistered(qint64 id) {
  if (id != textureId_) return;
  frame_ = QImage();
  needsFetch_ = false;
  update();
}

void TextureView::paintEvent(QPaintEvent*) {
  // registry_ becomes null once the registry is destroyed; the view then goes on painting the last
  // frame it fetched.
  if (needsFetch_ && registry_) {
    needsFetch_ = false;
    if (auto texture = registry_->texture(textureId_)) {
      QImage fetched = texture->copyPixelBuffer();
      if (!fetched.isNull()) frame_ = std::move(fetched);
    }
  }
  if (frame_.isNull()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.drawImage(rect(), frame_);
}

}  // namespace engine
