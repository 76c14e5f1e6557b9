#pragma once

// One published space as a card of the play grid and of the profile page's grid: its picture, its
// name, its creator and its player count. A click opens the game detail page.

#include "korvan/src/game.pb.h"

#include <QRect>
#include <QString>

#include <string>

class QPainter;
class QPixmap;

namespace dorvel::main_view {

class MainPageStore;

// The card's picture: the first default featured image, else the main image; empty for none.
std::string exploreImageUrl(const Game& game);

// Paints the card of `game` into `rect` (c wide, 0.45 c + 48 high) with `picture` covering its
// image area, or no picture while there is none.
void paintExploreCard(QPainter& painter, const Game& game, const QRect& rect, const QPixmap* picture);

// The count pill's text: getNumberText of the player count.
QString playerNumbersText(const Game& game);

// Opens the game detail page of `game` through `store` and counts a view, without waiting for the count.
void openGameDetail(MainPageStore& store, const Game& game);

}  // namespace dorvel::main_view
