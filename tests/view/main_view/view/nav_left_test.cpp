// The user badge of the navigation column: a user without a picture shows the application's default
// avatar, the picture every other avatar shows for such a user; a user with one shows it.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "dorvel/cached_image/cached_image.h"
#include "dorvel/cached_image/cached_image_view.h"
#include "dorvel/global/store/global_store.h"
#include "dorvel/persistence/box_engine.h"
#include "dorvel/persistence/box_records.h"
#include "dorvel/persistence/database.h"
#include "dorvel/utils/paths.h"
#include "dorvel/view/main_view/view/nav_left.h"
#include "tests/support/app_test.h"
#include "tests/support/image_cache_home.h"
#include "tests/support/test_servers.h"
#include "tests/support/test_support.h"

namespace {

using dorvel::CachedImage;
using dorvel::CachedImageView;
using dorvel::box::CachedImageBox;

// The picture inside the 42-px avatar: a circle 33.6 px across, 3 px in.
const QRectF kPicture(3, 3, 33.6, 33.6);
// Pixels this close to the picture's middle lie inside its border and clear of the presence mark.
constexpr double kInner = 11.5;

bool inner(int x, int y) {
  return std::hypot(x + 0.5 - kPicture.center().x(), y + 0.5 - kPicture.center().y()) < kInner;
}

class NavAvatarTest : public vellix::test::AppTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(vellix::test::openImageCache()); }
  void TearDown() override {
    window_.reset();
    vellix::test::closeImageCache();
  }

  // The avatar of the badge of a navigation column shown for `user`.
  QWidget* showAvatarOf(const User& user) {
    app().globalStore().setCurrentUser(user);
    window_ = std::make_unique<QWidget>();
    window_->resize(1160, 760);
    auto* nav = new dorvel::main_view::NavLeft(dorvel::main_view::Menu::Create, app().pageStores(), window_.get());
    nav->setGeometry(0, 0, 180, 760);
    window_->show();
    return nav->findChild<QWidget*>("avatarGroup");
  }

  vellix::test::TempHome home_;
  vellix::test::ScopedVariable assets_{"VELLIX_ASSETS_DIR", std::string(VELLIX_SOURCE_DIR)};
  std::unique_ptr<QWidget> window_;
};

TEST_F(NavAvatarTest, AUserWithoutAPictureShowsTheDefaultAvatar) {
  QWidget* avatar = showAvatarOf(User{});
  ASSERT_NE(avatar, nullptr);
  const QImage shown = avatar->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  // The asset stretched over the picture's circle.
  const QImage asset(QStringLiteral(VELLIX_SOURCE_DIR "/assets/images/avatar.png"));
  ASSERT_FALSE(asset.isNull());
  QImage expected(shown.size(), QImage::Format_ARGB32);
  expected.fill(Qt::white);
  QPainter painter(&expected);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(kPicture, asset);
  painter.end();

  double sum = 0;
  int worst = 0;
  int count = 0;
  for (int y = 0; y < shown.height(); ++y) {
    for (int x = 0; x < shown.width(); ++x) {
      if (!inner(x, y)) continue;
      const QColor a = shown.pixelColor(x, y);
      const QColor b = expected.pixelColor(x, y);
      const int difference =
          std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
      worst = std::max(worst, difference);
      sum += difference;
      ++count;
    }
  }
  ASSERT_GT(count, 300);
  EXPECT_LT(sum / count, 2.0);
  EXPECT_LE(worst, 12);
}

TEST_F(NavAvatarTest, AUserWithAPictureShowsThePicture) {
  vellix::test::RecordingServer server(false, 404);
  server.script("/ann.png",
                {.body = vellix::test::solidPng(QSize(16, 16), QColor(0x20, 0x90, 0xE0)), .contentType = "image/png"});
  User user;
  user.set_avatar(server.url("/ann.png"));
  QWidget* avatar = showAvatarOf(user);
  ASSERT_NE(avatar, nullptr);
  auto* picture = avatar->findChild<CachedImageView*>("avatarPicture");
  ASSERT_NE(picture, nullptr);
  ASSERT_TRUE(vellix::test::waitUntil([&] { return picture->state() == CachedImageView::State::loaded; }));
  EXPECT_TRUE(vellix::test::waitUntil([&] {
    const QImage shown = avatar->grab().toImage();
    for (int y = 0; y < shown.height(); ++y) {
      for (int x = 0; x < shown.width(); ++x) {
        if (inner(x, y) && shown.pixelColor(x, y) != QColor(0x20, 0x90, 0xE0)) return false;
      }
    }
    return true;
  }));
}

}  // namespace
