/*
 * Drives an EmbeddedClient against a FakeBackend to pin down what the client does before its
 * browser arrives, while it has one, and after either side goes away. createBrowser only starts
 * the creation, and the tests run doMessageLoopWork before they look at the browser, so what
 * happens between those two calls decides what each test sees. The fixture holds the texture and
 * counts paint notifications, so a test can drop the one or compare the other around a single
 * step.
 */
#include <gtest/gtest.h>

#include <memory>

#include "chromium/kit/fake_backend.h"
#include "chromium/plugin/embedded_client.h"

namespace chromium {
namespace {

class EmbeddedClientTest : public ::testing::Test {
 protected:
  std::shared_ptr<EmbeddedClient> makeClient(int32_t width, int32_t height) {
    return std::make_shared<EmbeddedClient>(
        BrowserContext{"https://tutorial.example.test/", width, height, 0, 0, 1.5f}, texture, [this] { ++paints; },
        nullptr);
  }

  kit::FakeBackend fake;
  std::shared_ptr<ChromiumTexture> texture = std::make_shared<ChromiumTexture>();
  int paints = 0;
};

TEST_F(EmbeddedClientTest, TheViewRectangleIsNeverSmallerThanOnePixel) {
  // Width 0 and height -5 cover both the zero and the negative side of the lower bound.
  const auto client = makeClient(0, -5);
  EXPECT_EQ(client->viewRect().width, 1);
  EXPECT_EQ(client->viewRect().height, 1);
  EXPECT_FLOAT_EQ(client->deviceScaleFactor(), 1.5f);
}

TEST_F(EmbeddedClientTest, WithoutABrowserSizeIsStoredAndUrlChangesDoNothing) {
  const auto client = makeClient(100, 100);
  client->onSizeChanged(320, 240);
  client->changeUrl("https://docs.example.test/");
  EXPECT_EQ(client->context().width, 320);
  client->createBrowser(fake);
  fake.doMessageLoopWork();
  ASSERT_EQ(fake.browsers.size(), 1u);
  // The first rectangle is 320 by 240, not the 100 by 100 of construction, because the resize was
  // stored before the browser was created.
  EXPECT_EQ(fake.browsers[0]->viewRects.front().width, 320);
  EXPECT_EQ(fake.browsers[0]->viewRects.front().height, 240);
  EXPECT_TRUE(fake.browsers[0]->loadedUrls.empty());
}

TEST_F(EmbeddedClientTest, ABrowserThatArrivesAfterDisposeIsClosedAtOnce) {
  const auto client = makeClient(100, 100);
  client->createBrowser(fake);
  client->onDispose();
  fake.doMessageLoopWork();
  ASSERT_EQ(fake.browsers.size(), 1u);
  EXPECT_EQ(fake.browsers[0]->closeRequests, 1);
  EXPECT_FALSE(client->hasBrowser());
  // The close request is counted at once, but the browser only ends with another round of the
  // message loop.
  fake.doMessageLoopWork();
  EXPECT_TRUE(fake.browsers[0]->closed);
}

TEST_F(EmbeddedClientTest, AClientThatGoesAwayClosesItsBrowser) {
  auto client = makeClient(100, 100);
  client->createBrowser(fake);
  fake.doMessageLoopWork();
  ASSERT_TRUE(client->hasBrowser());
  client.reset();
  fake.doMessageLoopWork();
  EXPECT_TRUE(fake.browsers[0]->closed);
}

TEST_F(EmbeddedClientTest, ClosingForgetsTheBrowser) {
  const auto client = makeClient(100, 100);
  client->createBrowser(fake);
  fake.doMessageLoopWork();
  client->onDispose();
  fake.doMessageLoopWork();
  EXPECT_FALSE(client->hasBrowser());
  client->onSizeChanged(50, 50);
  // Still the one rectangle from creation: the resize to 50 by 50 no longer reaches the browser.
  EXPECT_EQ(fake.browsers[0]->viewRects.size(), 1u);
}

TEST_F(EmbeddedClientTest, PaintsReachTheTextureOnlyWhileItLives) {
  const auto client = makeClient(4, 4);
  client->createBrowser(fake);
  fake.doMessageLoopWork();
  fake.paint(*fake.browsers[0], 0xff102030, 4, 4, {{0, 0, 4, 4}});
  EXPECT_EQ(paints, 1);
  EXPECT_EQ(texture->copyPixelBuffer().pixel(3, 3), 0xff102030u);
  // This ends the texture only as long as the client does not share its ownership, which the
  // unchanged count below relies on.
  texture.reset();
  fake.paint(*fake.browsers[0], 0xff405060, 4, 4, {{0, 0, 4, 4}});
  EXPECT_EQ(paints, 1);
}

TEST_F(EmbeddedClientTest, ASelectListIsDrawnOverThePageAtItsScaledPlaceUntilItCloses) {
  const auto client = makeClient(8, 8);
  client->createBrowser(fake);
  fake.doMessageLoopWork();
  auto& browser = *fake.browsers[0];
  // Pages are painted in device pixels: a view of 8 at scale 1.5 is 12 wide and high.
  fake.paint(browser, 0xffffffff, 12, 12, {{0, 0, 12, 12}});
  // A popup paint with no popup open is dropped.
  fake.paint(browser, 0xff00ff00, 2, 2, {{0, 0, 2, 2}}, kit::PaintElement::popup);
  EXPECT_EQ(paints, 1);

  fake.showPopup(browser, true, {2, 4, 2, 2});
  fake.paint(browser, 0xff00ff00, 3, 3, {{0, 0, 3, 3}}, kit::PaintElement::popup);
  EXPECT_EQ(paints, 2);
  QImage shown = texture->copyPixelBuffer();
  // At a scale of 1.5 the popup's corner (2, 4) is the device pixel (3, 6).
  EXPECT_EQ(shown.pixel(2, 6), 0xffffffffu);
  // The 2 by 2 popup becomes 3 by 3 device pixels, covering x 3 to 5 and y 6 to 8, so x 2 and x 6
  // still show the page.
  EXPECT_EQ(shown.pixel(3, 6), 0xff00ff00u);
  EXPECT_EQ(shown.pixel(5, 8), 0xff00ff00u);
  EXPECT_EQ(shown.pixel(6, 8), 0xffffffffu);

  fake.showPopup(browser, false);
  // Closing the popup notifies by itself, and the page's pixels return without a new page paint.
  EXPECT_EQ(paints, 3);
  EXPECT_EQ(texture->copyPixelBuffer().pixel(3, 6), 0xffffffffu);
}

}  // namespace
}  // namespace chromium
