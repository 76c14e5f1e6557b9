#pragma once

// The pictures of the discovery pages: a user's round avatar and the stand-in picture of a space
// without images. Pictures from the network load through the disk-cached image; the stand-ins are
// the application's image assets.

#include <QImage>
#include <QWidget>

#include <string>

namespace dorvel {
class CachedImageView;
}

namespace dorvel::widgets {

// The picture of a user without one, the same in every avatar: the asset "assets/images/avatar.png".
QImage defaultAvatarImage();

// A circle `size` px across with a light ring `ringWidth` wide, showing `url` scaled to cover it,
// or the default avatar when `url` is empty.
class AvatarPicture : public QWidget {
 public:
  AvatarPicture(const std::string& url, double size, double ringWidth, QWidget* parent = nullptr);
  // The picture, or null for the default avatar.
  CachedImageView* image() const { return image_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double ringWidth_;
  CachedImageView* image_ = nullptr;
  QImage standIn_;  // the asset, when there is no picture
  class Ring;
};

// The picture of a space that has none: the asset "assets/images/default_image.png" covering it.
class DefaultGamePicture : public QWidget {
 public:
  explicit DefaultGamePicture(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage image_;
};

}  // namespace dorvel::widgets
