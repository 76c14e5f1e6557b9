#include "dorvel/view/main_view/space_view/space_screen_shot_card.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <utility>

#include "dorvel/cached_image/cached_image.h"
#include "dorvel/screenshot/image_converter.h"
#include "dorvel/styles/icons.h"
#include "dorvel/utils/log.h"
#include "dorvel/view/main_view/space_view/painted_control.h"
#include "dorvel/widgets/text_style.h"
#include "engine/async/uncaught_error.h"
#include <QCoro/QCoroFuture>

namespace dorvel::main_view {

namespace {

constexpr QRgb kVeil = 0xCC000000;

void drawCover(QPainter& painter, const QImage& image, const QRectF& target) {
  if (image.isNull()) return;
  const QSizeF scaled = QSizeF(image.size()).scaled(target.size(), Qt::KeepAspectRatioByExpanding);
  const double factor = scaled.width() / image.width();
  const QSizeF sourceSize(target.width() / factor, target.height() / factor);
  const QRectF source(QPointF((image.width() - sourceSize.width()) / 2, (image.height() - sourceSize.height()) / 2),
                      sourceSize);
  painter.drawImage(target, image, source);
}

}  // namespace

QPolygonF featureClipper(double width) {
  return QPolygonF({QPointF(width / 2 - 11, 0), QPointF(width / 2 + 25, 0), QPointF(width, 25), QPointF(width, 45),
                    QPointF(width / 2 - 11, 0)});
}

QString progressText(double fraction) { return QString::number(fraction * 100, 'f', 1) + "%"; }

SpaceScreenShotCard::SpaceScreenShotCard(ScreenShotRef entity, std::function<void(const ScreenShotRef&)> onSetFeatured,
                               std::function<void(const ScreenShotRef&)> onDelete, QWidget* parent)
    : widgets::HoverControl(parent),
      entity_(std::move(entity)),
      shownUploading_(entity_->isUploading),
      shownFeatured_(entity_->isFeatured) {
  setObjectName("screenShotCard");
  setFixedSize(kScreenShotCellWidth, kScreenShotCellHeight);
  if (entity_->isUploading && entity_->progress) {
    progressSubscription_ = entity_->progress->listen([this](double fraction) {
      progress_ = std::clamp(fraction, 0.0, 1.0);
      // Only this card: the dialog around it stays as it is.
      update();
    });
  } else {
    log("imageUrl: " + escapeForLog(entity_->defaultUrl, 300));
  }
  delete_ = new PaintedControl(
      {24, 24},
      [](QPainter& painter, const PaintedControl&) {
        styles::paintColoredIcon(painter, styles::ColoredIcons::delete_screent_shot(), {0, 0}, 24, 1.5);
      },
      this);
  delete_->setObjectName("deleteScreenShot");
  delete_->setCursor(Qt::PointingHandCursor);
  delete_->move(kScreenShotCellWidth - 24, 0);
  connect(delete_, &HoverControl::clicked, this, [this, onDelete = std::move(onDelete)] {
    const ScreenShotRef entity = entity_;  // the grid lets this card go
    if (onDelete) onDelete(entity);
  });
  featureBar_ = new PaintedControl(
      {kScreenShotPicture.width(), 18},
      [](QPainter& painter, const PaintedControl& self) {
        painter.fillRect(self.rect(), QColor::fromRgba(kVeil));
        painter.setFont(widgets::TextStyle{10, 400}.font());
        painter.setPen(QColor(0xBB, 0xBB, 0xBB));
        painter.drawText(self.rect(), Qt::AlignCenter, QStringLiteral("Set as featured"));
      },
      this);
  featureBar_->setObjectName("setAsFeatured");
  featureBar_->setCursor(Qt::PointingHandCursor);
  featureBar_->move(0, kScreenShotCellHeight - 18);
  connect(featureBar_, &HoverControl::clicked, this, [this, onSetFeatured = std::move(onSetFeatured)] {
    const ScreenShotRef entity = entity_;
    if (onSetFeatured) onSetFeatured(entity);
  });
  connect(this, &HoverControl::hoveredChanged, this, &SpaceScreenShotCard::showHoverControls);
  showHoverControls();
  engine::async::fireAndForget(loadPicture(QPointer<SpaceScreenShotCard>(this), entity_->localPath, entity_->defaultUrl));
}

void SpaceScreenShotCard::sync() {
  if (entity_->isUploading == shownUploading_ && entity_->isFeatured == shownFeatured_) return;
  if (shownUploading_ && !entity_->isUploading) {
    // The feed has ended; the picture already shows, so only the address is new.
    progressSubscription_.cancel();
    log("imageUrl: " + escapeForLog(entity_->defaultUrl, 300));
  }
  shownUploading_ = entity_->isUploading;
  shownFeatured_ = entity_->isFeatured;
  showHoverControls();
  update();
}

void SpaceScreenShotCard::showHoverControls() {
  const bool active = hovered() && !entity_->isUploading;
  delete_->setVisible(active);
  featureBar_->setVisible(active && !entity_->isFeatured);
}

QCoro::Task<> SpaceScreenShotCard::loadPicture(QPointer<SpaceScreenShotCard> card, QString localPath, std::string url) {
  QImage picture;
  if (!localPath.isEmpty()) {
    // Read off the UI loop: a 12-megapixel JPEG would stall it otherwise.
    auto decoding = screenshot::readCover(localPath, kScreenShotPicture);
    picture = (co_await decoding).image;
  } else if (!url.empty()) {
    const CachedImage source(url);
    auto loading = source.load();
    picture = (co_await std::move(loading)).image;
  }
  if (!card) co_return;
  card->picture_ = std::move(picture);
  card->update();
}

void SpaceScreenShotCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF picture(0, kScreenShotCellHeight - kScreenShotPicture.height(), kScreenShotPicture.width(), kScreenShotPicture.height());
  QPainterPath rounded;
  rounded.addRoundedRect(picture, 4, 4);
  painter.save();
  painter.setClipPath(rounded);
  painter.fillRect(picture, QColor(255, 255, 255, 15));
  drawCover(painter, picture_, picture);
  if (entity_->isUploading) {
    const double veil = veilHeight();
    painter.fillRect(QRectF(picture.left(), picture.bottom() - veil, picture.width(), veil), QColor::fromRgba(kVeil));
    painter.restore();
    painter.setFont(widgets::TextStyle{10, 400}.font());
    painter.setPen(Qt::white);
    painter.drawText(QRectF(0, 40, width() - 64, 14), Qt::AlignRight | Qt::AlignVCenter, progressText(progress_));
  } else {
    if (entity_->isFeatured) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(QColor::fromRgba(kVeil));
      painter.drawPolygon(featureClipper(picture.width()).translated(picture.topLeft()));
      painter.save();
      const QFont font = widgets::TextStyle{10, 500}.font();
      const QFontMetricsF metrics(font);
      const double textWidth = metrics.horizontalAdvance("Featured");
      const QPointF centre(picture.right() - (kScreenShotCellWidth - width()) - 9 - textWidth / 2,
                           picture.top() + 21 - 10 + metrics.height() / 2);
      painter.translate(centre);
      painter.rotate(30);
      painter.setFont(font);
      painter.setPen(Qt::white);
      painter.drawText(QRectF(-textWidth / 2, -metrics.height() / 2, textWidth, metrics.height()), Qt::AlignCenter,
                       QStringLiteral("Featured"));
      painter.restore();
    }
    painter.restore();
  }
  painter.setPen(QPen(QColor(255, 255, 255, 51), 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(picture.adjusted(0.5, 0.5, 0.5, 0.5), 4, 4);
}

}  // namespace dorvel::main_view
