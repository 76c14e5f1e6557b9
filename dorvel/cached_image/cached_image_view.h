#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>
#include <optional>

#include "dorvel/cached_image/cached_image.h"

namespace dorvel {

// Shows a CachedImage scaled to cover the widget (cropped at the centre, corners rounded by
// `radius`), with a plain placeholder while it loads and when it fails.
class CachedImageView : public QWidget {
  Q_OBJECT

 public:
  enum class State { empty, loading, loaded, error };

  explicit CachedImageView(QWidget* parent = nullptr);

  void setImage(const CachedImage& image);
  void setRadius(qreal radius);
  void setPlaceholderColor(QColor color);

  State state() const { return state_; }
  const std::string& error() const { return error_; }

 signals:
  void stateChanged(dorvel::CachedImageView::State state);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void setState(State state);

  std::optional<CachedImage> source_;
  QImage image_;
  std::string error_;
  State state_ = State::empty;
  qreal radius_ = 0;
  QColor placeholder_{0xE8, 0xE8, 0xE8};
  quint64 generation_ = 0;  // a newer setImage wins over an older load still running
};

}  // namespace dorvel
