/*
 * Follows a frame from producer to screen: a texture is registered under an id, a frame is
 * presented and then announced, and a TextureView of that id fetches it once and paints it scaled
 * to its own size. FakeTexture counts fetches, which lets the tests tell a mere repaint from a new
 * fetch. Most tests paint the view into an image with render() and compare pixels. Where the
 * result arrives later, from another thread or through real paint events, they poll with
 * waitUntil.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QImage>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/textures/texture_registry.h"
#include "engine/textures/texture_view.h"
#include "tests/support/test_support.h"

namespace engine {
namespace {

using vellix::test::waitUntil;

// A frame of one colour, built from raw BGRA bytes the way a producer hands them over.
QImage solidFrame(int width, int height, uint8_t blue, uint8_t green, uint8_t red) {
  QImage frame(width, height, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = frame.scanLine(y);
    for (int x = 0; x < width; ++x) {
      // This format is a 32-bit 0xAARRGGBB value, which lies in little-endian memory as blue,
      // green, red, alpha. With alpha at 0xff the premultiplied colours equal the plain ones.
      const uint8_t pixel[4] = {blue, green, red, 0xff};
      std::memcpy(row + x * 4, pixel, 4);
    }
  }
  return frame;
}

// Frames written by a producer thread, read by the view on the UI loop.
class FakeTexture : public Texture {
 public:
  void present(QImage frame) {
    std::lock_guard lock(mutex_);
    latest_ = std::move(frame);
  }

  // Counts a fetch even when there is no frame to return. The counter is atomic, so it can stay
  // outside the lock.
  QImage copyPixelBuffer() override {
    fetches_.fetch_add(1);
    std::lock_guard lock(mutex_);
    // A deep copy made under the lock, so the caller's image shares no pixels with the producer's.
    // Copying a null image gives a null image.
    return latest_.copy();
  }

  int fetches() const { return fetches_.load(); }

 private:
  std::mutex mutex_;
  QImage latest_;
  std::atomic<int> fetches_{0};
};

QImage render(TextureView& view) {
  QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
  // Pixels the view leaves unpainted stay fully transparent, which is how the tests recognise a
  // blank view.
  image.fill(Qt::transparent);
  // Without the window background, so only what the view paints shows.
  view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

TEST(EngineTextureRegistry, GivesDistinctIdsAndForgetsUnregisteredOnes) {
  TextureRegistry registry;
  const int64_t first = registry.registerTexture(std::make_shared<FakeTexture>());
  const int64_t second = registry.registerTexture(std::make_shared<FakeTexture>());
  EXPECT_NE(first, second);
  EXPECT_NE(registry.texture(first), nullptr);
  EXPECT_TRUE(registry.markFrameAvailable(first));

  EXPECT_TRUE(registry.unregisterTexture(first));
  EXPECT_FALSE(registry.unregisterTexture(first));
  EXPECT_EQ(registry.texture(first), nullptr);
  EXPECT_FALSE(registry.markFrameAvailable(first));
  EXPECT_FALSE(registry.markFrameAvailable(12345));
  // An id is not handed out again right after its removal, so a holder of the old id does not end
  // up with another texture.
  EXPECT_NE(registry.registerTexture(std::make_shared<FakeTexture>()), first);
}

TEST(EngineTextureRegistry, UnregisteringReleasesTheTexture) {
  TextureRegistry registry;
  auto texture = std::make_shared<FakeTexture>();
  std::weak_ptr<FakeTexture> watch = texture;
  // Moves the test's own reference into the registry. Had it been copied, the texture would
  // survive the removal and the last check would prove nothing.
  const int64_t id = registry.registerTexture(std::move(texture));
  EXPECT_FALSE(watch.expired());
  registry.unregisterTexture(id);
  EXPECT_TRUE(watch.expired());
}

TEST(EngineTextureView, PaintsTheLatestFrameAfterFrameAvailable) {
  TextureRegistry registry;
  auto texture = std::make_shared<FakeTexture>();
  texture->present(solidFrame(4, 4, 0x00, 0x00, 0xff));  // red
  const int64_t id = registry.registerTexture(texture);

  TextureView view(registry, id);
  // The view is twice as wide and high as the frame, so red in both opposite corners shows that
  // the frame was stretched to fill it.
  view.resize(8, 8);
  QImage shown = render(view);
  EXPECT_EQ(shown.pixel(0, 0), qRgb(255, 0, 0));
  EXPECT_EQ(shown.pixel(7, 7), qRgb(255, 0, 0));

  // A new frame is not fetched until it is announced.
  texture->present(solidFrame(2, 2, 0xff, 0x00, 0x00));  // blue
  EXPECT_EQ(render(view).pixel(3, 3), qRgb(255, 0, 0));

  // Announced from the producer's thread; the view hears it on the UI loop.
  std::thread producer([&] {
    texture->present(solidFrame(2, 2, 0x00, 0xff, 0x00));  // green
    registry.markFrameAvailable(id);
  });
  // Once joined, the announcement has been made, and only its delivery on the UI loop is still to
  // be waited for.
  producer.join();
  ASSERT_TRUE(waitUntil([&] { return render(view).pixel(3, 3) == qRgb(0, 255, 0); }));
  // The view keeps the frame at its source size; scaling happens only when painting.
  EXPECT_EQ(view.currentFrame().size(), QSize(2, 2));

  // Repaints without a new frame reuse the one fetched.
  const int fetches = texture->fetches();
  render(view);
  render(view);
  EXPECT_EQ(texture->fetches(), fetches);
}

TEST(EngineTextureView, KeepsItsFrameWhenTheTextureHasNone) {
  TextureRegistry registry;
  auto texture = std::make_shared<FakeTexture>();
  texture->present(solidFrame(1, 1, 0xff, 0xff, 0xff));
  const int64_t id = registry.registerTexture(texture);
  TextureView view(registry, id);
  view.resize(4, 4);
  EXPECT_EQ(render(view).pixel(1, 1), qRgb(255, 255, 255));

  // Announcing a null frame must not blank the view: the white one fetched earlier stays.
  texture->present(QImage());
  registry.markFrameAvailable(id);
  EXPECT_EQ(render(view).pixel(1, 1), qRgb(255, 255, 255));
}

TEST(EngineTextureView, OnlyItsOwnIdCountsAndUnregisteringBlanksIt) {
  TextureRegistry registry;
  auto mine = std::make_shared<FakeTexture>();
  auto other = std::make_shared<FakeTexture>();
  mine->present(solidFrame(1, 1, 0x00, 0x00, 0xff));
  other->present(solidFrame(1, 1, 0xff, 0x00, 0x00));
  const int64_t mineId = registry.registerTexture(mine);
  const int64_t otherId = registry.registerTexture(other);
  TextureView view(registry, mineId);
  view.resize(2, 2);
  // Makes the first fetch now, so the count taken next is a baseline that later repaints should
  // not raise.
  render(view);

  const int fetches = mine->fetches();
  registry.markFrameAvailable(otherId);
  render(view);
  EXPECT_EQ(mine->fetches(), fetches);
  EXPECT_EQ(other->fetches(), 0);

  registry.unregisterTexture(mineId);
  // Unregistering drops the frame the view had already fetched, unlike a null frame, which leaves
  // it in place.
  EXPECT_TRUE(view.currentFrame().isNull());
  EXPECT_EQ(render(view).pixel(0, 0), qRgba(0, 0, 0, 0));
}

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    // Returning false lets the event go on to the view, which still has to paint.
    return false;
  }
  int paints = 0;
};

TEST(EngineTextureView, EveryShownViewOfTheIdRepaintsOnFrameAvailable) {
  TextureRegistry registry;
  auto texture = std::make_shared<FakeTexture>();
  texture->present(solidFrame(1, 1, 0x00, 0x00, 0xff));
  const int64_t id = registry.registerTexture(texture);
  TextureView first(registry, id);
  TextureView second(registry, id);
  PaintCounter firstPaints;
  PaintCounter secondPaints;
  first.installEventFilter(&firstPaints);
  second.installEventFilter(&secondPaints);
  for (auto* view : {&first, &second}) {
    view->resize(4, 4);
    view->show();
  }
  // Waits until both views have been painted for being shown, so that the counters can be reset
  // before the new frame is announced.
  ASSERT_TRUE(waitUntil([&] { return firstPaints.paints > 0 && secondPaints.paints > 0; }));

  firstPaints.paints = 0;
  secondPaints.paints = 0;
  texture->present(solidFrame(1, 1, 0xff, 0x00, 0x00));
  registry.markFrameAvailable(id);
  ASSERT_TRUE(waitUntil([&] { return firstPaints.paints > 0 && secondPaints.paints > 0; }));
  // Checks the fetched frames too, since a paint event alone could have repainted the old red one.
  EXPECT_EQ(first.currentFrame().pixel(0, 0), qRgb(0, 0, 255));
  EXPECT_EQ(second.currentFrame().pixel(0, 0), qRgb(0, 0, 255));
}

TEST(EngineTextureView, AnUnknownIdShowsNothing) {
  TextureRegistry registry;
  // A view may be created for an id that was never registered; it paints nothing and does not
  // fail.
  TextureView view(registry, 99);
  view.resize(2, 2);
  EXPECT_EQ(render(view).pixel(1, 1), qRgba(0, 0, 0, 0));
}

}  // namespace
}  // namespace engine
