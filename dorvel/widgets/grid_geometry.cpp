/*
 * Derives card size, column count and margins from the window size alone, so the same window gives
 * the same grid.
 */
#include "dorvel/widgets/grid_geometry.h"

#include <algorithm>
#include <cmath>

namespace dorvel::widgets {

double cardWidthFor(double windowWidth) { return std::min(300.0, 190 + (windowWidth - 1160) / 4); }

QSize cardSizeFor(double cardWidth) {
  return {static_cast<int>(std::lround(cardWidth)),
          static_cast<int>(std::lround(kImageRatio * cardWidth + kCardTextPanel))};
}

GridGeometry gridGeometry(QSizeF window) {
  GridGeometry geometry;
  geometry.gridWidth = window.width() - 182;
  geometry.gridHeight = window.height() - 99;
  geometry.cardWidth = cardWidthFor(window.width());
  geometry.imageHeight = kImageRatio * geometry.cardWidth;
  geometry.cardHeight = geometry.imageHeight + kCardTextPanel;
  geometry.columns = std::max(1, static_cast<int>(std::floor(geometry.gridWidth / (geometry.cardWidth + kGridGap))));
  // A row has one gap fewer than cards, hence the added gap: at 1160 px, four 190-px cards in 978
  // px leave 79 px per side.
  geometry.sideSpace =
      std::max(0.0, (geometry.gridWidth + kGridGap - (geometry.cardWidth + kGridGap) * geometry.columns) / 2);
  return geometry;
}

int gridRowCount(int itemCount, int columns) {
  const int perRow = std::max(1, columns);
  // With 4 columns, 7 items give 2 rows, 8 give 3 and none gives 1.
  return (std::max(0, itemCount) + 1 + perRow - 1) / perRow;
}

}  // namespace dorvel::widgets
