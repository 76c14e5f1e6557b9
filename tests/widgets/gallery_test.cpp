#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace {

// Runs the gallery on the offscreen platform and checks the picture it writes.
TEST(Gallery, WritesAPictureOfEveryControlAndIcon) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.filePath("gallery.png");
  QProcess gallery;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  gallery.setProcessEnvironment(environment);
  gallery.start(QStringLiteral(VELLIX_GALLERY_PATH), {"--png", file});
  ASSERT_TRUE(gallery.waitForFinished(60000));
  EXPECT_EQ(gallery.exitStatus(), QProcess::NormalExit);
  ASSERT_EQ(gallery.exitCode(), 0) << gallery.readAllStandardError().toStdString();
  EXPECT_FALSE(gallery.readAllStandardError().contains("font files were not found"));

  QImage picture(file);
  ASSERT_FALSE(picture.isNull());
  EXPECT_GT(picture.width(), 1000);
  EXPECT_GT(picture.height(), 1200);
  const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
  // The amber of the confirm buttons, the green of success marks and the icons' cells all show.
  int amber = 0;
  int green = 0;
  int cells = 0;
  for (int y = 0; y < image.height(); y += 2) {
    for (int x = 0; x < image.width(); x += 2) {
      const QRgb pixel = image.pixel(x, y);
      amber += pixel == 0xFFFFC200u;
      green += pixel == 0xFF00E3ABu;
      cells += pixel == 0xFF212326u;
    }
  }
  EXPECT_GT(amber, 2000);
  EXPECT_GT(green, 300);
  EXPECT_GT(cells, 52 * 500) << "52 icon cells";
}

}  // namespace
