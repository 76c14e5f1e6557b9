/*
 * Checks the picture converter and the cover reader against files made on the spot. isValidImage
 * judges a file by its size, convertImageV2 writes the cropped and scaled versions into a new
 * folder, and readCover loads one small picture. The fixture gives each test a home directory and
 * counts the folders left in the temporary directory, which must be zero after a failed
 * conversion. Most expectations rest on pictures whose colours tell where a pixel came from, so a
 * wrong crop, scale or turn shows in the pixels.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFuture>
#include <QImage>
#include <QImageReader>
#include <QRegularExpression>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>

#include "dorvel/screenshot/image_converter.h"
#include "dorvel/utils/paths.h"
#include "tests/screenshot/picture_files.h"
#include "tests/support/test_support.h"

namespace {

using dorvel::screenshot::ConvertedPicture;
using dorvel::screenshot::kPictureVersions;
using vellix::test::await;

class ConverterTest : public ::testing::Test {
 protected:
  // The temporary directory is asked of dorvel::paths, so the paths are set up before any test
  // body; home_ is a member and therefore exists by then.
  void SetUp() override { ASSERT_TRUE(dorvel::paths::initialize()); }

  std::filesystem::path file(const std::string& name) const { return home_.root() / name; }
  QString path(const std::string& name) const { return QString::fromStdString(file(name).string()); }

  // The folders left in the temporary directory.
  std::size_t temporaryFolders() const {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dorvel::paths::temporaryDirectory())) {
      count += entry.is_directory() ? 1 : 0;
    }
    return count;
  }

  vellix::test::TempHome home_;
};

// Gives only the permission bits. A file that cannot be examined gives 0, which matches neither
// 0700 nor 0600, so the comparison fails instead of passing by chance.
unsigned modeOf(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

// The crop is written as x, y, width and height in pixels of the source.
struct CropCase {
  const char* name;
  QSize source;
  QRect crop;  // the same for every version: all three are 20:9
};

void PrintTo(const CropCase& row, std::ostream* out) { *out << row.name; }

class CropTest : public ConverterTest, public ::testing::WithParamInterface<CropCase> {};

TEST_P(CropTest, EachVersionSamplesItsCropOnePixelPerPixel) {
  const CropCase& c = GetParam();
  for (const auto& version : kPictureVersions) {
    // Checks the computed rectangle first, so a failure shows whether the arithmetic or the
    // sampling below is wrong.
    EXPECT_EQ(dorvel::screenshot::cropRect(c.source, QSize(version.width, version.height)), c.crop) << version.name;
  }

  vellix::test::writePng(vellix::test::coordinatePicture(c.source.width(), c.source.height()), file("picture.png"));
  const std::optional<ConvertedPicture> picture = await(dorvel::screenshot::convertImageV2(path("picture.png")));
  ASSERT_TRUE(picture);
  for (std::size_t i = 0; i < kPictureVersions.size(); ++i) {
    const auto& version = kPictureVersions[i];
    // The files come in the order of kPictureVersions and are named after the versions; callers
    // can use one index for both.
    EXPECT_EQ(picture->files[i], picture->folder / (std::string(version.name) + ".png"));
    const QImage converted =
        QImage(QString::fromStdString(picture->files[i].string())).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(converted.size(), QSize(version.width, version.height)) << version.name;
    // Mismatches are counted and reported once: the default version alone has 1440 x 648 = 933,120
    // pixels, too many for one expectation each.
    int wrong = 0;
    for (int row = 0; row < version.height; ++row) {
      // Integer division picks one source row without blending. For the 2000 x 1000 picture at a
      // height of 648, row 0 gives 50, and row 647 gives 50 + 647 * 900 / 648 = 948.
      const int y = c.crop.y() + row * c.crop.height() / version.height;
      for (int column = 0; column < version.width; ++column) {
        // The same for columns: at a width of 1440, column 1439 gives 1439 * 1999 / 1440 = 1997. A
        // smoothing scaler would mix neighbours and miss the exact colour.
        const int x = c.crop.x() + column * c.crop.width() / version.width;
        wrong += converted.pixel(column, row) != (vellix::test::coordinateColour(x, y) | 0xFF000000u) ? 1 : 0;
      }
    }
    EXPECT_EQ(wrong, 0) << version.name << ": pixels not sampled from their place";
  }
}

// 20:9 of a width of 2000 is a height of 900, which leaves 100 rows, 50 of them above the crop. In
// the wide picture 3000 - 2224 = 776 columns are left, 388 on each side. In each row one side of
// the crop is a pixel short of the source: 1999, 999 and 647.
INSTANTIATE_TEST_SUITE_P(Pictures, CropTest,
                         ::testing::Values(CropCase{"Tall2000x1000", {2000, 1000}, {0, 50, 1999, 900}},
                                           CropCase{"Wide3000x1000", {3000, 1000}, {388, 0, 2224, 999}},
                                           CropCase{"Exact1440x648", {1440, 648}, {0, 0, 1440, 647}}),
                         vellix::test::CaseName());

TEST_F(ConverterTest, VersionsGoToANewPrivateFolderNamedByARandomId) {
  vellix::test::writePng(vellix::test::coordinatePicture(1440, 648), file("picture.png"));
  const auto first = await(dorvel::screenshot::convertImageV2(path("picture.png")));
  // The same source is converted twice on purpose: the second run must get a folder of its own
  // instead of reusing or overwriting the first.
  const auto second = await(dorvel::screenshot::convertImageV2(path("picture.png")));
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->folder, second->folder);
  EXPECT_EQ(first->folder.parent_path(), dorvel::paths::temporaryDirectory());
  EXPECT_TRUE(
      QRegularExpression("^[0-9a-f]{32}$").match(QString::fromStdString(first->folder.filename().string())).hasMatch());
  // Only the owner may enter the folder or read the files, whatever the process's umask would
  // otherwise allow.
  EXPECT_EQ(modeOf(first->folder), 0700u);
  for (const auto& converted : first->files) EXPECT_EQ(modeOf(converted), 0600u) << converted;
}

TEST_F(ConverterTest, Orientation6ComesOutUprightAndIsCroppedAsUpright) {
  // Upright 2000 x 900 is 20:9 already: nothing is cut but the last row.
  QImage upright(2000, 900, QImage::Format_RGB32);
  upright.fill(Qt::white);
  // Each quarter has its own colour, so any turn or mirroring would put a wrong colour into at
  // least one corner.
  const std::array<std::pair<QRect, QRgb>, 4> quarters{{{{0, 0, 1000, 450}, 0xFFFF0000},
                                                        {{1000, 0, 1000, 450}, 0xFF00FF00},
                                                        {{0, 450, 1000, 450}, 0xFF0000FF},
                                                        {{1000, 450, 1000, 450}, 0xFFFFFFFF}}};
  for (const auto& [rect, colour] : quarters) {
    // QRect's bottom() and right() are the last row and column inside, hence <=: the lower
    // quarters start at 450 and end at 899.
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
      for (int x = rect.left(); x <= rect.right(); ++x) upright.setPixel(x, y, colour);
    }
  }
  vellix::test::writeJpegWithOrientation6(upright, file("photo.jpg"));
  QImageReader reader(path("photo.jpg"));
  // Checks the test file itself: without a working orientation tag the reader would give 900 x
  // 2000, and the rest would prove nothing.
  reader.setAutoTransform(true);
  ASSERT_EQ(reader.read().size(), QSize(2000, 900)) << "the file is read upright";

  EXPECT_TRUE(await(dorvel::screenshot::isValidImage(path("photo.jpg")))) << "stored 900 wide, upright 2000 wide";
  const auto picture = await(dorvel::screenshot::convertImageV2(path("photo.jpg")));
  ASSERT_TRUE(picture);
  const QImage converted(QString::fromStdString(picture->files[0].string()));
  ASSERT_EQ(converted.size(), QSize(1440, 648));
  // JPEG is lossy, so each channel may be off by up to 39; the four colours differ by far more
  // than that.
  const auto near = [](QRgb actual, QRgb expected) {
    return std::abs(qRed(actual) - qRed(expected)) < 40 && std::abs(qGreen(actual) - qGreen(expected)) < 40 &&
           std::abs(qBlue(actual) - qBlue(expected)) < 40;
  };
  // The corners of the default version show the corners of the upright picture.
  EXPECT_TRUE(near(converted.pixel(20, 20), 0xFFFF0000)) << std::hex << converted.pixel(20, 20);
  // The points lie 20 pixels in from each edge, away from the blur that compression can leave at
  // borders.
  EXPECT_TRUE(near(converted.pixel(1419, 20), 0xFF00FF00)) << std::hex << converted.pixel(1419, 20);
  EXPECT_TRUE(near(converted.pixel(20, 627), 0xFF0000FF)) << std::hex << converted.pixel(20, 627);
  EXPECT_TRUE(near(converted.pixel(1419, 627), 0xFFFFFFFF)) << std::hex << converted.pixel(1419, 627);
  // The borders of the quarters stay in the middle: the picture was not cut by the turn.
  EXPECT_TRUE(near(converted.pixel(700, 300), 0xFFFF0000));
  // One pixel here covers 2000 / 1440, about 1.39, source pixels: column 700 comes from about 972,
  // left of the border at 1000, and column 740 from about 1027, right of it. Likewise row 300
  // comes from about 416 and row 340 from about 471, on either side of 450.
  EXPECT_TRUE(near(converted.pixel(740, 300), 0xFF00FF00));
  EXPECT_TRUE(near(converted.pixel(100, 300), 0xFFFF0000));
  EXPECT_TRUE(near(converted.pixel(100, 340), 0xFF0000FF));
}

struct ValidityCase {
  const char* name;
  std::function<void(const std::filesystem::path&)> write;  // nothing written: a missing file
  bool valid;
};

void PrintTo(const ValidityCase& row, std::ostream* out) { *out << row.name; }

class ValidityTest : public ConverterTest, public ::testing::WithParamInterface<ValidityCase> {};

TEST_P(ValidityTest, OnlyPicturesOfAtLeast1440x648AreValid) {
  const ValidityCase& c = GetParam();
  // Calling an empty std::function throws, so the missing file is simply not written. The name has
  // no extension, so a valid picture must be recognised by its content.
  if (c.write) c.write(file("candidate"));
  EXPECT_EQ(await(dorvel::screenshot::isValidImage(path("candidate"))), c.valid);
}

void png(int width, int height, const std::filesystem::path& path) {
  vellix::test::writePng(vellix::test::coordinatePicture(width, height), path);
}

// The two refused pictures are one pixel short on one side and ample on the other, so each limit
// is tested alone.
INSTANTIATE_TEST_SUITE_P(
    Files, ValidityTest,
    ::testing::Values(ValidityCase{"Exactly1440x648", [](const auto& path) { png(1440, 648, path); }, true},
                      ValidityCase{"Narrow1439x2000", [](const auto& path) { png(1439, 2000, path); }, false},
                      ValidityCase{"Low2000x647", [](const auto& path) { png(2000, 647, path); }, false},
                      ValidityCase{"Text", [](const auto& path) { vellix::test::writeFile(path, "not a picture"); },
                                   false},
                      ValidityCase{"Empty", [](const auto& path) { vellix::test::writeFile(path, ""); }, false},
                      ValidityCase{"Missing", {}, false}),
    vellix::test::CaseName());

TEST_F(ConverterTest, AFileThatDoesNotDecodeFailsAndLeavesNothing) {
  // The file starts with the PNG signature, so it passes for a PNG at first and fails only when
  // its chunks are read.
  vellix::test::writeFile(file("broken.png"), "\x89PNG\r\n\x1a\nnot really");
  EXPECT_FALSE(await(dorvel::screenshot::convertImageV2(path("broken.png"))));
  EXPECT_FALSE(await(dorvel::screenshot::convertImageV2(path("missing.png"))));
  EXPECT_EQ(temporaryFolders(), 0u);
}

// The CRC-32 of PNG chunks (ISO 3309).
std::uint32_t crc32(const QByteArray& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char byte : bytes) {
    // char may be signed; without the cast a byte from 0x80 up would be sign-extended and disturb
    // the upper 24 bits.
    crc ^= static_cast<unsigned char>(byte);
    // 0 - (crc & 1) is all ones when the lowest bit is set and zero otherwise, so the polynomial
    // is mixed in only for a set bit, without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// PNG stores its numbers with the highest byte first: 20000 is 0x4E20 and becomes 00 00 4E 20.
QByteArray bigEndian(std::uint32_t value) {
  QByteArray bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
  return bytes;
}

TEST_F(ConverterTest, AHeaderClaimingAHugePictureIsRefusedBeforeDecoding) {
  // 20000 x 20000 RGB: 1.6 GB decoded, from a file of a few bytes.
  const QByteArray header =
      QByteArray("IHDR") + bigEndian(20000) + bigEndian(20000) + QByteArray::fromHex("0802000000");
  // A chunk is length, type, data and checksum. The length counts the data alone, 13 here, while
  // the checksum covers type and data, so header holds both.
  QByteArray file = QByteArray::fromHex("89504e470d0a1a0a") + bigEndian(13) + header + bigEndian(crc32(header));
  const QByteArray data = QByteArray("IDAT") + QByteArray::fromHex("78da636000000002000100");
  // The four letters of the type are taken off again for the length.
  file += bigEndian(static_cast<std::uint32_t>(data.size() - 4)) + data + bigEndian(crc32(data));
  const QByteArray end("IEND");
  file += bigEndian(0) + end + bigEndian(crc32(end));
  vellix::test::writeFile(this->file("bomb.png"),
                          std::string_view(file.constData(), static_cast<std::size_t>(file.size())));

  // Being valid does not promise that the conversion works: the size is read from the header, and
  // only convertImageV2 refuses to decode this much.
  EXPECT_TRUE(await(dorvel::screenshot::isValidImage(path("bomb.png")))) << "judged by its size alone";
  EXPECT_FALSE(await(dorvel::screenshot::convertImageV2(path("bomb.png"))));
  EXPECT_EQ(temporaryFolders(), 0u);
}

TEST_F(ConverterTest, APictureAboveQtsDefaultDecodeLimitConverts) {
  // 6000 x 6000 at four bytes a pixel decodes to about 137 MiB, past the 128 MiB Qt allows by
  // default; one flat colour keeps the file small.
  constexpr int kSide = 6000;
  static_assert(std::int64_t{kSide} * kSide * 4 > std::int64_t{128} * 1024 * 1024);
  QImage flat(kSide, kSide, QImage::Format_RGB32);
  flat.fill(QColor(0x30, 0x90, 0x60));
  vellix::test::writePng(flat, file("large.png"));
  // Confirms that the file is small, so it is the decoded size that goes past the limit.
  ASSERT_LT(std::filesystem::file_size(file("large.png")), 1024u * 1024u);

  EXPECT_TRUE(await(dorvel::screenshot::isValidImage(path("large.png"))));
  const auto picture = await(dorvel::screenshot::convertImageV2(path("large.png")));
  ASSERT_TRUE(picture);
  for (std::size_t i = 0; i < kPictureVersions.size(); ++i) {
    const auto& version = kPictureVersions[i];
    const QImage converted(QString::fromStdString(picture->files[i].string()));
    ASSERT_EQ(converted.size(), QSize(version.width, version.height)) << version.name;
    // With one flat colour any sampling must give exactly this value, so a single pixel in the
    // middle is enough.
    EXPECT_EQ(converted.pixel(version.width / 2, version.height / 2), qRgb(0x30, 0x90, 0x60)) << version.name;
  }
}

TEST_F(ConverterTest, PipesAndDevicesAreNotRead) {
  ASSERT_EQ(::mkfifo(file("pipe.png").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", file("zero.png"));
  // Opening a pipe without a writer can block and /dev/zero never ends, so each wait is limited to
  // five seconds.
  for (const char* name : {"pipe.png", "zero.png"}) {
    EXPECT_FALSE(await(dorvel::screenshot::isValidImage(path(name)), std::chrono::seconds(5))) << name;
    EXPECT_FALSE(await(dorvel::screenshot::convertImageV2(path(name)), std::chrono::seconds(5))) << name;
  }
  EXPECT_EQ(temporaryFolders(), 0u);
}

struct CoverCase {
  const char* name;
  std::function<void(const std::filesystem::path&)> make;
  std::string failure;  // empty: the picture is read
};

void PrintTo(const CoverCase& row, std::ostream* out) { *out << row.name; }

class CoverTest : public ConverterTest, public ::testing::WithParamInterface<CoverCase> {};

// A card reads only a regular file: anything else answers at once with why, and no reading thread
// is left waiting for a writer.
TEST_P(CoverTest, OnlyARegularFileIsReadAndAnythingElseFailsAtOnce) {
  const CoverCase& c = GetParam();
  const std::filesystem::path target = file("cover.png");
  c.make(target);
  const auto started = std::chrono::steady_clock::now();
  QFuture<dorvel::screenshot::Cover> reading =
      dorvel::screenshot::readCover(QString::fromStdString(target.string()), QSize(89, 89));
  // Waits up to three seconds but demands less than one below: a slow read then fails with its
  // time, and a stuck one is still let go.
  const bool finished = vellix::test::waitUntil([&] { return reading.isFinished(); }, std::chrono::seconds(3));
  // A reader stuck in the open of a pipe is let go, so the test program can end.
  if (!finished) ::close(::open(target.c_str(), O_WRONLY | O_NONBLOCK));
  ASSERT_TRUE(finished) << "the read still waits";
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  const dorvel::screenshot::Cover cover = reading.result();
  EXPECT_EQ(cover.failure, c.failure);
  if (c.failure.empty()) {
    // The source is 300 x 200, so the cover has to come out in the requested square and not in the
    // picture's own shape.
    EXPECT_EQ(cover.image.size(), QSize(89, 89));
  } else {
    EXPECT_TRUE(cover.image.isNull());
  }
}

// The failure text is compared in full, and for a missing file it ends with the system's own
// message for the error.
INSTANTIATE_TEST_SUITE_P(
    Files, CoverTest,
    ::testing::Values(
        CoverCase{"APicture",
                  [](const auto& path) {
                    QImage image(300, 200, QImage::Format_RGB32);
                    image.fill(Qt::darkGreen);
                    vellix::test::writePng(image, path);
                  },
                  ""},
        CoverCase{"APipe", [](const auto& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "not a regular file"},
        CoverCase{"ADevice", [](const auto& path) { std::filesystem::create_symlink("/dev/zero", path); },
                  "not a regular file"},
        CoverCase{"AFolder", [](const auto& path) { std::filesystem::create_directory(path); }, "not a regular file"},
        CoverCase{"NoFile", [](const auto&) {}, "cannot open the file: No such file or directory"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
