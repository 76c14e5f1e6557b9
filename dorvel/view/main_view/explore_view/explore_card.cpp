#include "dorvel/view/main_view/explore_view/explore_card.h"

#include "dorvel/cached_image/cached_image_set.h"
#include "dorvel/styles/icons.h"
#include "dorvel/styles/palette.h"
#include "dorvel/view/main_view/explore_view/grid_geometry.h"
#include "dorvel/view/main_view/explore_view/number_text.h"
#include "dorvel/view/main_view/mobx/main_page_store.h"
#include "dorvel/widgets/card_grid.h"
#include "dorvel/widgets/elided_label.h"
#include "dorvel/widgets/text_style.h"
#include "engine/async/async.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace dorvel::main_view {

namespace {

constexpr double kTextMargin = 10;
constexpr double kTagInset = 4;

const QFont& nameFont() {
  static const QFont font = widgets::TextStyle{14, 500, Qt::white}.font();
  return font;
}

const QFont& smallFont() {
  static const QFont font = widgets::TextStyle{12, 400, Qt::white}.font();
  return font;
}

void paintPlayerNumbers(QPainter& painter, const QString& text, const QRectF& image) {
  const QFontMetricsF metrics(smallFont());
  const double width = 8 + 6 + 4 + metrics.horizontalAdvance(text) + 8;
  const QRectF pill(image.right() + 1 - kTagInset - width, image.top() + kTagInset, width, 20);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgba(palette::kVeil));
  painter.drawRoundedRect(pill, 10, 10);
  painter.setBrush(QColor::fromRgba(palette::kOnline));
  painter.drawEllipse(QRectF(pill.left() + 8, pill.center().y() - 3, 6, 6));
  painter.setFont(smallFont());
  painter.setPen(Qt::white);
  painter.drawText(pill.adjusted(18, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
}

}  // namespace

std::string exploreImageUrl(const Game& game) {
  if (game.defaultfeatured_size() > 0) return game.defaultfeatured(0).url();
  return game.mainimage();
}

QString playerNumbersText(const Game& game) { return getNumberText(game.playercount()); }

void paintExploreCard(QPainter& painter, const Game& game, const QRect& rect, const QPixmap* picture) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // Inside the 1-px frame: the image, then the 46-px panel.
  const double imageHeight = kImageRatio * rect.width();
  const QRectF image(rect.left(), rect.top() + 1, rect.width(), imageHeight);
  if (!exploreImageUrl(game).empty()) {
    widgets::paintCardPicture(painter, picture, image, 0, QColor::fromRgba(palette::kCardImagePlaceholder));
  }
  const QRectF panel(rect.left(), image.bottom(), rect.width(), kCardPanel);
  painter.fillRect(panel, QColor::fromRgba(palette::kCardPanel));

  const double lineWidth = rect.width() - 2 * kTextMargin;
  painter.setFont(nameFont());
  painter.setPen(Qt::white);
  const QString name = widgets::elideAtCharacters(QString::fromStdString(game.name()), QFontMetricsF(nameFont()),
                                                  lineWidth);
  painter.drawText(QRectF(panel.left() + kTextMargin, panel.top() + 4, lineWidth, 20),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, name);

  styles::paintColoredIcon(painter, styles::ColoredIcons::creator_tag(),
                           {panel.left() + kTextMargin, panel.top() + 28}, 12, 1.5);
  painter.setFont(smallFont());
  painter.setPen(QColor::fromRgba(palette::kWhite60));
  const double creatorWidth = rect.width() - 40;
  const QString creator = widgets::elideAtCharacters(QString::fromStdString(game.creatorname()),
                                                     QFontMetricsF(smallFont()), creatorWidth);
  painter.drawText(QRectF(panel.left() + kTextMargin + 16, panel.top() + 24, creatorWidth, 20),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, creator);

  paintPlayerNumbers(painter, playerNumbersText(game), image);

  widgets::paintCardOutline(painter, rect, QColor::fromRgba(palette::kCardFrame));
  painter.restore();
}

void openGameDetail(const Game& game) {
  const std::string id = game.id();
  mainPageStore().switchToPage(PageData{PageEnum::gameDetail, Murmel::UserStateTypeOnline, id, game.status(), User{}});
  engine::async::fireAndForget(mainPageStore().increaseGameViewCount(id));
}

ExploreCard::ExploreCard(Game game, double cardWidth, CachedImageSet* images, QWidget* parent)
    : QWidget(parent), game_(std::move(game)), images_(images) {
  setObjectName("exploreCard");
  setCursor(Qt::PointingHandCursor);
  setFixedSize(static_cast<int>(std::lround(cardWidth)),
               static_cast<int>(std::lround(kImageRatio * cardWidth + kCardTextPanel)));
  connect(images, &CachedImageSet::imageReady, this, [this] { update(); });
}

void ExploreCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const std::string url = exploreImageUrl(game_);
  const QSize imageSize(width(), static_cast<int>(std::lround(kImageRatio * width())));
  const QPixmap* picture = nullptr;
  if (!url.empty() && !images_.isNull()) {
    images_->setCoverSize(imageSize);
    picture = images_->cover(url);
  }
  paintExploreCard(painter, game_, rect(), picture);
}

void ExploreCard::mousePressEvent(QMouseEvent* event) {
  pressedInside_ = event->button() == Qt::LeftButton;
  event->accept();
}

void ExploreCard::mouseReleaseEvent(QMouseEvent* event) {
  const bool click = pressedInside_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  pressedInside_ = false;
  event->accept();
  if (click) openGameDetail(game_);
}

}  // namespace dorvel::main_view
