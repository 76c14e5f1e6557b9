#pragma once

#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QSize>
#include <map>
#include <string>
#include <utility>

// The pictures of many painted cards, by URL: the first ask starts a CachedImage load, and
// `imageReady` tells the painter to ask again. Scaled copies are kept per size, so a frame that
// repaints a card only copies pixels. UI loop only.
//
//   connect(images_, &CachedImageSet::imageReady, viewport(), [this] { viewport()->update(); });
//   if (const QPixmap* picture = images_->cover(url, rect.size())) painter.drawPixmap(rect, *picture);
namespace dorvel {

class CachedImageSet : public QObject {
  Q_OBJECT
 public:
  enum class State { loading, loaded, failed };

  explicit CachedImageSet(QObject* parent = nullptr);

  // The picture of `url` scaled to cover `size` (cropped at the centre), or null while it loads or
  // after it failed. The first ask of a URL starts its load.
  const QPixmap* cover(const std::string& url, QSize size);
  State state(const std::string& url) const;
  // Loads started by this set (each URL at most once).
  int loadsStarted() const { return loadsStarted_; }

 signals:
  void imageReady(const QString& url);

 private:
  struct Entry {
    State state = State::loading;
    QImage image;
    std::map<std::pair<int, int>, QPixmap> scaled;
  };
  std::map<std::string, Entry> entries_;
  int loadsStarted_ = 0;
};

}  // namespace dorvel
