/*
 * Runs downloads against loopback servers and checks what comes back and what lands on disk. Most
 * tests script a RecordingServer, hand items to runToEnd, and compare the returned RunResult with
 * files in the fixture's temporary folder. runToEnd starts the download, gathers progress and
 * finished urls while the event loop turns, and stores the unfinished items once the handle
 * completes. Those items can be passed straight into a second run, which is how resuming is
 * tested. One test also drives the library's own functions directly, to see 64-bit sizes cross its
 * 32-bit parameters.
 */
#include "dorvel/utils/zyn/downloads.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <QCoro/QCoroTask>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>

#include "platform/zyn/zyn.h"
#include "tests/support/test_servers.h"
#include "tests/support/test_support.h"
#include "zyn_vellix/src/zyn_binding.h"

namespace dorvel::zyn {
namespace {

using vellix::test::waitUntil;

// The i / 251 term shifts the sequence, so neighbouring 256-byte blocks differ: byte 0 is 0, while
// byte 256 is (1792 + 1) & 0xff = 1. Data written at a wrong offset therefore shows up in a
// comparison. The whole sequence comes round after 251 * 256 = 64256 bytes.
std::string patterned(std::size_t size) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return body;
}

// Gives lower-case hex, high half of each byte first, so 0xa3 becomes "a3". Comparing digests
// keeps a failure message to two short texts instead of megabytes of body.
std::string md5(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i)
    hex += "0123456789abcdef"[digest[i] >> 4], hex += "0123456789abcdef"[digest[i] & 15];
  return hex;
}

using vellix::test::RecordingServer;

// Scripts `server` to answer "/file" with `body`, "/second" with its first 1000 bytes and "/stall"
// with its first half before it stops sending (for a request from the start); other paths get the
// server's default status.
void serveBody(RecordingServer& server, const std::string& body) {
  server.script("/file", {.body = body});
  server.script("/second", {.body = body.substr(0, 1000)});
  server.script("/stall", {.body = body, .stallHalfway = true});
}

struct RunResult {
  std::vector<DownloadItem> unfinished;
  std::vector<std::uint64_t> progress;
  std::vector<std::string> downloaded;
  // Stays -1 when the handle has no reason at the end; a completed run gives 0.
  int reason = -1;
};

// Runs `download` to its end on the event loop; `whileRunning` may stop it.
RunResult runToEnd(std::vector<DownloadItem> items, const std::function<void(DownloadHandle&)>& whileRunning = {}) {
  RunResult result;
  auto handle = download(std::move(items), [&](const std::string& url) { result.downloaded.push_back(url); });
  QObject::connect(handle.get(), &DownloadHandle::progress,
                   [&](std::uint64_t bytes) { result.progress.push_back(bytes); });
  bool ended = false;
  // Fills `unfinished` before setting `ended`, so the wait below cannot finish with the items
  // still missing. The lambda needs a name: its captures live in the lambda object, which must
  // outlast the suspended coroutine.
  auto awaitEnd = [&]() -> QCoro::Task<> {
    result.unfinished = co_await handle->completion();
    ended = true;
  };
  auto task = awaitEnd();
  // The coroutine already runs up to its co_await when it is created, so the completion is being
  // awaited before this hook can stop the download.
  if (whileRunning) whileRunning(*handle);
  EXPECT_TRUE(waitUntil([&] { return ended; }, std::chrono::seconds(20)));
  result.reason = handle->reason().value_or(-1);
  return result;
}

class DownloadsTest : public ::testing::Test {
 protected:
  // An empty optional means the library opened. A failed ASSERT here keeps the test body from
  // running.
  void SetUp() override { ASSERT_EQ(::zyn::openLibrary(), std::nullopt); }
  std::string path(const std::string& name) const {
    return folder_.filePath(QString::fromStdString(name)).toStdString();
  }

  QTemporaryDir folder_;
  // As a member it is set before SetUp opens the library, and it lasts until the fixture is
  // destroyed.
  vellix::test::ScopedVariable progressInterval_{"VELLIX_DOWNLOAD_PROGRESS_INTERVAL_MS", "20"};
};

// Fetches two items in one run. "b" already holds more than 5000 bytes, so writing 1000 new bytes
// without truncating would leave old ones behind them.
TEST_F(DownloadsTest, EverythingFinished) {
  const std::string body = patterned(3 << 20);
  RecordingServer server(false, 404);
  serveBody(server, body);
  vellix::test::writeFile(path("b"),
                          "old contents that are longer than the new file's 1000 bytes" + std::string(5000, 'z'));
  auto result = runToEnd({{body.size(), server.url("/file"), path("a"), std::nullopt},
                          {1000, server.url("/second"), path("b"), std::nullopt}});
  EXPECT_TRUE(result.unfinished.empty());
  EXPECT_EQ(result.reason, 0);
  EXPECT_EQ(vellix::test::readFile(path("a")), body);
  EXPECT_EQ(vellix::test::readFile(path("b")), body.substr(0, 1000)) << "a file fetched from the start is truncated";
  // The two items may finish in either order; sorted, "/file" comes before "/second".
  std::sort(result.downloaded.begin(), result.downloaded.end());
  EXPECT_EQ(result.downloaded, (std::vector<std::string>{server.url("/file"), server.url("/second")}));
  ASSERT_FALSE(result.progress.empty());
  // Progress is one running total over the items of the run: 3145728 + 1000 = 3146728.
  EXPECT_EQ(result.progress.back(), body.size() + 1000);
  EXPECT_TRUE(std::is_sorted(result.progress.begin(), result.progress.end()));
}

// The path is not scripted, so the server answers 404. The item must come back as unfinished, and
// the per-url callback must not have been called.
TEST_F(DownloadsTest, AnHttpErrorIsAFailure) {
  RecordingServer server(false, 404);
  auto result = runToEnd({{10, server.url("/missing"), path("m"), std::nullopt}});
  EXPECT_NE(result.reason, 0);
  ASSERT_EQ(result.unfinished.size(), 1u);
  EXPECT_EQ(result.unfinished[0].url, server.url("/missing"));
  EXPECT_EQ(result.unfinished[0].file, path("m"));
  EXPECT_TRUE(result.downloaded.empty());
}

TEST_F(DownloadsTest, AStoppedRunResumesWhereItStopped) {
  const std::string body = patterned(8 << 20);
  RecordingServer server(false, 404);
  serveBody(server, body);
  const DownloadItem item{body.size(), server.url("/stall"), path("big"), std::nullopt};
  auto stopped = runToEnd({item}, [&](DownloadHandle& handle) {
    std::uint64_t seen = 0;
    auto connection = QObject::connect(&handle, &DownloadHandle::progress, [&](std::uint64_t bytes) { seen = bytes; });
    // Waits for exactly half, 4194304 of 8388608 bytes, which is where the server stalls. That
    // makes the resume offset checked below predictable.
    ASSERT_TRUE(waitUntil([&] { return seen == body.size() / 2; }));
    // `seen` is a local of this lambda, and the handle goes on living after it returns. Without
    // the disconnect a later progress signal would write to a dead variable.
    QObject::disconnect(connection);
    handle.stop();
  });
  EXPECT_EQ(stopped.reason, 7);
  ASSERT_EQ(stopped.unfinished.size(), 1u);
  // `start` moves to the first missing byte while `size` remains that of the whole file, so the
  // item can be used for the next run unchanged.
  EXPECT_EQ(stopped.unfinished[0].start, body.size() / 2);
  EXPECT_EQ(stopped.unfinished[0].size, body.size());

  auto resumed = runToEnd(stopped.unfinished);
  EXPECT_EQ(resumed.reason, 0);
  EXPECT_TRUE(resumed.unfinished.empty());
  EXPECT_EQ(resumed.progress.back(), body.size() - body.size() / 2) << "progress counts this run's bytes";
  EXPECT_EQ(md5(vellix::test::readFile(path("big"))), md5(body));
}

// With start equal to size there is nothing left to fetch. The url would answer 404, so success
// shows that the run does not depend on a request, yet the url is still reported as downloaded.
TEST_F(DownloadsTest, AnItemResumedAtItsEndIsComplete) {
  RecordingServer server(false, 404);
  vellix::test::writeFile(path("whole"), "12345");
  auto result = runToEnd({{5, server.url("/missing"), path("whole"), 5}});
  EXPECT_EQ(result.reason, 0);
  EXPECT_TRUE(result.unfinished.empty());
  EXPECT_EQ(result.downloaded, std::vector<std::string>{server.url("/missing")});
  EXPECT_EQ(vellix::test::readFile(path("whole")), "12345");
}

// Both low halves have their top bit set: 0x80000001 and 0xFFFFFFFF are negative as int32_t, the
// second being -1. Joining the halves with sign extension would spoil the high half, which is 1 in
// both numbers.
TEST_F(DownloadsTest, SizesAboveFourGibibytesCrossAsTwoHalves) {
  // The run is stopped before it starts, so libzyn hands back exactly what it was given.
  const std::uint64_t size = 0x1'8000'0001ull, start = 0x1'FFFF'FFFFull;
  void* handle = ::zyn::newDownloadHandle();
  ::zyn::addDownloadItem(handle, "http://127.0.0.1:1/x", path("x"), static_cast<int32_t>(size & 0xffffffffu),
                         static_cast<int32_t>(size >> 32), static_cast<int32_t>(start & 0xffffffffu),
                         static_cast<int32_t>(start >> 32));
  ::zyn::stopDownload(handle, 7);
  void* cursor = ::zyn::startDownload(handle);
  // The callback captures nothing, so it hands its values out through statics.
  static std::uint64_t scannedSize, scannedStart;
  // The cursor stands before the first item, so it has to be moved once before scanning.
  ASSERT_TRUE(::zyn::cursorMoveNext(cursor));
  ::zyn::cursorScan(cursor, [](void*, const char*, const char*, std::uint64_t s, std::uint64_t o) {
    scannedSize = s;
    scannedStart = o;
  });
  EXPECT_FALSE(::zyn::cursorMoveNext(cursor));
  ::zyn::cursorClose(cursor);
  EXPECT_EQ(scannedSize, size);
  EXPECT_EQ(scannedStart, start);
  EXPECT_EQ(::zyn::getExtraData(handle, "reason"), "7");

  // Through the wrapper: the file cannot be written, so the item comes back as it went in.
  auto result = runToEnd({{size, "http://127.0.0.1:1/x", path("no/such/folder/x"), start}});
  ASSERT_EQ(result.unfinished.size(), 1u);
  EXPECT_EQ(result.unfinished[0].size, size);
  EXPECT_EQ(result.unfinished[0].start, start);
  EXPECT_NE(result.reason, 0);
}

TEST_F(DownloadsTest, TlsIsVerifiedAgainstTheConfiguredAuthority) {
  RecordingServer server(true, 404);
  const std::string body = patterned(4096);
  serveBody(server, body);

  {
    vellix::test::ScopedVariable noAuthority("VELLIX_CA_FILE", std::nullopt);
    auto untrusted = runToEnd({{body.size(), server.url("/file"), path("t1"), std::nullopt}});
    EXPECT_NE(untrusted.reason, 0);
  }
  // Declared outside the block so that the result outlives the scoped variable.
  RunResult trusted;
  {
    vellix::test::ScopedVariable authority("VELLIX_CA_FILE", server.caFile());
    trusted = runToEnd({{body.size(), server.url("/file"), path("t2"), std::nullopt}});
  }
  EXPECT_EQ(trusted.reason, 0);
  EXPECT_EQ(vellix::test::readFile(path("t2")), body);
}

// How a run treats an answer that does not fit the request: redirects, partial answers, bodies
// longer than declared and bodies that stop arriving, each through a loopback HTTPS server.
struct AnswerCase {
  const char* name;
  const char* route;
  std::int64_t declaredSizeChange;  // added to the body's size to give the item's declared size
  std::uint64_t onDisk;             // bytes of the body already on disk, resumed from
  bool accepted;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the
// struct's raw bytes.
void PrintTo(const AnswerCase& answer, std::ostream* out) { *out << answer.name; }

class AnswerCheckTest : public DownloadsTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(AnswerCheckTest, OnlyAnAnswerThatFitsTheRequestCompletesTheItem) {
  const AnswerCase& answer = GetParam();
  RecordingServer server(true, 404);
  vellix::test::ScopedVariable authority("VELLIX_CA_FILE", server.caFile());
  // Ends the stalled case after about a second, well inside the 20 seconds runToEnd waits.
  vellix::test::ScopedVariable stallBound("VELLIX_DOWNLOAD_STALL_SECONDS", "1");
  const std::string body = patterned(64 << 10);
  serveBody(server, body);
  RecordingServer plainOnLoopback(false, 404);
  serveBody(plainOnLoopback, body);
  // Another loopback address, where plain http is refused like on any other host.
  RecordingServer plainElsewhere(false, 404, "127.0.0.2");
  serveBody(plainElsewhere, body);
  const auto redirect = [&](const std::string& name, const std::string& target) {
    server.script("/redirect/" + name, {.status = 302, .headers = {{"Location", target}}});
  };
  redirect("https", server.url("/file"));
  redirect("plainOnLoopback", plainOnLoopback.url("/file"));
  redirect("plainElsewhere", plainElsewhere.url("/file"));
  // A range request answered with a 206 of the asked length that starts at offset 0 instead.
  const std::size_t misplacedLength = body.size() - std::min<std::size_t>(answer.onDisk, body.size());
  // With 1000 bytes on disk this sends 64536 bytes labelled "bytes 0-64535/65536". The status and
  // length fit the request, so the range header is what gives the wrong offset away.
  server.script("/misplaced-partial", {.status = 206,
                                       .body = body.substr(0, misplacedLength),
                                       .headers = {{"Content-Range", "bytes 0-" + std::to_string(misplacedLength - 1) +
                                                                         "/" + std::to_string(body.size())}}});
  if (answer.onDisk > 0) vellix::test::writeFile(path("item"), body.substr(0, answer.onDisk));

  // The cast wraps -1 to the largest 64-bit value, and the unsigned addition wraps back: 65536 - 1
  // = 65535.
  const std::uint64_t declared = body.size() + static_cast<std::uint64_t>(answer.declaredSizeChange);
  // Zero bytes on disk means an item without a start, not one that starts at 0.
  const std::optional<std::uint64_t> start = answer.onDisk > 0 ? std::optional(answer.onDisk) : std::nullopt;
  auto result = runToEnd({{declared, server.url(answer.route), path("item"), start}});
  if (answer.accepted) {
    EXPECT_EQ(result.reason, 0);
    EXPECT_TRUE(result.unfinished.empty());
    EXPECT_EQ(vellix::test::readFile(path("item")), body);
  } else {
    EXPECT_NE(result.reason, 0);
    EXPECT_EQ(result.unfinished.size(), 1u);
    EXPECT_TRUE(result.downloaded.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerCheckTest,
    ::testing::Values(AnswerCase{"RedirectToHttps", "/redirect/https", 0, 0, true},
                      AnswerCase{"RedirectToPlainHttpOnLoopback", "/redirect/plainOnLoopback", 0, 0, true},
                      AnswerCase{"RedirectToPlainHttpElsewhere", "/redirect/plainElsewhere", 0, 0, false},
                      AnswerCase{"PartialAnswerAtTheAskedOffset", "/file", 0, 1000, true},
                      AnswerCase{"PartialAnswerFromAnotherOffset", "/misplaced-partial", 0, 1000, false},
                      AnswerCase{"BodyLongerThanDeclared", "/file", -1, 0, false},
                      AnswerCase{"BodyThatStopsArriving", "/stall", 0, 0, false}),
    vellix::test::CaseName());

// Compares the dumped text, so the order of the keys is part of what is checked.
TEST(DownloadItemTest, MapFormHasStartOnlyWhenThereIsOne) {
  EXPECT_EQ((DownloadItem{5, "u", "f", std::nullopt}.toJson().dump()), R"({"size":5,"url":"u","file":"f"})");
  EXPECT_EQ((DownloadItem{5, "u", "f", 2}.toJson().dump()), R"({"size":5,"url":"u","file":"f","start":2})");
}

}  // namespace
}  // namespace dorvel::zyn
