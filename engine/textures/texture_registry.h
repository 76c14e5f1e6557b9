#pragma once

#include <QImage>
#include <QObject>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

// Textures: pixel sources (for example an off-screen browser) that views on the UI show.
namespace engine {

class Texture {
 public:
  virtual ~Texture() = default;

  // The frame to show now, as QImage::Format_ARGB32_Premultiplied (BGRA bytes in memory). A null
  // image means there is nothing to give; the view keeps what it showed. Called on the UI loop
  // when a view paints after markFrameAvailable; an implementation whose frames are produced on
  // another thread guards its buffers with its own lock.
  virtual QImage copyPixelBuffer() = 0;
};

// Holds the registered textures by id. register/unregister on the UI loop; markFrameAvailable
// from any thread (the views are told on the UI loop).
class TextureRegistry : public QObject {
  Q_OBJECT

 public:
  explicit TextureRegistry(QObject* parent = nullptr);
  ~TextureRegistry() override;

  // The registry keeps the texture alive until it is unregistered. Ids start at 1 and are never
  // reused.
  int64_t registerTexture(std::shared_ptr<Texture> texture);
  // Answers whether the id was registered.
  bool unregisterTexture(int64_t id);
  // Tells the views of `id` to fetch a new frame. Answers false for an unknown id.
  bool markFrameAvailable(int64_t id);

  // The texture of `id`, or null.
  std::shared_ptr<Texture> texture(int64_t id) const;

 signals:
  void frameAvailable(qint64 id);
  void textureUnregistered(qint64 id);

 private:
  mutable std::mutex mutex_;
  std::map<int64_t, std::shared_ptr<Texture>> textures_;
  int64_t nextId_ = 1;
};

}  // namespace engine
