#include "dorvel/utils/connectivity.h"

#include "dorvel/utils/configuration.h"

#include <gtest/gtest.h>

#include <optional>

#include "tests/support/test_servers.h"
#include "tests/support/test_support.h"

namespace {

using namespace std::chrono_literals;

// Starts `probe` and records its answer and how often it answered.
QCoro::Task<void> record(QCoro::Task<bool> probe, std::optional<bool>& answer, int& calls) {
  answer = co_await std::move(probe);
  ++calls;
}

std::optional<bool> probe(const std::string& address, std::chrono::milliseconds bound) {
  std::optional<bool> answer;
  int calls = 0;
  auto recording = record(dorvel::probeAddress(address, bound), answer, calls);
  EXPECT_FALSE(answer);  // returns before answering
  EXPECT_TRUE(vellix::test::waitUntil([&] { return answer.has_value(); }));
  vellix::test::pumpFor(20ms);
  EXPECT_EQ(calls, 1);
  return answer;
}

TEST(ConnectivityTest, AnyHttpAnswerMeansReachable) {
  for (const int status : {200, 301, 404, 500}) {
    vellix::test::RecordingServer gateway(false, status);
    EXPECT_EQ(probe("http://" + gateway.hostAndPort() + "/health", 5s), true) << status;
    const auto requests = gateway.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/health");
  }
}

TEST(ConnectivityTest, RefusedConnectionIsUnreachable) {
  EXPECT_EQ(probe("http://127.0.0.1:" + std::to_string(vellix::test::refusedPort()) + "/health", 5s), false);
}

TEST(ConnectivityTest, SilentHostIsUnreachableWhenTheBoundExpires) {
  vellix::test::SilentListener silent;
  EXPECT_EQ(probe("http://127.0.0.1:" + std::to_string(silent.port()) + "/health", 300ms), false);
}

// The gateway host comes from seal.json, where a bare IPv6 address is a host like any other; in
// the URL it stands in brackets, as in the gRPC targets.
TEST(ConnectivityTest, TheHealthAddressBracketsAnIpv6Host) {
  const struct {
    std::string host;
    std::int64_t port;
    std::string address;
  } cases[] = {
      {"gateway.example", 0, "http://gateway.example/health"},
      {"127.0.0.1", 8080, "http://127.0.0.1:8080/health"},
      {"gateway.example", 70000, "http://gateway.example/health"},
      {"::1", 47012, "http://[::1]:47012/health"},
      {"fe80::1", 0, "http://[fe80::1]/health"},
  };
  for (const auto& c : cases) EXPECT_EQ(dorvel::healthAddress(c.host, c.port), c.address) << c.host;

  vellix::test::RecordingServer gateway(false, 404, "::1");
  EXPECT_EQ(probe(dorvel::healthAddress("::1", gateway.port()), 5s), true);
  ASSERT_EQ(gateway.requests().size(), 1u);
  EXPECT_EQ(gateway.requests()[0].path, "/health");
}

TEST(ConnectivityTest, AddressIsTakenFromTheConfigurationOnceAndKept) {
  vellix::test::RecordingServer first(false, 404);
  vellix::test::RecordingServer second(false, 404);
  dorvel::Configuration::load("production", "eu", first.hostAndPort(), 443, "chat.test", 443);
  auto probeOnce = [] {
    std::optional<bool> answer;
    int calls = 0;
    auto recording = record(dorvel::testConnectivity(), answer, calls);
    EXPECT_TRUE(vellix::test::waitUntil([&] { return answer.has_value(); }));
    return answer;
  };
  EXPECT_EQ(probeOnce(), true);
  dorvel::Configuration::load("production", "eu", second.hostAndPort(), 443, "chat.test", 443);
  EXPECT_EQ(probeOnce(), true);
  EXPECT_EQ(first.requests().size(), 2u);
  EXPECT_TRUE(second.requests().empty());
  ASSERT_FALSE(first.requests().empty());
  EXPECT_EQ(first.requests()[0].target, "/health");
}

}  // namespace
