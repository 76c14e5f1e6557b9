/*
 * cover() is the painter's entry: it looks up or adds the URL's entry, starts prepare() when a
 * picture is missing or has the wrong size, and returns at once. prepare() loads the image, scales
 * it with coverImage on a worker thread, stores the result in the entry and emits imageReady, upon
 * which the painter calls cover() again. The entry's `preparing` flag keeps a second prepare() for
 * the same URL from starting meanwhile.
 */
#include "dorvel/cached_image/cached_image_set.h"

#include <QCoro/QCoroFuture>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include "dorvel/cached_image/cached_image.h"
#include "engine/async/uncaught_error.h"

namespace dorvel {

QImage coverImage(const QImage& source, QSize size, double topRadius) {
  if (source.isNull() || size.isEmpty()) return {};
  const QImage covering = source.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
  QImage result(size, QImage::Format_ARGB32_Premultiplied);
  result.fill(Qt::transparent);
  QPainter painter(&result);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QBrush(covering));
  // Centres the crop: a square source for a 256 x 117 area is scaled to 256 x 256, and the brush
  // starts at y = -(256 - 117) / 2 = -69.
  painter.setBrushOrigin(-(covering.width() - size.width()) / 2, -(covering.height() - size.height()) / 2);
  // Rounded at the top only: the bottom corners lie outside the picture.
  QPainterPath shape;
  // With a height of 117 and a radius of 8 the shape is 125 high, so its lower arcs begin at y =
  // 117, just below the image.
  shape.addRoundedRect(QRectF(0, 0, size.width(), size.height() + topRadius), topRadius, topRadius);
  painter.drawPath(shape);
  return result;
}

CachedImageSet::CachedImageSet(QSize coverSize, double topRadius, QObject* parent)
    : QObject(parent), coverSize_(coverSize), topRadius_(topRadius) {}

void CachedImageSet::setCoverSize(QSize size) { coverSize_ = size; }

CachedImageSet::State CachedImageSet::state(const std::string& url) const {
  const auto found = entries_.find(url);
  return found == entries_.end() ? State::loading : found->second.state;
}

const QPixmap* CachedImageSet::cover(const std::string& url) {
  auto [found, added] = entries_.try_emplace(url);
  Entry& entry = found->second;
  // A failed entry is never stale, so a URL that failed is not loaded again by this set.
  const bool stale = entry.state == State::loaded && entry.coveredSize != coverSize_;
  if (!entry.preparing && (added || stale)) {
    if (added) ++loadsStarted_;
    // Set before prepare() is called, because a coroutine can run some way before it first waits.
    // The reference `entry` stays valid, as std::map does not move its elements.
    entry.preparing = true;
    // The work may outlive the set: it holds the set weakly.
    engine::async::fireAndForget(prepare(QPointer<CachedImageSet>(this), url));
  }
  if (entry.state != State::loaded || entry.coveredSize != coverSize_) return nullptr;
  return &entry.covered;
}

QCoro::Task<> CachedImageSet::prepare(QPointer<CachedImageSet> self, std::string url) {
  ImageLoad loaded = co_await CachedImage(url).load();
  for (;;) {
    if (!self) co_return;
    const auto entry = self->entries_.find(url);
    if (entry == self->entries_.end()) co_return;
    if (loaded.image.isNull()) {
      entry->second.state = State::failed;
      entry->second.preparing = false;
      emit self->imageReady(QString::fromStdString(url));
      co_return;
    }
    const QSize size = self->coverSize_;
    // Started apart from the co_await: g++ 12 destroys a temporary made inside it twice.
    QFuture<QImage> scaling = QtConcurrent::run(coverImage, loaded.image, size, self->topRadius_);
    QImage covered = co_await scaling;
    if (!self) co_return;
    // The cards changed size meanwhile: scale again.
    if (size != self->coverSize_) continue;
    Entry& done = self->entries_[url];
    // QPixmap belongs to the UI thread, so the worker returns a QImage and the conversion waits
    // until here.
    done.covered = QPixmap::fromImage(std::move(covered));
    done.coveredSize = size;
    done.state = State::loaded;
    done.preparing = false;
    emit self->imageReady(QString::fromStdString(url));
    co_return;
  }
}

}  // namespace dorvel
