#include "dorvel/view/main_view/game_detail_view/detail_layout.h"

#include "dorvel/utils/website.h"

#include <algorithm>

namespace dorvel::main_view {

namespace {

// The main image keeps the 20:9 shape of its 0.45 height.
constexpr double kWidthPerHeight = 2.2222222222222223;

// The main image's and the thumbnails' sizes, in pixels: from the smallest window on, each grows by
// one pixel per `...Step` pixels of the window, up to its largest.
constexpr struct {
  int minWindowWidth = 1160;
  int minWindowHeight = 760;
  double maxImageWidth = 1000.0;
  int imageWidthAtMinimum = 520;
  double imageWidthStep = 1.5833333333333333;
  double maxImageHeight = 450.0;
  int imageHeightAtMinimum = 234;
  double imageHeightStep = 1.4814814814814814;
  double maxThumbnailWidth = 200.0;
  int thumbnailWidthAtMinimum = 104;
  double thumbnailWidthStep = 7.916666666666667;
  double maxThumbnailHeight = 90.0;
  int thumbnailHeightAtMinimum = 46;
  double thumbnailHeightStep = 6.4;
  // How far the last thumbnails end inside the strip's right edge, for thumbnails of the smallest
  // width; it scales with them.
  int stripEndInset = 40;
} kMetrics;

}  // namespace

double detailImageWidth(QSizeF window) {
  const double byWidth =
      std::min(kMetrics.maxImageWidth,
               kMetrics.imageWidthAtMinimum + (window.width() - kMetrics.minWindowWidth) / kMetrics.imageWidthStep);
  const double byHeight =
      std::min(kMetrics.maxImageHeight, kMetrics.imageHeightAtMinimum +
                                            (window.height() - kMetrics.minWindowHeight) / kMetrics.imageHeightStep) *
      kWidthPerHeight;
  return std::min(byWidth, byHeight);
}

double detailThumbnailWidth(QSizeF window) {
  const double byWidth = std::min(
      kMetrics.maxThumbnailWidth,
      kMetrics.thumbnailWidthAtMinimum + (window.width() - kMetrics.minWindowWidth) / kMetrics.thumbnailWidthStep);
  const double byHeight = std::min(kMetrics.maxThumbnailHeight,
                                   kMetrics.thumbnailHeightAtMinimum +
                                       (window.height() - kMetrics.minWindowHeight) / kMetrics.thumbnailHeightStep) *
                          kWidthPerHeight;
  return std::min(byWidth, byHeight);
}

ThumbnailWindow thumbnailWindow(int count, int selected, double imageWidth, double thumbnailWidth) {
  if (count <= 4 || selected < 2) return {0, 0};
  if (selected + 2 < count) return {selected - 2, 0};
  const double offset = 4 * (thumbnailWidth + kThumbnailGap) - imageWidth +
                        kMetrics.stripEndInset * thumbnailWidth / kMetrics.thumbnailWidthAtMinimum;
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
