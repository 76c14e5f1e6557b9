/*
 * Performs one HTTP request per table row against local servers and compares the outcome, the
 * bytes in the sink and the Range header the server received. Each row starts fresh servers, makes
 * the secure one's certificate trusted, prefills a file with the part already downloaded and then
 * runs the request into memory or into that file. A successful row must end with the whole body, a
 * failing one with the expected failure kind. A refused row must also leave both servers without
 * any request.
 */
#include "platform/net/request.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <functional>
#include <string>

#include "tests/support/test_servers.h"
#include "tests/support/test_support.h"

namespace vellix::net {
namespace {

using vellix::test::RecordingServer;

// The i / 251 term keeps the 64 KiB pattern from repeating every 256 bytes: byte 0 is 0 while byte
// 256 is (1792 + 1) & 0xff = 1. Data written at a wrong offset therefore shows up in the
// comparison.
const std::string kBody = [] {
  std::string body(64 << 10, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return body;
}();
// The resume rows spell this offset out again as "bytes=1000-", so the two must change together.
constexpr std::uint64_t kOnDisk = 1000;

// Servers over TLS (trusted through VELLIX_CA_FILE) and over plain http on another loopback address,
// which the transport rule treats like any other host.
struct Servers {
  RecordingServer secure{true, 404};
  RecordingServer plainElsewhere{false, 404, "127.0.0.2"};
  Servers() {
    secure.script("/file", {.body = kBody});
    plainElsewhere.script("/file", {.body = kBody});
  }
};

enum class SinkKind { memory, file };

struct RequestCase {
  const char* name;
  // A function, because the servers and their addresses exist only once the test body runs, after
  // the table has been built.
  std::function<std::string(const Servers&)> url;
  SinkKind sink;
  std::uint64_t resumeFrom;  // bytes of the body already in the file
  std::optional<std::uint64_t> maxBodyBytes;
  std::optional<FailureKind> failure;  // none: the request succeeds and the sink holds the body
  const char* range;                   // the Range header the server saw; "" for none
};
void PrintTo(const RequestCase& row, std::ostream* out) { *out << row.name; }

class RequestTest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RequestTest, TheSinkHoldsTheBodyOrTheFailureSaysWhy) {
  const RequestCase& row = GetParam();
  Servers servers;
  vellix::test::ScopedVariable roots("VELLIX_CA_FILE", servers.secure.caFile());
  QTemporaryDir folder;
  const std::string path = folder.filePath("body").toStdString();
  vellix::test::writeFile(path, kBody.substr(0, row.resumeFrom));
  // There is no O_CREAT, as the file was just written, if only with zero bytes, and no O_TRUNC,
  // which would wipe the resumed prefix. The descriptor starts at position 0, so the offset in
  // FileBody is what places the rest after the prefix.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  Sink sink = MemoryBody{};
  if (row.sink == SinkKind::file) sink = FileBody{fd, row.resumeFrom};

  Request request({.url = row.url(servers), .sink = sink, .maxBodyBytes = row.maxBodyBytes});
  const Outcome outcome = request.perform();
  ::close(fd);

  if (row.failure) {
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.failure->kind, *row.failure) << outcome.failure->reason;
  } else {
    ASSERT_TRUE(outcome.ok()) << outcome.failure->reason;
    const std::string held = row.sink == SinkKind::file ? vellix::test::readFile(path) : request.body();
    EXPECT_EQ(held, kBody);
    // The count includes what was on disk before: a resume from 1000 still reports 65536, not
    // 64536.
    EXPECT_EQ(request.heldBytes(), kBody.size());
  }
  const auto requests = servers.secure.requests();
  if (row.failure == FailureKind::refused) {
    EXPECT_TRUE(requests.empty());
    EXPECT_TRUE(servers.plainElsewhere.requests().empty()) << "refused before anything is sent";
    return;
  }
  ASSERT_EQ(requests.size(), 1u);
  const auto range = requests[0].headers.find("Range");
  EXPECT_EQ(range == requests[0].headers.end() ? std::string() : range->second, row.range);
}

// A limit equal to the body size passes and one byte less fails. The resumed row shows that the
// limit covers the whole file: the remaining 64536 bytes alone would fit under 65535.
INSTANTIATE_TEST_SUITE_P(
    Requests, RequestTest,
    ::testing::Values(
        RequestCase{"MemorySinkReceivesTheBody", [](const Servers& s) { return s.secure.url("/file"); },
                    SinkKind::memory, 0, std::nullopt, std::nullopt, ""},
        RequestCase{"FileSinkReceivesTheBody", [](const Servers& s) { return s.secure.url("/file"); }, SinkKind::file,
                    0, kBody.size(), std::nullopt, ""},
        RequestCase{"ResumeOffsetSendsRange", [](const Servers& s) { return s.secure.url("/file"); }, SinkKind::file,
                    kOnDisk, kBody.size(), std::nullopt, "bytes=1000-"},
        RequestCase{"HttpErrorStatusIsAFailure", [](const Servers& s) { return s.secure.url("/missing"); },
                    SinkKind::memory, 0, std::nullopt, FailureKind::status, ""},
        RequestCase{"PlainHttpToAnotherHostIsRefused", [](const Servers& s) { return s.plainElsewhere.url("/file"); },
                    SinkKind::memory, 0, std::nullopt, FailureKind::refused, ""},
        RequestCase{"BodyOverTheLimitFails", [](const Servers& s) { return s.secure.url("/file"); }, SinkKind::memory,
                    0, kBody.size() - 1, FailureKind::answer, ""},
        RequestCase{"ResumedBodyOverTheLimitFails", [](const Servers& s) { return s.secure.url("/file"); },
                    SinkKind::file, kOnDisk, kBody.size() - 1, FailureKind::answer, "bytes=1000-"}),
    vellix::test::CaseName());

}  // namespace
}  // namespace vellix::net
