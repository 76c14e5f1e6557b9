#pragma once

// The cell of one screenshot in a form that uploads pictures: the picture in a frame with rounded
// corners; while it uploads, a veil over the part not yet sent and the percentage sent; afterwards,
// under the pointer, a delete control at the top right. Where one screenshot is the featured one
// the card also carries the "Featured" ribbon or, under the pointer, a "Set as featured" bar. The
// card shows what it is told: its owner loads the picture and follows the upload.
//
//   auto* card = new ScreenshotCard({.size = {100, 100}, .picture = {0.5, 11.5, 88, 88}, ...});
//   card->setState({.uploading = true});
//   connect(card, &ScreenshotCard::deleteRequested, form, [form, card] { form->remove(card); });

#include <QImage>
#include <QPolygonF>
#include <QRectF>
#include <QString>

#include <optional>

#include "dorvel/widgets/buttons.h"
#include "dorvel/widgets/text_style.h"

namespace dorvel::widgets {

// The ribbon band of a featured picture `width` wide.
QPolygonF featureClipper(double width);
// "42.5%" for 0.425.
QString progressText(double fraction);

struct ScreenshotCardOptions {
  QSize size;
  // The picture's frame: it clips the picture, the backdrop, the veil and the ribbon.
  QRectF picture;
  // The 1-px line round the picture; the frame unless told.
  std::optional<QRectF> outline;
  // The veil covers the bottom of this area, (1 - progress) of its height; the frame unless told.
  std::optional<QRectF> veilArea;
  // Fills the frame under the picture.
  QColor backdrop = Qt::transparent;
  // The picture is cropped to fill the frame; otherwise it is stretched into it.
  bool cropToFill = true;
  TextStyle progressStyle = {10, 400, Qt::white};
  QRectF progressArea;
  Qt::Alignment progressAlignment = Qt::AlignRight | Qt::AlignVCenter;
  QString deleteControlName = QStringLiteral("deleteScreenShot");
  // The "Featured" ribbon and the "Set as featured" bar.
  bool featurable = false;
};

struct ScreenshotCardState {
  bool uploading = false;
  bool featured = false;
};

class ScreenshotCard : public HoverControl {
  Q_OBJECT
 public:
  explicit ScreenshotCard(ScreenshotCardOptions options, QWidget* parent = nullptr);

  double progress() const { return progress_; }
  // "42.5%"
  QString progressText() const;
  // Height of the veil over the part not yet sent.
  double veilHeight() const;
  // Shown while the pointer is over a card that is not uploading.
  QWidget* deleteControl() const { return delete_; }
  // Shown with the delete control on a card that is not the featured one; null unless featurable.
  QWidget* featureBar() const { return featureBar_; }

  void setPicture(QImage picture);
  // Clamped to 0..1; repaints.
  void setProgress(double fraction);
  // The hover controls follow; repaints.
  void setState(ScreenshotCardState state);

 signals:
  void deleteRequested();
  void featureRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void showHoverControls();
  void paintRibbon(QPainter& painter, const QRectF& picture) const;

  ScreenshotCardOptions options_;
  ScreenshotCardState state_;
  double progress_ = 0;
  QImage picture_;
  HoverControl* delete_ = nullptr;
  HoverControl* featureBar_ = nullptr;
};

}  // namespace dorvel::widgets
