#include <gtest/gtest.h>

#include <QProcess>
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "dorvel/utils/analytics.h"
#include "dorvel/utils/paths.h"
#include "dorvel/utils/zyn/sdk.h"
#include "tests/support/test_servers.h"
#include "tests/support/test_support.h"

namespace dorvel::zyn {
namespace {

TEST(CrashLogTest, ACrashLeavesALogThatIsTakenOnce) {
  vellix::test::TempHome home;
  ASSERT_TRUE(paths::initialize());
  const auto crashLog = paths::applicationSupportDirectory() / "crash.log";

  QProcess helper;
  helper.start(VELLIX_CRASH_HELPER, {QString::fromStdString(crashLog.string())});
  ASSERT_TRUE(vellix::test::waitUntil([&] { return helper.state() == QProcess::NotRunning; }));
  EXPECT_EQ(helper.exitStatus(), QProcess::CrashExit);
  ASSERT_TRUE(std::filesystem::exists(crashLog));

  auto text = processCrashLog();
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("SIGSEGV"), std::string::npos) << *text;
  EXPECT_FALSE(std::filesystem::exists(crashLog));
  EXPECT_EQ(processCrashLog(), std::nullopt) << "the next start finds nothing";
}

std::size_t countEvents(const std::vector<vellix::test::RecordedRequest>& requests, const std::string& name) {
  return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(), [&](const auto& request) {
    return request.target.find("&en=" + name + "&") != std::string::npos;
  }));
}

TEST(CrashLogTest, APreviousCrashIsReportedOnceAsTheCrashedEvent) {
  vellix::test::TempHome home;
  ASSERT_TRUE(paths::initialize());
  vellix::test::RecordingServer collector(true);
  vellix::test::ScopedVariable analyticsHost("VELLIX_ANALYTICS_HOST", collector.hostAndPort());
  vellix::test::ScopedVariable authority("VELLIX_CA_FILE", collector.caFile());
  analytics::initialize();
  vellix::test::writeFile(paths::applicationSupportDirectory() / "crash.log", "Vellix crashed with SIGSEGV");

  reportPreviousCrash();
  reportPreviousCrash();  // the next start: nothing left to report
  GAEvent::pageView().send();
  ASSERT_TRUE(vellix::test::waitUntil([&] { return collector.requests().size() >= 2; }));
  const auto requests = collector.requests();
  EXPECT_EQ(requests.size(), 2u);
  EXPECT_EQ(countEvents(requests, "crashed"), 1u);
  EXPECT_FALSE(std::filesystem::exists(paths::applicationSupportDirectory() / "crash.log"));
}

TEST(CrashLogTest, NoLogNoCrash) {
  vellix::test::TempHome home;
  ASSERT_TRUE(paths::initialize());
  EXPECT_EQ(processCrashLog(), std::nullopt);
}

}  // namespace
}  // namespace dorvel::zyn
