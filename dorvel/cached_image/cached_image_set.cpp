#include "dorvel/cached_image/cached_image_set.h"

#include <QPointer>

#include "dorvel/cached_image/cached_image.h"
#include "engine/async/uncaught_error.h"

namespace dorvel {

CachedImageSet::CachedImageSet(QObject* parent) : QObject(parent) {}

CachedImageSet::State CachedImageSet::state(const std::string& url) const {
  const auto found = entries_.find(url);
  return found == entries_.end() ? State::loading : found->second.state;
}

const QPixmap* CachedImageSet::cover(const std::string& url, QSize size) {
  auto [found, added] = entries_.try_emplace(url);
  Entry& entry = found->second;
  if (added) {
    ++loadsStarted_;
    // The load may outlive the set: it holds the set weakly.
    engine::async::fireAndForget([](QPointer<CachedImageSet> set, std::string url) -> QCoro::Task<> {
      ImageLoad result = co_await CachedImage(url).load();
      if (!set) co_return;
      const auto entry = set->entries_.find(url);
      if (entry == set->entries_.end()) co_return;
      entry->second.state = result.image.isNull() ? State::failed : State::loaded;
      entry->second.image = std::move(result.image);
      emit set->imageReady(QString::fromStdString(url));
    }(QPointer<CachedImageSet>(this), url));
  }
  if (entry.state != State::loaded || size.isEmpty()) return nullptr;
  auto [scaled, made] = entry.scaled.try_emplace({size.width(), size.height()});
  if (made) {
    const QImage covering = entry.image.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    const QRect crop((covering.width() - size.width()) / 2, (covering.height() - size.height()) / 2, size.width(),
                     size.height());
    scaled->second = QPixmap::fromImage(covering.copy(crop));
  }
  return &scaled->second;
}

}  // namespace dorvel
