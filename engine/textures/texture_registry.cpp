/*
 * Maps ids to shared textures under a mutex and announces new frames and removals through signals.
 * A lookup hands out its own shared_ptr, so a caller can finish with a texture that is
 * unregistered meanwhile. Signals are emitted with the mutex released.
 */
#include "engine/textures/texture_registry.h"

#include <QPointer>
#include <QtGlobal>

#include <stdexcept>

#include "engine/async/ui_loop.h"

namespace engine {

TextureRegistry::TextureRegistry(QObject* parent) : QObject(parent) {}

TextureRegistry::~TextureRegistry() = default;

int64_t TextureRegistry::registerTexture(std::shared_ptr<Texture> texture) {
  Q_ASSERT_X(onUiLoop(), "TextureRegistry::registerTexture", "textures are registered on the UI loop");
  if (!texture) throw std::invalid_argument("registerTexture needs a texture");
  std::lock_guard lock(mutex_);
  const int64_t id = nextId_++;
  textures_.emplace(id, std::move(texture));
  return id;
}

bool TextureRegistry::unregisterTexture(int64_t id) {
  Q_ASSERT_X(onUiLoop(), "TextureRegistry::unregisterTexture", "textures are unregistered on the UI loop");
  std::shared_ptr<Texture> released;  // freed outside the lock
  {
    std::lock_guard lock(mutex_);
    const auto found = textures_.find(id);
    if (found == textures_.end()) return false;
    released = std::move(found->second);
    textures_.erase(found);
  }
  // std::mutex isn't recursive, so a directly connected slot that calls texture() would deadlock
  // if this were emitted under the lock.
  emit textureUnregistered(id);
  return true;
}

bool TextureRegistry::markFrameAvailable(int64_t id) {
  {
    std::lock_guard lock(mutex_);
    if (!textures_.contains(id)) return false;
  }
  if (onUiLoop()) {
    emit frameAvailable(id);
  } else {
    // The registry may be gone when this runs, hence the QPointer. The id may be gone too;
    // texture() then answers null.
    postToUiLoop([self = QPointer<TextureRegistry>(this), id] {
      if (self) emit self->frameAvailable(id);
    });
  }
  return true;
}

std::shared_ptr<Texture> TextureRegistry::texture(int64_t id) const {
  std::lock_guard lock(mutex_);
  const auto found = textures_.find(id);
  return found == textures_.end() ? nullptr : found->second;
}

}  // namespace engine
