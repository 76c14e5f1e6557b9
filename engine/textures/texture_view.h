#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <cstdint>

#include "engine/textures/texture_registry.h"

namespace engine {

// Shows the texture with one id, stretched to the widget without filtering. It fetches a frame
// when it first paints and after each markFrameAvailable of its id; other repaints reuse the
// frame it has. An unregistered id leaves the widget blank.
class TextureView : public QWidget {
  Q_OBJECT

 public:
  TextureView(TextureRegistry& registry, int64_t textureId, QWidget* parent = nullptr);

  int64_t textureId() const { return textureId_; }
  // The frame last fetched (null before the first).
  const QImage& currentFrame() const { return frame_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void onFrameAvailable(qint64 id);
  void onTextureUnregistered(qint64 id);

  QPointer<TextureRegistry> registry_;
  int64_t textureId_;
  QImage frame_;
  bool needsFetch_ = true;
};

}  // namespace engine
