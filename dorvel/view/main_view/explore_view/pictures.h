#pragma once

// The pictures of the discovery pages: a user's round avatar and the stand-in picture of a space
// without images. Both load through the disk-cached image; the stand-ins are drawn, not files.

#include <QWidget>

#include <string>

namespace dorvel {
class CachedImageView;
}

namespace dorvel::main_view {

// A circle `size` px across with a light ring `ringWidth` wide, showing `url` scaled to cover it,
// or the drawn default avatar when `url` is empty.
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
  class Ring;
};

// The picture of a space that has none: a dark area with the logo mark in its middle.
class DefaultGamePicture : public QWidget {
 public:
  explicit DefaultGamePicture(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace dorvel::main_view
