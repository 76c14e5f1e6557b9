#pragma once

#include <QCoro/QCoroTask>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QSize>
#include <map>
#include <string>

// The pictures of many painted cards, by URL, each ready to copy: the first ask of a URL starts
// its CachedImage load, and once the picture is there it is scaled to cover the cards' picture
// area (cropped at the centre, top corners rounded) off the UI loop; `imageReady` then tells the
// painter to ask again. A frame that paints a card only copies pixels. Only the scaled copies are
// kept; a new area size loads the pictures again (from the image cache). UI loop only.
//
//   images_ = new CachedImageSet({256, 117}, 8, this);
//   connect(images_, &CachedImageSet::imageReady, viewport(), [this] { viewport()->update(); });
//   if (const QPixmap* picture = images_->cover(url)) painter.drawPixmap(at, *picture);
namespace dorvel {

// `source` scaled to cover `size`, cropped at the centre, with its top corners rounded by
// `topRadius` (transparent outside them).
QImage coverImage(const QImage& source, QSize size, double topRadius);

class CachedImageSet : public QObject {
  Q_OBJECT
 public:
  enum class State { loading, loaded, failed };

  CachedImageSet(QSize coverSize, double topRadius, QObject* parent = nullptr);

  // A new picture area (the cards changed size): pictures are scaled again when next asked for.
  void setCoverSize(QSize size);
  QSize coverSize() const { return coverSize_; }

  // The picture of `url` ready for the current area, or null while it loads, is being scaled, or
  // failed. The first ask of a URL starts its load.
  const QPixmap* cover(const std::string& url);
  State state(const std::string& url) const;
  // Loads started by this set (each URL at most once).
  int loadsStarted() const { return loadsStarted_; }

 signals:
  void imageReady(const QString& url);

 private:
  struct Entry {
    State state = State::loading;
    QPixmap covered;
    QSize coveredSize;
    bool preparing = false;
  };
  static QCoro::Task<> prepare(QPointer<CachedImageSet> self, std::string url);

  QSize coverSize_;
  double topRadius_;
  std::map<std::string, Entry> entries_;
  int loadsStarted_ = 0;
};

}  // namespace dorvel
