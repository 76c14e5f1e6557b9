/*
 * Paints the card of one published space and opens its detail page. paintExploreCard works from
 * the given rectangle downwards: picture, panel with name and creator, then the player count over
 * the picture and the outline on top. The caller brings the loaded picture, and exploreImageUrl
 * tells which one belongs to the card. Nothing is kept between calls except two fonts. Opening the
 * page is independent of painting and goes through the store.
 */
#include "dorvel/view/main_view/explore_view/explore_card.h"

#include "dorvel/styles/icons.h"
#include "dorvel/styles/palette.h"
#include "dorvel/view/main_view/mobx/main_page_store.h"
#include "dorvel/widgets/card_grid.h"
#include "dorvel/widgets/elided_label.h"
#include "dorvel/widgets/grid_geometry.h"
#include "dorvel/widgets/number_text.h"
#include "dorvel/widgets/text_style.h"
#include "engine/async/async.h"

#include <QPainter>

#include <cmath>

namespace dorvel::main_view {

namespace {

// A published space's card, in pixels; the picture's and the panel's heights come from the grid.
constexpr struct {
  double textMargin = 10;
  int lineHeight = 20;
  int nameTop = 4;
  int creatorIconTop = 28;
  int creatorIconSize = 12;
  int creatorTextIndent = 16;
  int creatorTop = 24;
  // The creator's text starts at 10 + 16 = 26 px, so taking off 40 leaves 14 px free at the right.
  int creatorWidthLess = 40;  // the creator's name is as wide as the card less this
  // The player count: a pill over the picture's top right corner, a green dot before the number.
  double pillInset = 4;
  int pillHeight = 20;
  double pillRadius = 10;
  int pillPadding = 8;
  int dotSide = 6;
  int dotToText = 4;
} kMetrics;

// Built at the first call and not during static initialisation, when Qt's application object does
// not exist yet; later cards reuse it.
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
  // The text starts 8 + 6 + 4 = 18 px into the pill, so a number 30 px wide makes a pill of 18 +
  // 30 + 8 = 56 px.
  const int textLeft = kMetrics.pillPadding + kMetrics.dotSide + kMetrics.dotToText;
  const double width = textLeft + metrics.horizontalAdvance(text) + kMetrics.pillPadding;
  // The right end is fixed and the left one follows from the width, so a longer number grows the
  // pill to the left.
  const QRectF pill(image.right() + 1 - kMetrics.pillInset - width, image.top() + kMetrics.pillInset, width,
                    kMetrics.pillHeight);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgba(palette::kVeil));
  painter.drawRoundedRect(pill, kMetrics.pillRadius, kMetrics.pillRadius);
  painter.setBrush(QColor::fromRgba(palette::kOnline));
  painter.drawEllipse(QRectF(pill.left() + kMetrics.pillPadding, pill.center().y() - kMetrics.dotSide / 2.0,
                             kMetrics.dotSide, kMetrics.dotSide));
  painter.setFont(smallFont());
  painter.setPen(Qt::white);
  painter.drawText(pill.adjusted(textLeft, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
}

}  // namespace

std::string exploreImageUrl(const Game& game) {
  // The first featured picture wins over the main image. The answer may be empty, and
  // paintExploreCard then paints neither picture nor placeholder.
  if (game.defaultfeatured_size() > 0) return game.defaultfeatured(0).url();
  return game.mainimage();
}

QString playerNumbersText(const Game& game) { return widgets::getNumberText(game.playercount()); }

void paintExploreCard(QPainter& painter, const Game& game, const QRect& rect, const QPixmap* picture) {
  // Pen, brush, font and render hint all change below; the restore at the end gives the caller its
  // painter back as it was.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // Inside the 1-px frame: the image, then the 46-px panel.
  const double imageHeight = widgets::kImageRatio * rect.width();
  const QRectF image(rect.left(), rect.top() + 1, rect.width(), imageHeight);
  if (!exploreImageUrl(game).empty()) {
    widgets::paintCardPicture(painter, picture, image, 0, QColor::fromRgba(palette::kCardImagePlaceholder));
  }
  // For a QRectF, bottom() is exactly top plus height, so the panel joins the picture without a
  // gap or an overlap.
  const QRectF panel(rect.left(), image.bottom(), rect.width(), widgets::kCardPanel);
  painter.fillRect(panel, QColor::fromRgba(palette::kCardPanelFill));

  const double lineWidth = rect.width() - 2 * kMetrics.textMargin;
  painter.setFont(nameFont());
  painter.setPen(Qt::white);
  // Shortened beforehand because drawText does not add an ellipsis itself. On a card 240 px wide
  // the name has 240 - 2 * 10 = 220 px.
  const QString name =
      widgets::elideAtCharacters(QString::fromStdString(game.name()), QFontMetricsF(nameFont()), lineWidth);
  painter.drawText(
      QRectF(panel.left() + kMetrics.textMargin, panel.top() + kMetrics.nameTop, lineWidth, kMetrics.lineHeight),
      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, name);

  styles::paintColoredIcon(painter, styles::ColoredIcons::creator_tag(),
                           {panel.left() + kMetrics.textMargin, panel.top() + kMetrics.creatorIconTop},
                           kMetrics.creatorIconSize, 1.5);
  painter.setFont(smallFont());
  painter.setPen(QColor::fromRgba(palette::kWhite60));
  const double creatorWidth = rect.width() - kMetrics.creatorWidthLess;
  const QString creator =
      widgets::elideAtCharacters(QString::fromStdString(game.creatorname()), QFontMetricsF(smallFont()), creatorWidth);
  painter.drawText(QRectF(panel.left() + kMetrics.textMargin + kMetrics.creatorTextIndent,
                          panel.top() + kMetrics.creatorTop, creatorWidth, kMetrics.lineHeight),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, creator);

  paintPlayerNumbers(painter, playerNumbersText(game), image);

  // Painted after the picture and the panel, which reach the card's side edges and would cover it.
  widgets::paintCardOutline(painter, rect, QColor::fromRgba(palette::kCardFrame));
  painter.restore();
}

void openGameDetail(MainPageStore& store, const Game& game) {
  // Copied before the page switch, which may change the data `game` refers to; after the switch
  // only the copy is read.
  const std::string id = game.id();
  store.switchToPage(PageData{PageEnum::gameDetail, Murmel::UserStateTypeOnline, id, game.status(), User{}});
  // The page does not wait for the count. The task may still run after this function returns, so
  // `store` must outlive it.
  engine::async::fireAndForget(store.increaseGameViewCount(id));
}

}  // namespace dorvel::main_view
