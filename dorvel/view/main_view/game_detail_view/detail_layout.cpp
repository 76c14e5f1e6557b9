#include "dorvel/view/main_view/game_detail_view/detail_layout.h"

#include "dorvel/utils/website.h"

#include <algorithm>

namespace dorvel::main_view {

namespace {

// The main image keeps the 20:9 shape of its 0.45 height.
constexpr double kWidthPerHeight = 2.2222222222222223;

}  // namespace

double detailImageWidth(QSizeF window) {
  const double byWidth = std::min(1000.0, 520 + (window.width() - 1160) / 1.5833333333333333);
  const double byHeight = std::min(450.0, 234 + (window.height() - 760) / 1.4814814814814814) * kWidthPerHeight;
  return std::min(byWidth, byHeight);
}

double detailThumbnailWidth(QSizeF window) {
  const double byWidth = std::min(200.0, 104 + (window.width() - 1160) / 7.916666666666667);
  const double byHeight = std::min(90.0, 46 + (window.height() - 760) / 6.4) * kWidthPerHeight;
  return std::min(byWidth, byHeight);
}

ThumbnailWindow thumbnailWindow(int count, int selected, double imageWidth, double thumbnailWidth) {
  if (count <= 4 || selected < 2) return {0, 0};
  if (selected + 2 < count) return {selected - 2, 0};
  const double offset = 4 * (thumbnailWidth + kThumbnailGap) - imageWidth + 40 * thumbnailWidth / 104;
  return {selected + 1 < count ? selected - 3 : selected - 4, offset};
}

std::vector<std::string> carouselUrls(const Game& game) {
  std::vector<std::string> urls;
  for (const Media& media : game.defaultfeatured()) urls.push_back(media.url());
  if (urls.empty() && !game.mainimage().empty()) urls.push_back(game.mainimage());
  return urls;
}

std::string gameWebLink(std::string_view environment, const std::string& gameId) {
  return websiteUrlWithId(environment, "/app/spaces/", gameId);
}

}  // namespace dorvel::main_view
