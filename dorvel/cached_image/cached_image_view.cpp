/*
 * setImage starts a load and moves the view to loading; the finished load stores its image or
 * error and moves it to loaded or error, and paintEvent draws by that state. Loads are numbered,
 * so only the latest one may change the view.
 */
#include "dorvel/cached_image/cached_image_view.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include "engine/async/uncaught_error.h"

namespace dorvel {

CachedImageView::CachedImageView(QWidget* parent) : QWidget(parent) {}

void CachedImageView::setRadius(qreal radius) {
  radius_ = radius;
  update();
}

void CachedImageView::setPlaceholderColor(QColor color) {
  placeholder_ = color;
  update();
}

void CachedImageView::setState(State state) {
  state_ = state;
  update();
  emit stateChanged(state);
}

void CachedImageView::setImage(const CachedImage& image) {
  // Setting the same image again is a no-op, except after an error, where it tries the load once
  // more.
  if (source_ == image && state_ != State::error) return;
  source_ = image;
  image_ = {};
  error_.clear();
  // Taken before setState, so if a stateChanged slot calls setImage again, this older call's load
  // still loses.
  const quint64 generation = ++generation_;
  setState(State::loading);
  // The load may outlive the view: it holds the view weakly.
  engine::async::fireAndForget(
      [](QPointer<CachedImageView> view, CachedImage source, quint64 generation) -> QCoro::Task<> {
        // The lambda captures nothing: its arguments live in the coroutine frame across the wait,
        // while captures would die with the temporary lambda.
        ImageLoad result = co_await source.load();
        if (!view || view->generation_ != generation) co_return;
        view->image_ = std::move(result.image);
        view->error_ = std::move(result.error);
        view->setState(view->image_.isNull() ? State::error : State::loaded);
      }(this, image, generation));
}

void CachedImageView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(rect()), radius_, radius_);
  painter.setClipPath(clip);
  if (state_ != State::loaded) {
    painter.fillRect(rect(), placeholder_);
    return;
  }
  // Cover: scale to fill, crop the overflow evenly on both sides.
  const QSizeF source = image_.size();
  // For a 100 x 50 view and a 400 x 400 image, scale is max(0.25, 0.125) = 0.25, so the source
  // part is 400 x 200, taken from (0, 100). The image is never null here, as a null one sets the
  // error state.
  const qreal scale = std::max(width() / source.width(), height() / source.height());
  const QSizeF shown(width() / scale, height() / scale);
  const QRectF cropped(QPointF((source.width() - shown.width()) / 2, (source.height() - shown.height()) / 2), shown);
  painter.drawImage(QRectF(rect()), image_, cropped);
}

}  // namespace dorvel
