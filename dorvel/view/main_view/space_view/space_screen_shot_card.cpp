/*
 * Keeps one screenshot cell in step with its shared entry. The constructor draws the entry's
 * current state, listens to the upload progress if there is any, wires the two controls to the
 * callbacks and starts an asynchronous picture load. From then on progress arrives through the
 * subscription, while changes of the uploading and featured flags show up when sync() is called.
 * The picture is loaded once, from the path and address held at construction, so an address that
 * arrives later does not reload it.
 */
#include "dorvel/view/main_view/space_view/space_screen_shot_card.h"

#include <QImage>

#include <utility>

#include "dorvel/cached_image/cached_image.h"
#include "dorvel/screenshot/image_converter.h"
#include "dorvel/styles/palette.h"
#include "dorvel/utils/log.h"
#include "engine/async/uncaught_error.h"
#include <QCoro/QCoroFuture>

namespace dorvel::main_view {

namespace {

// The upload percentage's strip in a cell, in pixels.
constexpr struct {
  int progressTop = 40;
  int progressRight = 64;
  int progressHeight = 14;
} kMetrics;

// The picture stands on the cell's bottom edge, leaving the strip above it free. In a cell 152
// pixels wide the progress area gets 152 - 64 = 88 pixels, from 40 to 54 down.
widgets::ScreenshotCardOptions cardLook() {
  const QRectF picture(0, kScreenShotCellHeight - kScreenShotPicture.height(), kScreenShotPicture.width(),
                       kScreenShotPicture.height());
  return {.size = {kScreenShotCellWidth, kScreenShotCellHeight},
          .picture = picture,
          .outline = picture.adjusted(0.5, 0.5, 0.5, 0.5),
          .backdrop = QColor::fromRgba(palette::kWhite6),
          .progressArea =
              QRectF(0, kMetrics.progressTop, kScreenShotCellWidth - kMetrics.progressRight, kMetrics.progressHeight),
          .featurable = true};
}

}  // namespace

SpaceScreenShotCard::SpaceScreenShotCard(ScreenShotRef entity, std::function<void(const ScreenShotRef&)> onSetFeatured,
                                         std::function<void(const ScreenShotRef&)> onDelete, QWidget* parent)
    : widgets::ScreenshotCard(cardLook(), parent),
      entity_(std::move(entity)),
      shownUploading_(entity_->isUploading),
      shownFeatured_(entity_->isFeatured) {
  setState({.uploading = shownUploading_, .featured = shownFeatured_});
  if (entity_->isUploading && entity_->progress) {
    // Only this card repaints: the dialog around it stays as it is.
    progressSubscription_ = entity_->progress->listen([this](double fraction) { setProgress(fraction); });
  } else {
    log("imageUrl: " + escapeForLog(entity_->defaultUrl, 300));
  }
  connect(this, &ScreenshotCard::deleteRequested, this, [this, onDelete = std::move(onDelete)] {
    const ScreenShotRef entity = entity_;  // the grid lets this card go
    if (onDelete) onDelete(entity);
  });
  connect(this, &ScreenshotCard::featureRequested, this, [this, onSetFeatured = std::move(onSetFeatured)] {
    const ScreenShotRef entity = entity_;
    if (onSetFeatured) onSetFeatured(entity);
  });
  engine::async::fireAndForget(
      loadPicture(QPointer<SpaceScreenShotCard>(this), entity_->localPath, entity_->defaultUrl));
}

void SpaceScreenShotCard::sync() {
  // Compares with what was last drawn, so calling this for every card after any change of the list
  // costs nothing for the cards that did not change.
  if (entity_->isUploading == shownUploading_ && entity_->isFeatured == shownFeatured_) return;
  if (shownUploading_ && !entity_->isUploading) {
    // The feed has ended; the picture already shows, so only the address is new.
    progressSubscription_.cancel();
    log("imageUrl: " + escapeForLog(entity_->defaultUrl, 300));
  }
  shownUploading_ = entity_->isUploading;
  shownFeatured_ = entity_->isFeatured;
  setState({.uploading = shownUploading_, .featured = shownFeatured_});
}

// Static and fed by value, so the awaits do not depend on the card still existing; the weak
// pointer is tested after them. A local path wins over the address, and with neither the card
// receives a null image.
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
  card->setPicture(std::move(picture));
}

}  // namespace dorvel::main_view
