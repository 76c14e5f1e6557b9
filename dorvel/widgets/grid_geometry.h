#pragma once

// The geometry of the card grids of the play and templates pages, and the card width the profile
// page's grid shares with them. Sizes are logical pixels of the main window (never smaller than
// 1160 x 760): the cards grow with the window from 190 px up to 300 px.

#include <QSize>
#include <QSizeF>

namespace dorvel::widgets {

// 190 px at a 1160-px window, a quarter of every further pixel, at most 300 px.
double cardWidthFor(double windowWidth);

struct GridGeometry {
  double gridWidth = 0;
  double gridHeight = 0;
  double cardWidth = 0;
  double imageHeight = 0;  // 0.45 of the card width
  double cardHeight = 0;   // the image and its 48-px text panel
  int columns = 1;
  double sideSpace = 0;  // left of the first card and right of the last in a full row
};

inline constexpr double kGridGap = 20;        // between cards and above every row
inline constexpr double kCardTextPanel = 48;  // what a card adds to its image: the panel in a 1-px frame
inline constexpr double kCardPanel = 46;      // the dark text panel under the image
inline constexpr double kImageRatio = 0.45;

// The card of a grid whose cards are `cardWidth` wide, in whole pixels: the width, and the image
// with its text panel.
QSize cardSizeFor(double cardWidth);

// The grid of a window `window` large. At least one column, so that a window narrower than its
// minimum still lays out.
GridGeometry gridGeometry(QSizeF window);

// Rows for `itemCount` cards: one more than the cards fill, so a full last row is followed by an
// empty one.
int gridRowCount(int itemCount, int columns);

}  // namespace dorvel::widgets
