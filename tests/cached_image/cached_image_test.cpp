/*
 * Runs CachedImage and CachedImageView against a scripted loopback server and checks the request
 * count, the picture, the file on disk and the CachedImageBox record together. A load can be
 * served from memory, from the recorded file or from the network, so tests clear the memory cache
 * when they want to see what the disk alone gives. The request count then tells a cache hit from a
 * new download. One test starts this same program again as a child process to read what the parent
 * stored.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QProcess>
#include <chrono>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dorvel/cached_image/cached_image.h"
#include "dorvel/cached_image/cached_image_view.h"
#include "dorvel/persistence/database.h"
#include "dorvel/utils/paths.h"
#include "tests/support/image_cache_home.h"
#include "tests/support/test_servers.h"
#include "tests/support/test_support.h"

namespace {

using dorvel::CachedImage;
using dorvel::CachedImageView;
using dorvel::box::CachedImageBox;

// A photo-like JPEG, large enough that its first half holds whole header and scan data.
std::string jpegBytes() {
  // The width of 256 keeps x within one colour byte. The blue channel wraps, for example 20 * 15 =
  // 300 becomes 44 at pixel (20, 15), which gives the picture fine detail that does not compress
  // away.
  QImage image(256, 192, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(x, y, (x * y) % 256));
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 95);
  return bytes.toStdString();
}

std::string gzip(const std::string& data) {
  // Window bits of 31 are 15 for the largest window plus 16 for a gzip wrapper in place of the
  // zlib one. The output is sized from deflateBound with room to spare, so a single deflate call
  // with Z_FINISH can write the whole stream, and total_out then gives the length to keep.
  z_stream stream{};
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, data.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// A loopback image server: a red picture, a gzip-compressed blue one, a missing one, an empty one
// and a photo whose connection closes after half of its announced length.
class ImageServer : public vellix::test::RecordingServer {
 public:
  // Paths without a script, such as /missing.png, get the 404 given here.
  ImageServer() : RecordingServer(false, 404) {
    script("/red.png", {.body = vellix::test::solidPng(QSize(8, 6), Qt::red), .contentType = "image/png"});
    script("/cut.jpg", {.body = jpegBytes(), .contentType = "image/jpeg", .closeHalfway = true});
    script("/gzip.png", {.body = gzip(vellix::test::solidPng(QSize(8, 6), Qt::blue)),
                         .contentType = "image/png",
                         .headers = {{"Content-Encoding", "gzip"}}});
    script("/empty.png", {.contentType = "image/png"});
  }

  // Counts requests for all paths together; a test that needs one path uses requestCount.
  int hits() const { return static_cast<int>(requests().size()); }
  // Answers the red picture only after `delay`.
  void delayRed(std::chrono::milliseconds delay) {
    script("/red.png",
           {.body = vellix::test::solidPng(QSize(8, 6), Qt::red), .contentType = "image/png", .delay = delay});
  }
};

dorvel::ImageLoad load(const std::string& url) { return vellix::test::await(CachedImage(url).load()); }

std::vector<std::filesystem::path> cachedFiles() {
  std::vector<std::filesystem::path> files;
  const auto folder = dorvel::paths::temporaryDirectory() / CachedImage::kCacheFolder;
  // directory_iterator throws on a folder that does not exist, and before the first stored image
  // there may be none. The order of the result is unspecified, so tests use only its size or its
  // single entry.
  if (!std::filesystem::exists(folder)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
  return files;
}

// The members are built before SetUp and destroyed after TearDown, so the cache is opened and
// closed while the temporary home and the server exist. A fatal failure inside openImageCache also
// ends SetUp, and the test body is then not run.
class CachedImageTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(vellix::test::openImageCache()); }
  void TearDown() override { vellix::test::closeImageCache(); }

  vellix::test::TempHome home_;
  ImageServer server_;
};

TEST_F(CachedImageTest, TheFirstShowingDownloadsOnceAndKeepsOneFileAndRecord) {
  const auto url = server_.url("/red.png");
  const auto first = load(url);
  ASSERT_FALSE(first.image.isNull()) << first.error;
  EXPECT_EQ(first.image.pixelColor(0, 0), QColor(Qt::red));
  EXPECT_EQ(server_.hits(), 1);
  const auto files = cachedFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(CachedImageBox::get(url), files[0].string());
  EXPECT_EQ(vellix::test::readFile(files[0]), vellix::test::solidPng(QSize(8, 6), Qt::red));

  // Without this the second load could be answered from memory and would say nothing about the
  // file.
  CachedImage::clearMemoryCache();
  EXPECT_FALSE(load(url).image.isNull());
  EXPECT_EQ(server_.hits(), 1) << "the second showing comes from the file";
}

// The reader half of the restart test: runs in a child process with the same folders.
TEST(CachedImageRestart, ReaderProcess) {
  // As a plain TEST this makes no TempHome, which would give it other folders than the parent's.
  // In an ordinary run the variable is unset and the test skips itself.
  const char* url = std::getenv("VELLIX_CACHED_IMAGE_URL");
  if (url == nullptr) GTEST_SKIP() << "runs only as the child of CachedImageTest.ASecondProcessReadsTheFile";
  ASSERT_TRUE(dorvel::paths::initialize());
  ASSERT_TRUE(vellix::test::await(dorvel::box::initSharedDatabase()).ok);
  const auto loaded = load(url);
  EXPECT_FALSE(loaded.image.isNull()) << loaded.error;
}

TEST_F(CachedImageTest, ASecondProcessReadsTheFileWithoutARequest) {
  const auto url = server_.url("/red.png");
  ASSERT_FALSE(load(url).image.isNull());
  // The child reads the record through its own database, so it must be written out before the
  // child starts.
  dorvel::box::BoxEngine::instance().flush();

  QProcess child;
  auto environment = QProcessEnvironment::systemEnvironment();
  // Without this variable the child would skip its test and still exit with 0, and the exit code
  // would prove nothing.
  environment.insert("VELLIX_CACHED_IMAGE_URL", QString::fromStdString(url));
  child.setProcessEnvironment(environment);
  // The filter keeps the child from running the whole suite, which would start further children.
  child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=CachedImageRestart.ReaderProcess"});
  ASSERT_TRUE(child.waitForFinished(60000));
  EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
  EXPECT_EQ(server_.hits(), 1);
}

TEST_F(CachedImageTest, AVanishedOrEmptyFileIsFetchedAgainUnderANewName) {
  const auto url = server_.url("/red.png");
  ASSERT_FALSE(load(url).image.isNull());
  const auto firstFile = cachedFiles().at(0);

  // The record stays and only its file goes, so the next load finds a path that leads nowhere. The
  // request count goes from 1 to 2 here, and to 3 after the file is emptied below.
  std::filesystem::remove(firstFile);
  CachedImage::clearMemoryCache();
  ASSERT_FALSE(load(url).image.isNull());
  EXPECT_EQ(server_.hits(), 2);
  const auto secondFile = std::filesystem::path(*CachedImageBox::get(url));
  EXPECT_NE(secondFile, firstFile);
  EXPECT_TRUE(std::filesystem::exists(secondFile));

  vellix::test::writeFile(secondFile, "");
  CachedImage::clearMemoryCache();
  ASSERT_FALSE(load(url).image.isNull());
  EXPECT_EQ(server_.hits(), 3) << "an empty cached file is a miss";
}

TEST_F(CachedImageTest, FailedAnswersLeaveNoRecordAndNoFile) {
  for (const char* path : {"/missing.png", "/empty.png"}) {
    const auto url = server_.url(path);
    const auto result = load(url);
    EXPECT_TRUE(result.image.isNull()) << path;
    EXPECT_FALSE(result.error.empty()) << path;
    EXPECT_FALSE(CachedImageBox::get(url)) << path;
  }
  EXPECT_NE(load(server_.url("/empty.png")).error.find("CachedImage is an empty file: "), std::string::npos);
  EXPECT_TRUE(cachedFiles().empty());
  // The three requests are one for /missing.png and two for /empty.png, one in the loop and one
  // for the error text.
  EXPECT_EQ(server_.hits(), 3) << "a failed load goes to the network again";
}

TEST_F(CachedImageTest, ATransferCutAfterTheStatusIsNotCachedAndIsFetchedAgain) {
  const auto url = server_.url("/cut.jpg");
  // The second round shows that the first left nothing behind: the count for this path must be 1
  // after the first load and 2 after the second.
  for (int start = 1; start <= 2; ++start) {
    CachedImage::clearMemoryCache();
    const auto result = load(url);
    EXPECT_TRUE(result.image.isNull()) << "start " << start;
    EXPECT_FALSE(result.error.empty()) << "start " << start;
    EXPECT_FALSE(CachedImageBox::get(url)) << "start " << start;
    EXPECT_TRUE(cachedFiles().empty()) << "start " << start;
    EXPECT_EQ(server_.requestCount("/cut.jpg"), static_cast<std::size_t>(start));
  }
}

TEST_F(CachedImageTest, OnlyHttpAndHttpsAreFetched) {
  // The ftp address ends like a picture, so it is the scheme and not the name that must rule it
  // out. The last two entries have no scheme at all.
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x.png", "relative/path.png", ""}) {
    const auto result = load(url);
    EXPECT_TRUE(result.image.isNull()) << url;
    EXPECT_FALSE(CachedImageBox::get(url)) << url;
  }
}

TEST_F(CachedImageTest, ACompressedAnswerIsStoredDecompressed) {
  const auto url = server_.url("/gzip.png");
  const auto result = load(url);
  ASSERT_FALSE(result.image.isNull()) << result.error;
  // Compares the bytes of the file and not just the picture, because the file must hold the plain
  // PNG and not the gzip stream that was sent.
  EXPECT_EQ(vellix::test::readFile(*CachedImageBox::get(url)), vellix::test::solidPng(QSize(8, 6), Qt::blue));
}

TEST_F(CachedImageTest, TwoViewsOfOneUrlShareOneDownload) {
  // The delay keeps the first download running while the second view asks, so a single hit means a
  // shared download and not a later read from the cache.
  server_.delayRed(std::chrono::milliseconds(200));
  const auto url = server_.url("/red.png");
  CachedImageView first;
  CachedImageView second;
  first.setImage(CachedImage(url));
  second.setImage(CachedImage(url));
  EXPECT_EQ(first.state(), CachedImageView::State::loading);
  ASSERT_TRUE(vellix::test::waitUntil([&] {
    return first.state() == CachedImageView::State::loaded && second.state() == CachedImageView::State::loaded;
  }));
  EXPECT_EQ(server_.hits(), 1);
  EXPECT_EQ(cachedFiles().size(), 1u);

  // Pixel (20, 15) is the centre of the view. An 8 x 6 picture covers it both when stretched to 40
  // x 30 and when centred at its own size.
  first.resize(40, 30);
  const QImage shown = first.grab().toImage();
  EXPECT_EQ(shown.pixelColor(20, 15), QColor(Qt::red));
}

TEST_F(CachedImageTest, AViewShowsTheErrorStateForAFailedLoad) {
  CachedImageView view;
  view.setImage(CachedImage(server_.url("/missing.png")));
  ASSERT_TRUE(vellix::test::waitUntil([&] { return view.state() == CachedImageView::State::error; }));
  EXPECT_FALSE(view.error().empty());
}

// A cache file replaced on disk by something that is not a regular file is a miss: nothing outside
// the cache folder is read, and a pipe does not hold the load.
enum class Replacement { symlinkOutside, fifo, folder };

// Reuses the cache fixture and adds the kind of replacement as the test parameter.
class ReplacedCacheFileTest : public CachedImageTest, public ::testing::WithParamInterface<Replacement> {};

TEST_P(ReplacedCacheFileTest, IsAMissAndTheImageIsFetchedAgain) {
  const auto url = server_.url("/red.png");
  ASSERT_FALSE(load(url).image.isNull());
  const auto file = std::filesystem::path(*CachedImageBox::get(url));
  const auto outside = home_.root() / "outside.png";
  // The outside picture is green and the server's is red, so the colour of the result tells which
  // one was read.
  vellix::test::writeFile(outside, vellix::test::solidPng(QSize(8, 6), Qt::green));
  // The path must be free first, since neither a link, a pipe nor a folder can be created over an
  // existing file.
  std::filesystem::remove(file);
  switch (GetParam()) {
    case Replacement::symlinkOutside: std::filesystem::create_symlink(outside, file); break;
    case Replacement::fifo: ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); break;
    case Replacement::folder: std::filesystem::create_directory(file); break;
  }
  CachedImage::clearMemoryCache();
  auto loading = CachedImage(url).load();
  // Polls the running task instead of awaiting it, so that a load blocked on the pipe ends in a
  // failed check and not in a hang. Opening a pipe for writing with O_NONBLOCK wakes a reader that
  // waits in open; with no reader it fails at once, and the close of -1 does nothing.
  const bool ended = vellix::test::waitUntil([&] { return loading.isReady(); });
  // Lets a reader stuck on the pipe go, so a failure does not hold the test program.
  if (GetParam() == Replacement::fifo) ::close(::open(file.c_str(), O_WRONLY | O_NONBLOCK));
  ASSERT_TRUE(ended) << "the load is held by the replaced file";
  const auto result = vellix::test::await(std::move(loading));
  ASSERT_FALSE(result.image.isNull()) << result.error;
  EXPECT_EQ(result.image.pixelColor(0, 0), QColor(Qt::red)) << "read a file outside the cache folder";
  EXPECT_EQ(server_.hits(), 2);
}

INSTANTIATE_TEST_SUITE_P(Replacements, ReplacedCacheFileTest,
                         ::testing::Values(Replacement::symlinkOutside, Replacement::fifo, Replacement::folder));

}  // namespace
