#pragma once

// The sizes of the game detail page, from the window size (logical pixels, never below 1160 x 760):
// the main image keeps the 20:9 shape of its 0.45 height and grows with the window up to 1000 px,
// the thumbnails up to 200 px; the strip shows five thumbnails at most.

#include "korvan/src/game.pb.h"

#include <QSizeF>

#include <string>
#include <vector>

namespace dorvel::main_view {

// Width of the main image ("calculateWidth").
double detailImageWidth(QSizeF window);
// Width of one thumbnail ("calculateThumbnailWidth").
double detailThumbnailWidth(QSizeF window);

// Which thumbnails the strip shows: from index `first`, shifted by `offset` px.
struct ThumbnailWindow {
  int first = 0;
  double offset = 0;
};

inline constexpr int kShownThumbnails = 5;
inline constexpr double kThumbnailGap = 10;

// For `count` images with `selected` the selected one, a strip `imageWidth` wide of thumbnails
// `thumbnailWidth` wide: the selected thumbnail stays third while it can, and the last ones end at
// the strip's right edge.
ThumbnailWindow thumbnailWindow(int count, int selected, double imageWidth, double thumbnailWidth);

// The images of the carousel: every default featured image, else the main image, else none.
std::vector<std::string> carouselUrls(const Game& game);

// The space's address on the web site of `environment`, its id percent-encoded.
std::string gameWebLink(std::string_view environment, const std::string& gameId);

}  // namespace dorvel::main_view
