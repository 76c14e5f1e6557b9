#include "dorvel/utils/zyn/downloads.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>

#include <QCoro/QCoroTask>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "platform/zyn/zyn.h"
#include "tests/support/test_support.h"
#include "tools/devcert/devcert.h"
#include "zyn_vellix/src/zyn_binding.h"

namespace dorvel::zyn {
namespace {

using vellix::test::waitUntil;

std::string patterned(std::size_t size) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return body;
}

std::string md5(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i)
    hex += "0123456789abcdef"[digest[i] >> 4], hex += "0123456789abcdef"[digest[i] & 15];
  return hex;
}

// A loopback server whose "/stall" route sends the first half of the body and then waits until
// released (only for a request from the start), whose "/redirect/<name>" routes answer a redirect
// set with redirect(), and whose "/misplaced-partial" route answers a range request with a 206 of
// the asked length that starts at offset 0 instead.
class LocalServer {
 public:
  explicit LocalServer(std::string body, httplib::Server* server = nullptr, std::string host = "127.0.0.1")
      : body_(std::move(body)),
        owned_(server == nullptr ? new httplib::Server : nullptr),
        server_(server != nullptr ? *server : *owned_),
        host_(std::move(host)) {
    server_.Get("/file", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content(body_, "application/octet-stream");
    });
    server_.Get("/second", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content(body_.substr(0, 1000), "application/octet-stream");
    });
    server_.Get("/missing", [](const httplib::Request&, httplib::Response& response) { response.status = 404; });
    server_.Get(R"(/redirect/(\w+))", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      auto found = redirects_.find(request.matches[1]);
      if (found == redirects_.end()) {
        response.status = 404;
        return;
      }
      response.set_redirect(found->second);
    });
    server_.Get("/misplaced-partial", [this](const httplib::Request& request, httplib::Response& response) {
      const std::size_t asked = request.ranges.empty() ? 0 : static_cast<std::size_t>(request.ranges[0].first);
      const std::size_t length = body_.size() - std::min(asked, body_.size());
      response.status = 206;
      response.set_header("Content-Range", "bytes 0-" + std::to_string(length - 1) + "/" + std::to_string(body_.size()));
      response.set_content(body_.substr(0, length), "application/octet-stream");
    });
    server_.Get("/stall", [this](const httplib::Request& request, httplib::Response& response) {
      bool fromStart = !request.has_header("Range");
      response.set_content_provider(body_.size(), "application/octet-stream",
                                    [this, fromStart](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                      std::size_t half = body_.size() / 2;
                                      if (fromStart && offset >= half) {
                                        std::unique_lock lock(mutex_);
                                        released_.wait(lock, [this] { return release_; });
                                        return false;
                                      }
                                      std::size_t end = fromStart ? std::min(offset + length, half) : offset + length;
                                      sink.write(body_.data() + offset, std::min(end, body_.size()) - offset);
                                      return true;
                                    });
    });
    port_ = server_.bind_to_any_port(host_);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop before the loop runs would be lost and the join would wait for ever.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LocalServer() {
    {
      std::lock_guard lock(mutex_);
      release_ = true;
    }
    released_.notify_all();
    server_.stop();
    thread_.join();
  }

  std::string url(const std::string& path, const std::string& scheme = "http") const {
    return scheme + "://" + host_ + ":" + std::to_string(port_) + path;
  }
  // Makes "/redirect/<name>" answer a redirect to `target`.
  void redirect(const std::string& name, std::string target) {
    std::lock_guard lock(mutex_);
    redirects_[name] = std::move(target);
  }

 private:
  std::string body_;
  std::unique_ptr<httplib::Server> owned_;
  httplib::Server& server_;
  std::string host_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
  std::map<std::string, std::string> redirects_;
};

struct RunResult {
  std::vector<DownloadItem> unfinished;
  std::vector<std::uint64_t> progress;
  std::vector<std::string> downloaded;
  int reason = -1;
};

// Runs `download` to its end on the event loop; `whileRunning` may stop it.
RunResult runToEnd(std::vector<DownloadItem> items, const std::function<void(DownloadHandle&)>& whileRunning = {}) {
  RunResult result;
  auto handle = download(std::move(items), [&](const std::string& url) { result.downloaded.push_back(url); });
  QObject::connect(handle.get(), &DownloadHandle::progress,
                   [&](std::uint64_t bytes) { result.progress.push_back(bytes); });
  bool ended = false;
  auto awaitEnd = [&]() -> QCoro::Task<> {
    result.unfinished = co_await handle->completion();
    ended = true;
  };
  auto task = awaitEnd();
  if (whileRunning) whileRunning(*handle);
  EXPECT_TRUE(waitUntil([&] { return ended; }, std::chrono::seconds(20)));
  result.reason = handle->reason().value_or(-1);
  return result;
}

class DownloadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::zyn::openLibrary(), std::nullopt);
    ::setenv("VELLIX_DOWNLOAD_PROGRESS_INTERVAL_MS", "20", 1);
  }
  std::string path(const std::string& name) const {
    return folder_.filePath(QString::fromStdString(name)).toStdString();
  }

  QTemporaryDir folder_;
};

TEST_F(DownloadsTest, EverythingFinished) {
  const std::string body = patterned(3 << 20);
  LocalServer server(body);
  vellix::test::writeFile(path("b"),
                          "old contents that are longer than the new file's 1000 bytes" + std::string(5000, 'z'));
  auto result = runToEnd({{body.size(), server.url("/file"), path("a"), std::nullopt},
                          {1000, server.url("/second"), path("b"), std::nullopt}});
  EXPECT_TRUE(result.unfinished.empty());
  EXPECT_EQ(result.reason, 0);
  EXPECT_EQ(vellix::test::readFile(path("a")), body);
  EXPECT_EQ(vellix::test::readFile(path("b")), body.substr(0, 1000)) << "a file fetched from the start is truncated";
  std::sort(result.downloaded.begin(), result.downloaded.end());
  EXPECT_EQ(result.downloaded, (std::vector<std::string>{server.url("/file"), server.url("/second")}));
  ASSERT_FALSE(result.progress.empty());
  EXPECT_EQ(result.progress.back(), body.size() + 1000);
  EXPECT_TRUE(std::is_sorted(result.progress.begin(), result.progress.end()));
}

TEST_F(DownloadsTest, AnHttpErrorIsAFailure) {
  LocalServer server("x");
  auto result = runToEnd({{10, server.url("/missing"), path("m"), std::nullopt}});
  EXPECT_NE(result.reason, 0);
  ASSERT_EQ(result.unfinished.size(), 1u);
  EXPECT_EQ(result.unfinished[0].url, server.url("/missing"));
  EXPECT_EQ(result.unfinished[0].file, path("m"));
  EXPECT_TRUE(result.downloaded.empty());
}

TEST_F(DownloadsTest, AStoppedRunResumesWhereItStopped) {
  const std::string body = patterned(8 << 20);
  LocalServer server(body);
  const DownloadItem item{body.size(), server.url("/stall"), path("big"), std::nullopt};
  auto stopped = runToEnd({item}, [&](DownloadHandle& handle) {
    std::uint64_t seen = 0;
    auto connection = QObject::connect(&handle, &DownloadHandle::progress, [&](std::uint64_t bytes) { seen = bytes; });
    ASSERT_TRUE(waitUntil([&] { return seen == body.size() / 2; }));
    QObject::disconnect(connection);
    handle.stop();
  });
  EXPECT_EQ(stopped.reason, 7);
  ASSERT_EQ(stopped.unfinished.size(), 1u);
  EXPECT_EQ(stopped.unfinished[0].start, body.size() / 2);
  EXPECT_EQ(stopped.unfinished[0].size, body.size());

  auto resumed = runToEnd(stopped.unfinished);
  EXPECT_EQ(resumed.reason, 0);
  EXPECT_TRUE(resumed.unfinished.empty());
  EXPECT_EQ(resumed.progress.back(), body.size() - body.size() / 2) << "progress counts this run's bytes";
  EXPECT_EQ(md5(vellix::test::readFile(path("big"))), md5(body));
}

TEST_F(DownloadsTest, AnItemResumedAtItsEndIsComplete) {
  LocalServer server("x");
  vellix::test::writeFile(path("whole"), "12345");
  auto result = runToEnd({{5, server.url("/missing"), path("whole"), 5}});
  EXPECT_EQ(result.reason, 0);
  EXPECT_TRUE(result.unfinished.empty());
  EXPECT_EQ(result.downloaded, std::vector<std::string>{server.url("/missing")});
  EXPECT_EQ(vellix::test::readFile(path("whole")), "12345");
}

TEST_F(DownloadsTest, SizesAboveFourGibibytesCrossAsTwoHalves) {
  // The run is stopped before it starts, so libzyn hands back exactly what it was given.
  const std::uint64_t size = 0x1'8000'0001ull, start = 0x1'FFFF'FFFFull;
  void* handle = ::zyn::newDownloadHandle();
  ::zyn::addDownloadItem(handle, "http://127.0.0.1:1/x", path("x"), static_cast<int32_t>(size & 0xffffffffu),
                         static_cast<int32_t>(size >> 32), static_cast<int32_t>(start & 0xffffffffu),
                         static_cast<int32_t>(start >> 32));
  ::zyn::stopDownload(handle, 7);
  void* cursor = ::zyn::startDownload(handle);
  static std::uint64_t scannedSize, scannedStart;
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
  const auto bundle = vellix::devcert::make();
  vellix::test::writeFile(path("ca.pem"), bundle.caCertificatePem);
  vellix::test::writeFile(path("cert.pem"), bundle.serverCertificatePem);
  vellix::test::writeFile(path("key.pem"), bundle.serverKeyPem);
  httplib::SSLServer https(path("cert.pem").c_str(), path("key.pem").c_str());
  const std::string body = patterned(4096);
  LocalServer server(body, &https);

  ::unsetenv("VELLIX_CA_FILE");
  auto untrusted = runToEnd({{body.size(), server.url("/file", "https"), path("t1"), std::nullopt}});
  EXPECT_NE(untrusted.reason, 0);

  ::setenv("VELLIX_CA_FILE", path("ca.pem").c_str(), 1);
  auto trusted = runToEnd({{body.size(), server.url("/file", "https"), path("t2"), std::nullopt}});
  ::unsetenv("VELLIX_CA_FILE");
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
void PrintTo(const AnswerCase& answer, std::ostream* out) { *out << answer.name; }

class AnswerCheckTest : public DownloadsTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(AnswerCheckTest, OnlyAnAnswerThatFitsTheRequestCompletesTheItem) {
  const AnswerCase& answer = GetParam();
  const auto bundle = vellix::devcert::make();
  vellix::test::writeFile(path("ca.pem"), bundle.caCertificatePem);
  vellix::test::writeFile(path("cert.pem"), bundle.serverCertificatePem);
  vellix::test::writeFile(path("key.pem"), bundle.serverKeyPem);
  vellix::test::ScopedVariable authority("VELLIX_CA_FILE", path("ca.pem"));
  vellix::test::ScopedVariable stallBound("VELLIX_DOWNLOAD_STALL_SECONDS", "1");
  httplib::SSLServer https(path("cert.pem").c_str(), path("key.pem").c_str());
  const std::string body = patterned(64 << 10);
  LocalServer server(body, &https);
  LocalServer plainOnLoopback(body);
  // Another loopback address, where plain http is refused like on any other host.
  LocalServer plainElsewhere(body, nullptr, "127.0.0.2");
  server.redirect("https", server.url("/file", "https"));
  server.redirect("plainOnLoopback", plainOnLoopback.url("/file"));
  server.redirect("plainElsewhere", plainElsewhere.url("/file"));
  if (answer.onDisk > 0) vellix::test::writeFile(path("item"), body.substr(0, answer.onDisk));

  const std::uint64_t declared = body.size() + static_cast<std::uint64_t>(answer.declaredSizeChange);
  const std::optional<std::uint64_t> start = answer.onDisk > 0 ? std::optional(answer.onDisk) : std::nullopt;
  auto result = runToEnd({{declared, server.url(answer.route, "https"), path("item"), start}});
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

TEST(DownloadItemTest, MapFormHasStartOnlyWhenThereIsOne) {
  EXPECT_EQ((DownloadItem{5, "u", "f", std::nullopt}.toJson().dump()), R"({"size":5,"url":"u","file":"f"})");
  EXPECT_EQ((DownloadItem{5, "u", "f", 2}.toJson().dump()), R"({"size":5,"url":"u","file":"f","start":2})");
}

}  // namespace
}  // namespace dorvel::zyn
