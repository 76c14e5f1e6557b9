#include "dorvel/view/main_view/space_view/new_screen_shot_card.h"

#include <QPainter>

#include "dorvel/styles/icons.h"
#include "dorvel/styles/palette.h"
#include "dorvel/utils/log.h"
#include "dorvel/widgets/text_style.h"
#include "dorvel/widgets/toast.h"
#include "dorvel/widgets/window_decorations.h"

namespace dorvel::main_view {

namespace {}  // namespace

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

void NewScreenShotCard::add() {
  if (static_cast<int>(screenShots_.size()) >= kMaxScreenShots) {
    widgets::Toast::toast(this, QStringLiteral("You can\u2019t upload more than 10 screenshots."),
                          widgets::NotificationType::warning, 345);
    return;
  }
  const QString path = pickFile_ ? pickFile_() : QString();
  log("picked one file path=" + escapeForLog(path.toStdString(), 300));
  if (path.isEmpty() || !onAdd_) return;
  onAdd_(path);
  update();
}

void NewScreenShotCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF tile(0.5, kScreenShotCellHeight - kScreenShotPicture.height() + 0.5, kScreenShotPicture.width() - 1,
                    kScreenShotPicture.height() - 1);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgba(hovered() ? palette::kAddPictureFillHovered : palette::kAddPictureFill));
  painter.drawRoundedRect(tile, 8, 8);
  painter.setPen(QPen(QColor::fromRgba(palette::kWhite20), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(widgets::dashedOutline(tile.size(), widgets::BorderType::RRect, 8).translated(tile.topLeft()));
  const QFont font = widgets::TextStyle{10, 400}.font();
  const QFontMetricsF metrics(font);
  const double top = tile.top() + (tile.height() - (22 + 10 + metrics.height())) / 2;
  styles::paintColoredIcon(painter, styles::ColoredIcons::new_screen_shot(), QPointF(tile.center().x() - 11, top), 22,
                           1.5);
  painter.setFont(font);
  painter.setPen(QColor::fromRgba(palette::kWhite60));
  painter.drawText(QRectF(tile.left(), top + 32, tile.width(), metrics.height()), Qt::AlignHCenter,
                   QStringLiteral("1440*648px"));
}

}  // namespace dorvel::main_view
