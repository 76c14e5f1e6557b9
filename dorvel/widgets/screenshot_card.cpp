/*
 * Draws one screenshot cell from its options, state, progress and picture, and places two child
 * controls over it whose clicks it passes on as signals. The setters store a value and schedule a
 * repaint; the paint event then builds the cell in layers, from the backdrop up to the outline and
 * percentage. Hover and state changes both go through one method that decides which controls show,
 * so the two cannot disagree.
 */
#include "dorvel/widgets/screenshot_card.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <utility>

#include "dorvel/styles/icons.h"
#include "dorvel/styles/palette.h"
#include "dorvel/widgets/painted_control.h"

namespace dorvel::widgets {

namespace {

constexpr double kCornerRadius = 4;
constexpr int kDeleteSize = 24;
constexpr int kFeatureBarHeight = 18;

// Scales `image` to cover `target`, keeping its proportions, and draws the middle of it.
void drawCover(QPainter& painter, const QImage& image, const QRectF& target) {
  if (image.isNull()) return;
  // Works backwards from the scaled size to the part of the image that will be seen, so nothing is
  // drawn outside `target`. A 200x100 image for a 50x50 target scales to 100x50, a factor of 0.5;
  // the source is then 100x100, taken from x = 50.
  const QSizeF scaled = QSizeF(image.size()).scaled(target.size(), Qt::KeepAspectRatioByExpanding);
  const double factor = scaled.width() / image.width();
  const QSizeF sourceSize(target.width() / factor, target.height() / factor);
  const QRectF source(QPointF((image.width() - sourceSize.width()) / 2, (image.height() - sourceSize.height()) / 2),
                      sourceSize);
  painter.drawImage(target, image, source);
}

}  // namespace

// A slanted band from the top edge to the right edge, in coordinates relative to the picture's
// corner. For a width of 88 it runs from (33, 0) and (69, 0) to (88, 25) and (88, 45), and the
// last point repeats the first to close it.
QPolygonF featureClipper(double width) {
  return QPolygonF({QPointF(width / 2 - 11, 0), QPointF(width / 2 + 25, 0), QPointF(width, 25), QPointF(width, 45),
                    QPointF(width / 2 - 11, 0)});
}

QString progressText(double fraction) { return QString::number(fraction * 100, 'f', 1) + "%"; }

ScreenshotCard::ScreenshotCard(ScreenshotCardOptions options, QWidget* parent)
    : HoverControl(parent), options_(std::move(options)) {
  setObjectName("screenShotCard");
  setFixedSize(options_.size);
  delete_ = new PaintedControl(
      {kDeleteSize, kDeleteSize},
      [](QPainter& painter, const PaintedControl&) {
        styles::paintColoredIcon(painter, styles::ColoredIcons::delete_screent_shot(), {0, 0}, kDeleteSize, 1.5);
      },
      this);
  delete_->setObjectName(options_.deleteControlName);
  delete_->setCursor(Qt::PointingHandCursor);
  // Relies on the fixed size set above: on a card 100 wide the control lands at x = 76, flush with
  // the right edge.
  delete_->move(width() - kDeleteSize, 0);
  connect(delete_, &HoverControl::clicked, this, &ScreenshotCard::deleteRequested);
  if (options_.featurable) {
    featureBar_ = new PaintedControl(
        QSize(static_cast<int>(options_.picture.width()), kFeatureBarHeight),
        [](QPainter& painter, const PaintedControl& self) {
          painter.fillRect(self.rect(), QColor::fromRgba(palette::kVeil));
          painter.setFont(TextStyle{10, 400}.font());
          painter.setPen(QColor::fromRgba(palette::kFeaturedHint));
          painter.drawText(self.rect(), Qt::AlignCenter, QStringLiteral("Set as featured"));
        },
        this);
    featureBar_->setObjectName("setAsFeatured");
    featureBar_->setCursor(Qt::PointingHandCursor);
    featureBar_->move(0, height() - kFeatureBarHeight);
    connect(featureBar_, &HoverControl::clicked, this, &ScreenshotCard::featureRequested);
  }
  connect(this, &HoverControl::hoveredChanged, this, &ScreenshotCard::showHoverControls);
  // The signal comes only with a change, so without this call the controls would appear together
  // with the card before the pointer had ever entered it.
  showHoverControls();
}

// The qualifier is needed: inside the class the plain name finds this member, which takes no
// argument, and hides the free function.
QString ScreenshotCard::progressText() const { return widgets::progressText(progress_); }

double ScreenshotCard::veilHeight() const {
  // At progress 0.25 an area 88 high keeps a veil of 66. As progress stays within 0..1, the veil
  // is never negative nor higher than its area.
  return (1 - progress_) * options_.veilArea.value_or(options_.picture).height();
}

void ScreenshotCard::setPicture(QImage picture) {
  picture_ = std::move(picture);
  update();
}

void ScreenshotCard::setProgress(double fraction) {
  progress_ = std::clamp(fraction, 0.0, 1.0);
  update();
}

void ScreenshotCard::setState(ScreenshotCardState state) {
  state_ = state;
  // An upload can begin or end while the pointer rests on the card, with no hover change to
  // refresh the controls.
  showHoverControls();
  update();
}

void ScreenshotCard::showHoverControls() {
  const bool active = hovered() && !state_.uploading;
  delete_->setVisible(active);
  if (featureBar_) featureBar_->setVisible(active && !state_.featured);
}

void ScreenshotCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF& picture = options_.picture;
  QPainterPath rounded;
  rounded.addRoundedRect(picture, kCornerRadius, kCornerRadius);
  // The saved state confines the rounded clip to the layers inside the frame; the outline and the
  // percentage come after the restore, as their areas may reach beyond it.
  painter.save();
  painter.setClipPath(rounded);
  if (options_.backdrop.alpha() > 0) painter.fillRect(picture, options_.backdrop);
  if (options_.cropToFill) {
    drawCover(painter, picture_, picture);
  } else if (!picture_.isNull()) {
    painter.drawImage(picture, picture_, QRectF(picture_.rect()));
  }
  if (state_.uploading) {
    const QRectF area = options_.veilArea.value_or(picture);
    const double veil = veilHeight();
    // Anchored at the bottom, so the veil's top edge sinks as progress grows: an area from 11.5 to
    // 99.5 at 0.25 is veiled from 33.5 down.
    painter.fillRect(QRectF(area.left(), area.bottom() - veil, area.width(), veil), QColor::fromRgba(palette::kVeil));
  } else if (state_.featured && options_.featurable) {
    paintRibbon(painter, picture);
  }
  painter.restore();
  painter.setPen(QPen(QColor::fromRgba(palette::kWhite20), 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(options_.outline.value_or(picture), kCornerRadius, kCornerRadius);
  if (state_.uploading) {
    painter.setFont(options_.progressStyle.font());
    painter.setPen(options_.progressStyle.color);
    painter.drawText(options_.progressArea, options_.progressAlignment, progressText());
  }
}

// Leaves its pen and brush set on the painter; the caller's save and restore around the call undo
// that, while the inner pair undoes the rotation.
void ScreenshotCard::paintRibbon(QPainter& painter, const QRectF& picture) const {
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgba(palette::kVeil));
  painter.drawPolygon(featureClipper(picture.width()).translated(picture.topLeft()));
  painter.save();
  const QFont font = TextStyle{10, 500}.font();
  const QFontMetricsF metrics(font);
  const double textWidth = metrics.horizontalAdvance("Featured");
  const QPointF centre(picture.right() - 9 - textWidth / 2, picture.top() + 21 - 10 + metrics.height() / 2);
  // Moving the origin to the text's centre before rotating makes the text turn about its own
  // middle; the other way round, the offset would be rotated too. The text rectangle is therefore
  // centred on (0, 0).
  painter.translate(centre);
  painter.rotate(30);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(QRectF(-textWidth / 2, -metrics.height() / 2, textWidth, metrics.height()), Qt::AlignCenter,
                   QStringLiteral("Featured"));
  painter.restore();
}

}  // namespace dorvel::widgets
