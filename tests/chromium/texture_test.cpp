/*
 * Checks how ChromiumTexture passes frames from a painter to a fetcher. Painted bytes go in
 * through presentToBackBuffer with an explicit stride, a popup is laid over them separately, and
 * copyPixelBuffer gives back the newest result as a QImage. Most cases run both sides in turn on
 * one thread; the last runs them at the same time. Solid colours let a few pixels stand for a
 * whole frame.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "chromium/plugin/chromium_texture.h"

namespace chromium {
namespace {

// Builds a tightly packed solid frame, lowest byte first, so each pixel is blue, green, red,
// alpha: 0xffff0000 becomes 00 00 ff ff. Its stride is therefore four times the width.
std::vector<uint8_t> frameOf(uint32_t argb, int width, int height) {
  std::vector<uint8_t> frame;
  for (int i = 0; i < width * height; ++i) {
    frame.insert(frame.end(), {static_cast<uint8_t>(argb), static_cast<uint8_t>(argb >> 8),
                               static_cast<uint8_t>(argb >> 16), static_cast<uint8_t>(argb >> 24)});
  }
  return frame;
}

TEST(ChromiumTexture, BeforeAnyPaintAFetchGivesOneTransparentPixel) {
  ChromiumTexture texture;
  const QImage first = texture.copyPixelBuffer();
  EXPECT_EQ(first.size(), QSize(1, 1));
  EXPECT_EQ(first.format(), QImage::Format_ARGB32_Premultiplied);
  EXPECT_EQ(first.pixel(0, 0), 0u);
  const QImage again = texture.copyPixelBuffer();
  EXPECT_EQ(again.size(), QSize(1, 1));
}

TEST(ChromiumTexture, TwoPaintsBeforeAFetchShowTheSecond) {
  ChromiumTexture texture;
  const auto red = frameOf(0xffff0000, 4, 3);
  const auto blue = frameOf(0xff0000ff, 4, 3);
  texture.presentToBackBuffer(red.data(), 4, 3, 16);
  texture.presentToBackBuffer(blue.data(), 4, 3, 16);
  const QImage shown = texture.copyPixelBuffer();
  EXPECT_EQ(shown.size(), QSize(4, 3));
  // The last pixel of a 4 by 3 frame, so the second paint must have reached the final row and
  // column.
  EXPECT_EQ(shown.pixel(3, 2), 0xff0000ffu);
}

TEST(ChromiumTexture, AFetchWithNoNewFrameKeepsTheCurrentOne) {
  ChromiumTexture texture;
  const auto red = frameOf(0xffff0000, 2, 2);
  texture.presentToBackBuffer(red.data(), 2, 2, 8);
  const QImage first = texture.copyPixelBuffer();
  // Both images stay alive for the pointer comparison below; otherwise a freed buffer's address
  // could be reused and match by chance. constBits does not detach, so equal pointers mean shared
  // pixels.
  const QImage second = texture.copyPixelBuffer();
  EXPECT_EQ(second.size(), QSize(2, 2));
  EXPECT_EQ(second.pixel(0, 0), 0xffff0000u);
  // The frame is handed out, not copied again.
  EXPECT_EQ(first.constBits(), second.constBits());
}

TEST(ChromiumTexture, ANewSizeShowsAtTheNextFetch) {
  ChromiumTexture texture;
  const auto small = frameOf(0xff00ff00, 2, 2);
  const auto large = frameOf(0xff00ff00, 5, 7);
  texture.presentToBackBuffer(small.data(), 2, 2, 8);
  EXPECT_EQ(texture.copyPixelBuffer().size(), QSize(2, 2));
  // The stride changes with the size: 5 pixels of 4 bytes make 20.
  texture.presentToBackBuffer(large.data(), 5, 7, 20);
  EXPECT_EQ(texture.copyPixelBuffer().size(), QSize(5, 7));
}

TEST(ChromiumTexture, RowsAreReadAtTheGivenStride) {
  ChromiumTexture texture;
  // Two rows of one pixel, each row padded to 8 bytes.
  const std::vector<uint8_t> padded{0x00, 0x00, 0xff, 0xff, 0xee, 0xee, 0xee, 0xee,
                                    0xff, 0x00, 0x00, 0xff, 0xee, 0xee, 0xee, 0xee};
  // A row holds 4 bytes of pixel and 4 of filler. Reading the rows as if packed would take the
  // second pixel from the filler, giving 0xeeeeeeee instead of blue.
  texture.presentToBackBuffer(padded.data(), 1, 2, 8);
  const QImage shown = texture.copyPixelBuffer();
  EXPECT_EQ(shown.pixel(0, 0), 0xffff0000u);
  EXPECT_EQ(shown.pixel(0, 1), 0xff0000ffu);
}

TEST(ChromiumTexture, FramesThatCannotBeRightAreIgnored) {
  ChromiumTexture texture;
  const auto frame = frameOf(0xffffffff, 4, 4);
  // Each call breaks one condition: no data, zero width, negative height, then 12 bytes for a row
  // that needs 16. The fetch below still gives the single starting pixel, so none of them became a
  // frame.
  texture.presentToBackBuffer(nullptr, 4, 4, 16);
  texture.presentToBackBuffer(frame.data(), 0, 4, 16);
  texture.presentToBackBuffer(frame.data(), 4, -1, 16);
  texture.presentToBackBuffer(frame.data(), 4, 4, 12);  // stride shorter than a row
  EXPECT_EQ(texture.copyPixelBuffer().size(), QSize(1, 1));
}

TEST(ChromiumTexture, APopupIsDrawnOverThePageAtItsPlaceAndClipped) {
  ChromiumTexture texture;
  const auto page = frameOf(0xffffffff, 10, 10);
  const auto popup = frameOf(0xff0000ff, 4, 4);
  // A popup before any page frame waits for one.
  texture.presentPopup(popup.data(), 4, 4, 16, QPoint(8, 2));
  EXPECT_EQ(texture.copyPixelBuffer().size(), QSize(1, 1));

  texture.presentToBackBuffer(page.data(), 10, 10, 40);
  QImage shown = texture.copyPixelBuffer();
  EXPECT_EQ(shown.size(), QSize(10, 10));
  EXPECT_EQ(shown.pixel(7, 2), 0xffffffffu);
  // The popup covers columns 8 to 11 and rows 2 to 5, but the page ends at column 9. So (8, 2) and
  // (9, 5) are its visible corners, while (7, 2) and (9, 6) lie just outside it.
  EXPECT_EQ(shown.pixel(8, 2), 0xff0000ffu);
  EXPECT_EQ(shown.pixel(9, 5), 0xff0000ffu);
  EXPECT_EQ(shown.pixel(9, 6), 0xffffffffu);

  // A new page frame keeps the open popup over it.
  const auto grey = frameOf(0xff808080, 10, 10);
  texture.presentToBackBuffer(grey.data(), 10, 10, 40);
  shown = texture.copyPixelBuffer();
  EXPECT_EQ(shown.pixel(0, 0), 0xff808080u);
  EXPECT_EQ(shown.pixel(8, 2), 0xff0000ffu);

  // Closed: the page alone again.
  texture.hidePopup();
  shown = texture.copyPixelBuffer();
  // The pixel is the newer grey, not the first white page, so the page under the popup was kept up
  // to date while covered.
  EXPECT_EQ(shown.pixel(8, 2), 0xff808080u);
}

TEST(ChromiumTexture, APopupOutsideThePageDrawsNothing) {
  ChromiumTexture texture;
  const auto page = frameOf(0xffffffff, 4, 4);
  const auto popup = frameOf(0xff0000ff, 4, 4);
  texture.presentToBackBuffer(page.data(), 4, 4, 16);
  // The popup would span columns -10 to -7 and rows 50 to 53, which miss the 4 by 4 page on both
  // axes.
  texture.presentPopup(popup.data(), 4, 4, 16, QPoint(-10, 50));
  const QImage shown = texture.copyPixelBuffer();
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) EXPECT_EQ(shown.pixel(x, y), 0xffffffffu);
  }
}

// The kit paints on one thread while the view fetches on another: every fetched frame is whole
// (one colour throughout) and the newest frame is shown once painting stops.
TEST(ChromiumTexture, PaintsAndFetchesOnTwoThreadsNeverTearAFrame) {
  ChromiumTexture texture;
  constexpr int kSide = 32;
  constexpr int kFrames = 120;
  std::atomic<bool> painting = true;
  std::atomic<int> tornFrames = 0;
  std::thread reader([&] {
    while (painting.load()) {
      const QImage frame = texture.copyPixelBuffer();
      const QRgb first = frame.pixel(0, 0);
      // Frames differ in colour, so one that was new at the top and old at the bottom would have
      // unequal corners. Before the first paint the image is one pixel, which is compared with
      // itself.
      if (frame.pixel(frame.width() - 1, frame.height() - 1) != first) ++tornFrames;
    }
  });
  for (int i = 0; i < kFrames; ++i) {
    // The frame number sits in the low bits, giving each of the 120 frames its own colour.
    const auto frame = frameOf(0xff000000u | static_cast<uint32_t>(i), kSide, kSide);
    texture.presentToBackBuffer(frame.data(), kSide, kSide, kSide * 4);
  }
  // The reader loops until this is cleared, so joining before it would never return.
  painting = false;
  reader.join();
  EXPECT_EQ(tornFrames.load(), 0);
  // The last frame is number 119, so the expected pixel is 0xff000077.
  EXPECT_EQ(texture.copyPixelBuffer().pixel(kSide - 1, kSide - 1), 0xff000000u | (kFrames - 1));
}

}  // namespace
}  // namespace chromium
