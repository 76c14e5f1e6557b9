/*
 * Draws the dashed tile that adds a screenshot and turns a click on it into a file path for the
 * caller. A click runs add(), which checks the limit, asks the pickFile callback for a path and
 * passes it to onAdd; the card itself does not change the list.
 */
#include "dorvel/view/main_view/space_view/new_screen_shot_card.h"

#include <QPainter>

#include "dorvel/styles/icons.h"
#include "dorvel/styles/palette.h"
#include "dorvel/utils/log.h"
#include "dorvel/widgets/text_style.h"
#include "dorvel/widgets/toast.h"
#include "dorvel/widgets/window_decorations.h"

namespace dorvel::main_view {

namespace {

// The add tile's sizes, in pixels; the tile stands in the lower left corner of its cell.
constexpr struct {
  int tileRadius = 8;
  // The icon over the caption, centred in the tile.
  int iconSize = 22;
  int iconToCaption = 10;
} kMetrics;

}  // namespace

NewScreenShotCard::NewScreenShotCard(const ScreenShots& screenShots, std::function<void(QString)> onAdd,
                                     std::function<QString()> pickFile, QWidget* parent)
    : widgets::HoverControl(parent),
      screenShots_(screenShots),
      onAdd_(std::move(onAdd)),
      pickFile_(std::move(pickFile)) {
  setObjectName("newScreenShotCard");
  setFixedSize(kScreenShotCellWidth, kScreenShotCellHeight);
  setCursor(Qt::PointingHandCursor);
  connect(this, &HoverControl::hoveredChanged, this, [this] { update(); });
  connect(this, &HoverControl::clicked, this, &NewScreenShotCard::add);
}

// The limit comes first, so no file is asked for when the list is full. The number in the message
// is fixed text and has to be kept in step with kMaxScreenShots.
void NewScreenShotCard::add() {
  if (static_cast<int>(screenShots_.size()) >= kMaxScreenShots) {
    widgets::Toast::toast(this, QStringLiteral("You can\u2019t upload more than 10 screenshots."),
                          widgets::NotificationType::warning, 345);
    return;
  }
  // Without a picker the path is empty, which ends below just like a picker that returned nothing;
  // both cases are still logged.
  const QString path = pickFile_ ? pickFile_() : QString();
  log("picked one file path=" + escapeForLog(path.toStdString(), 300));
  if (path.isEmpty() || !onAdd_) return;
  onAdd_(path);
  // Runs on the card after the callback, so `onAdd_` must not delete the card directly.
  update();
}

void NewScreenShotCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Half a pixel in on each side, so that the one-pixel dashes lie on pixel centres; the lower
  // edge ends half a pixel above the bottom of the cell.
  const QRectF tile(0.5, kScreenShotCellHeight - kScreenShotPicture.height() + 0.5, kScreenShotPicture.width() - 1,
                    kScreenShotPicture.height() - 1);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgba(hovered() ? palette::kAddPictureFillHovered : palette::kAddPictureFill));
  painter.drawRoundedRect(tile, kMetrics.tileRadius, kMetrics.tileRadius);
  painter.setPen(QPen(QColor::fromRgba(palette::kWhite20), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
  painter.setBrush(Qt::NoBrush);
  // The outline is built for the size alone, from the origin, and then moved to the tile. It is
  // drawn after the fill, which would otherwise cover the inner half of the dashes.
  painter.drawPath(
      widgets::dashedOutline(tile.size(), widgets::BorderType::RRect, kMetrics.tileRadius).translated(tile.topLeft()));
  const QFont font = widgets::TextStyle{10, 400}.font();
  const QFontMetricsF metrics(font);
  // The caption starts 22 + 10 = 32 pixels below the icon's top. Icon, gap and caption are centred
  // as one block: with a text height of 12 the block is 44 high, and half of the remaining tile
  // height goes above it.
  const int captionTop = kMetrics.iconSize + kMetrics.iconToCaption;
  const double top = tile.top() + (tile.height() - (captionTop + metrics.height())) / 2;
  styles::paintColoredIcon(painter, styles::ColoredIcons::new_screen_shot(),
                           QPointF(tile.center().x() - kMetrics.iconSize / 2, top), kMetrics.iconSize, 1.5);
  painter.setFont(font);
  painter.setPen(QColor::fromRgba(palette::kWhite60));
  painter.drawText(QRectF(tile.left(), top + captionTop, tile.width(), metrics.height()), Qt::AlignHCenter,
                   QStringLiteral("1440*648px"));
}

}  // namespace dorvel::main_view
