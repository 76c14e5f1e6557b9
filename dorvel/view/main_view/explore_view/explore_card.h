#pragma once

// One published space as a card of the play grid and of the profile page: its picture through the
// disk cache, its name, its creator and its player count. A click opens the game detail page.

#include "korvan/src/game.pb.h"

#include <QPointer>
#include <QWidget>

#include <string>

class QPainter;
class QPixmap;

namespace dorvel {
class CachedImageSet;
}

namespace dorvel::main_view {

// The card's picture: the first default featured image, else the main image; empty for none.
std::string exploreImageUrl(const Game& game);

// Paints the card of `game` into `rect` (c wide, 0.45 c + 48 high) with `picture` covering its
// image area, or no picture while there is none.
void paintExploreCard(QPainter& painter, const Game& game, const QRect& rect, const QPixmap* picture);

// The count pill's text: getNumberText of the player count.
QString playerNumbersText(const Game& game);

// Opens the game detail page of `game` and counts a view, without waiting for the count.
void openGameDetail(const Game& game);

// The card as a widget of its own, for grids that lay out all their cards at once.
class ExploreCard : public QWidget {
  Q_OBJECT
 public:
  // `images` provides the picture and must outlive the card.
  ExploreCard(Game game, double cardWidth, CachedImageSet* images, QWidget* parent = nullptr);

  const Game& game() const { return game_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  Game game_;
  QPointer<CachedImageSet> images_;
  bool pressedInside_ = false;
};

}  // namespace dorvel::main_view
