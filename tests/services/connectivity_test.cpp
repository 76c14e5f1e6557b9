/*
 * Probes local servers that answer, refuse or stay silent, and checks that any HTTP status counts
 * as reachable while a refusal or a timeout does not. The shared probe helper also holds
 * dorvel::probeAddress to answering later and exactly once.
 */
#include "dorvel/utils/connectivity.h"

#include <gtest/gtest.h>

#include <optional>

#include "tests/services/test_servers.h"
#include "tests/support/test_support.h"

namespace {

using namespace std::chrono_literals;

std::optional<bool> probe(const std::string& address, std::chrono::milliseconds bound) {
  std::optional<bool> answer;
  int calls = 0;
  dorvel::probeAddress(address, bound, [&](bool reachable) {
    answer = reachable;
    ++calls;
  });
  EXPECT_FALSE(answer);  // returns before answering
  // The callback writes to locals of this function, so the wait also keeps them alive until the
  // answer arrives.
  EXPECT_TRUE(vellix::test::waitUntil([&] { return answer.has_value(); }));
  // Pumping a little longer gives a second, unwanted callback the chance to be counted.
  vellix::test::pumpFor(20ms);
  EXPECT_EQ(calls, 1);
  return answer;
}

TEST(ConnectivityTest, AnyHttpAnswerMeansReachable) {
  for (const int status : {200, 301, 404, 500}) {
    services_test::RecordingServer gateway(false, status);
    EXPECT_EQ(probe("http://" + gateway.hostAndPort() + "/health", 5s), true) << status;
    const auto requests = gateway.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/health");
  }
}

TEST(ConnectivityTest, RefusedConnectionIsUnreachable) {
  EXPECT_EQ(probe("http://127.0.0.1:" + std::to_string(services_test::refusedPort()) + "/health", 5s), false);
}

TEST(ConnectivityTest, SilentHostIsUnreachableWhenTheBoundExpires) {
  services_test::SilentListener silent;
  // The listener never answers, so the short bound of 300 ms is what ends this probe.
  EXPECT_EQ(probe("http://127.0.0.1:" + std::to_string(silent.port()) + "/health", 300ms), false);
}

}  // namespace
