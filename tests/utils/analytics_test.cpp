#include "dorvel/utils/analytics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <list>

#include "dorvel/utils/analytics_sender.h"
#include "dorvel/utils/shared_preference.h"
#include "tests/support/test_servers.h"
#include "tests/support/test_support.h"

namespace {

using namespace std::chrono_literals;
using dorvel::GAEvent;
using vellix::test::RecordedRequest;

const dorvel::PreferenceKey kClientIdKey{"SOFTWARE", "vellix", "Desktop", "CLIENT_ID"};

// The raw value of `key` in the query of `target`.
std::string parameter(const std::string& target, const std::string& key) {
  const auto queryStart = target.find('?');
  if (queryStart == std::string::npos) return {};
  std::size_t position = queryStart + 1;
  while (position <= target.size()) {
    const auto end = std::min(target.find('&', position), target.size());
    const std::string pair = target.substr(position, end - position);
    if (pair.rfind(key + "=", 0) == 0) return pair.substr(key.size() + 1);
    position = end + 1;
  }
  return {};
}

bool isDecimal(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "<decimal>.<decimal>"
bool isClientId(const std::string& text) {
  const auto point = text.find('.');
  return point != std::string::npos && isDecimal(text.substr(0, point)) && isDecimal(text.substr(point + 1));
}

// One collector for the whole program: the sender is process-wide and keeps the address it was
// started with.
class AnalyticsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    collector_ = new vellix::test::RecordingServer(true);
    variables_.emplace_back("VELLIX_ANALYTICS_HOST", collector_->hostAndPort());
    variables_.emplace_back("VELLIX_CA_FILE", collector_->caFile());
    variables_.emplace_back("VELLIX_ANALYTICS_MEASUREMENT_ID", "G-TEST1");
    variables_.emplace_back("VELLIX_ANALYTICS_GTM", "gtm-1");
    variables_.emplace_back("VELLIX_ANALYTICS_Z", "zz");
    variables_.emplace_back("VELLIX_ANALYTICS_ORIGIN", "https://site.test");
  }

  static void TearDownTestSuite() {
    variables_.clear();
    delete collector_;
    collector_ = nullptr;
  }

  void SetUp() override { seenBefore_ = collector_->requests().size(); }
  void TearDown() override { GAEvent::setCurrentUserIdProvider(nullptr); }

  // The first `count` requests, in the order the events were sent ("_s").
  std::vector<RecordedRequest> waitForRequests(std::size_t count) {
    EXPECT_TRUE(vellix::test::waitUntil([&] { return collector_->requests().size() >= seenBefore_ + count; }));
    auto all = collector_->requests();
    std::vector<RecordedRequest> requests(all.begin() + static_cast<std::ptrdiff_t>(seenBefore_), all.end());
    std::sort(requests.begin(), requests.end(), [](const auto& a, const auto& b) {
      return std::stoi(parameter(a.target, "_s")) < std::stoi(parameter(b.target, "_s"));
    });
    return requests;
  }

  // The expected target up to "dt", with this run's session values.
  static std::string commonPart(const std::string& p, int hit, const std::string& eventName, const std::string& dl) {
    return "/g/collect?v=2&tid=G-TEST1&gtm=gtm-1&_p=" + p + "&_z=zz&cid=" + GAEvent::clientId() +
           "&ul=" + GAEvent::userLocale() + "&sr=1920x1080&_s=" + std::to_string(hit) +
           "&sid=" + std::to_string(GAEvent::sessionId()) + "&sct=1&seg=1&av=1.0.2&en=" + eventName + "&dl=" + dl +
           "&dt=Vellix+Desktop";
  }

  static inline vellix::test::RecordingServer* collector_ = nullptr;
  static inline std::list<vellix::test::ScopedVariable> variables_;
  std::size_t seenBefore_ = 0;
  vellix::test::TempHome home_;
};

TEST_F(AnalyticsTest, FirstRunStoresTheClientIdAndFlagsOnlyTheFirstEvent) {
  dorvel::analytics::initialize();
  EXPECT_TRUE(isClientId(GAEvent::clientId())) << GAEvent::clientId();
  EXPECT_EQ(dorvel::SharedPreference::getInstance()->getString(kClientIdKey), GAEvent::clientId());

  GAEvent::pageView().send();
  GAEvent::userEngagement().send();
  const auto requests = waitForRequests(2);
  ASSERT_EQ(requests.size(), 2u);

  const auto& first = requests[0];
  EXPECT_EQ(first.method, "POST");
  EXPECT_EQ(first.path, "/g/collect");
  const std::string p1 = parameter(first.target, "_p");
  EXPECT_TRUE(isDecimal(p1)) << p1;
  EXPECT_EQ(first.target, commonPart(p1, 1, "page_view", "https%3A%2F%2Fsite.test%2F") + "&_fv=1&_nsi=1&_ss=1");

  const auto& second = requests[1];
  const std::string p2 = parameter(second.target, "_p");
  EXPECT_EQ(second.target, commonPart(p2, 2, "user_engagement", "https%3A%2F%2Fsite.test%2F"));

  EXPECT_EQ(first.headers.find("User-Agent")->second, "Vellix/1.0.2 (linux)");
  EXPECT_EQ(first.headers.find("Origin")->second, "https://site.test");
  EXPECT_EQ(first.headers.find("Referrer")->second, "https://site.test/");
}

TEST_F(AnalyticsTest, LaterRunReusesTheClientIdWithoutFirstVisit) {
  ASSERT_TRUE(dorvel::SharedPreference::getInstance()->setString(kClientIdKey, "123.456"));
  dorvel::analytics::initialize();
  EXPECT_EQ(GAEvent::clientId(), "123.456");

  GAEvent::pageView().send();
  GAEvent::pageView().send();
  const auto requests = waitForRequests(2);
  ASSERT_EQ(requests.size(), 2u);
  const std::string location = "https%3A%2F%2Fsite.test%2F";
  EXPECT_EQ(requests[0].target,
            commonPart(parameter(requests[0].target, "_p"), 1, "page_view", location) + "&_nsi=1&_ss=1");
  EXPECT_EQ(requests[1].target,
            commonPart(parameter(requests[1].target, "_p"), 2, "page_view", location) + "&dr=" + location);
  EXPECT_EQ(dorvel::SharedPreference::getInstance()->getString(kClientIdKey), "123.456");
}

TEST_F(AnalyticsTest, CustomEventCarriesTimeUserAndAttributesInOrder) {
  std::string signedInUser = "u-42";
  GAEvent::setCurrentUserIdProvider([&] { return signedInUser; });
  dorvel::analytics::initialize();
  GAEvent::pageView().send();
  GAEvent::custom("start_studio", {{"gameId", "g 1"}, {"env", "prod&x"}}).send();
  signedInUser.clear();
  GAEvent::custom("click_join_now").send();

  const auto requests = waitForRequests(3);
  ASSERT_EQ(requests.size(), 3u);
  const std::string location = "https%3A%2F%2Fsite.test%2F";
  EXPECT_EQ(requests[1].target, commonPart(parameter(requests[1].target, "_p"), 2, "start_studio", location) +
                                    "&_et&uid=u-42&ep.gameId=g+1&ep.env=prod%26x");
  EXPECT_EQ(requests[2].target,
            commonPart(parameter(requests[2].target, "_p"), 3, "click_join_now", location) + "&_et");
  EXPECT_NE(parameter(requests[1].target, "_p"), parameter(requests[2].target, "_p"));
}

TEST_F(AnalyticsTest, EventTimeIsAbsentFirstThenTheElapsedMilliseconds) {
  dorvel::analytics::initialize();
  auto event = GAEvent::custom("x");
  EXPECT_FALSE(event.eventTime());
  const auto elapsed = event.eventTime();
  ASSERT_TRUE(elapsed);
  EXPECT_GE(*elapsed, 0);
}

TEST(AnalyticsQueryTest, EncodesInOrderWithBareKeysForEmptyValues) {
  const dorvel::analytics::AnalyticsRequest::QueryList query = {
      {"v", "2"}, {"_et", std::nullopt}, {"dl", ""}, {"ep.a b", "x/y z~é"}};
  EXPECT_EQ(dorvel::analytics::encodeQuery(query), "v=2&_et&dl&ep.a+b=x%2Fy+z~%C3%A9");
}

dorvel::analytics::AnalyticsSender::Options optionsFor(int port, std::size_t capacity) {
  return {.host = "127.0.0.1:" + std::to_string(port), .connectTimeout = 5s, .totalTimeout = 30s, .capacity = capacity};
}

TEST(AnalyticsSenderTest, DeadCollectorDropsEverythingBeyondTheCap) {
  vellix::test::SilentListener dead;
  dorvel::analytics::AnalyticsSender sender(optionsFor(dead.port(), 4));
  std::size_t accepted = 0;
  for (int i = 0; i < 500; ++i) {
    if (sender.post({{{"v", "2"}}, {}})) ++accepted;
  }
  EXPECT_EQ(accepted, 4u);
  EXPECT_EQ(sender.pending(), 4u);
  // Destruction abandons the stuck requests instead of waiting for them.
}

TEST(AnalyticsSenderTest, RefusedCollectorFreesItsSlots) {
  dorvel::analytics::AnalyticsSender sender(optionsFor(vellix::test::refusedPort(), 4));
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(sender.post({{{"v", "2"}}, {}}));
  EXPECT_TRUE(vellix::test::waitUntil([&] { return sender.pending() == 0; }));
  EXPECT_TRUE(sender.post({{{"v", "2"}}, {}}));
}

TEST(AnalyticsSenderTest, UntrustedCertificateIsRefused) {
  vellix::test::RecordingServer collector(true);
  // No CA file: the devcert authority is not among the system roots.
  dorvel::analytics::AnalyticsSender sender(optionsFor(collector.port(), 4));
  EXPECT_TRUE(sender.post({{{"v", "2"}}, {}}));
  EXPECT_TRUE(vellix::test::waitUntil([&] { return sender.pending() == 0; }));
  EXPECT_TRUE(collector.requests().empty());
}

}  // namespace
