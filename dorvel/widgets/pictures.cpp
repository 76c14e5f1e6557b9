#include "dorvel/widgets/pictures.h"

#include "dorvel/cached_image/cached_image_view.h"
#include "dorvel/styles/palette.h"
#include "dorvel/widgets/asset_image.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace dorvel::widgets {

namespace {

// `image` scaled to cover `area` and cut to it, centred.
void paintCover(QPainter& painter, const QImage& image, const QRectF& area) {
  if (image.isNull() || area.isEmpty()) return;
  // The drawing may run past `area`, and the caller's clip or the widget's edge cuts it: a 200x100
  // image over a 50x50 area at the origin scales to 100x50 and is drawn from x = -25.
  const QSizeF scaled = QSizeF(image.size()).scaled(area.size(), Qt::KeepAspectRatioByExpanding);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(QRectF(area.center().x() - scaled.width() / 2, area.center().y() - scaled.height() / 2,
                           scaled.width(), scaled.height()),
                    image);
}

}  // namespace

QImage defaultAvatarImage() { return assetImage("assets/images/avatar.png"); }

// Drawn over the picture, so the ring covers its edge.
class AvatarPicture::Ring : public QWidget {
 public:
  Ring(double ringWidth, QWidget* parent) : QWidget(parent), ringWidth_(ringWidth) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (ringWidth_ <= 0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgba(palette::kAvatarPictureBorder), ringWidth_));
    painter.setBrush(Qt::NoBrush);
    // A pen is centred on its path, so half its width would fall outside the widget; a ring 2 wide
    // is moved in by 1 and its outer edge meets the widget's edge.
    const double inset = ringWidth_ / 2;
    painter.drawEllipse(QRectF(rect()).adjusted(inset, inset, -inset, -inset));
  }

 private:
  double ringWidth_;
};

AvatarPicture::AvatarPicture(const std::string& url, double size, double ringWidth, QWidget* parent)
    : QWidget(parent), ringWidth_(ringWidth) {
  setObjectName("avatarPicture");
  // Widgets have whole-pixel sizes, so 36.5 becomes 37, while the corner radius below keeps the
  // exact half, 18.25.
  const int side = static_cast<int>(std::lround(size));
  setFixedSize(side, side);
  if (url.empty()) {
    standIn_ = defaultAvatarImage();
  } else {
    image_ = new CachedImageView(this);
    image_->setGeometry(rect());
    image_->setRadius(size / 2);
    image_->setPlaceholderColor(QColor::fromRgba(palette::kAvatarPictureFill));
    image_->setImage(CachedImage(url));
  }
  // Created after the image view, because later siblings stack above earlier ones.
  auto* ring = new Ring(ringWidth, this);
  ring->setGeometry(rect());
}

void AvatarPicture::paintEvent(QPaintEvent*) {
  // The child view covers the whole widget and draws the picture.
  if (image_ != nullptr) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF area(rect());
  QPainterPath circle;
  circle.addEllipse(area);
  painter.setClipPath(circle);
  painter.fillRect(area, QColor::fromRgba(palette::kAvatarPictureFill));
  paintCover(painter, standIn_, area);
}

DefaultGamePicture::DefaultGamePicture(QWidget* parent)
    : QWidget(parent), image_(assetImage("assets/images/default_image.png")) {
  setObjectName("defaultGamePicture");
}

void DefaultGamePicture::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor::fromRgba(palette::kDetailPicturePlaceholder));
  paintCover(painter, image_, QRectF(rect()));
}

}  // namespace dorvel::widgets
