#include <gtest/gtest.h>

#include <QProcess>
#include <filesystem>

#include "dorvel/utils/paths.h"
#include "dorvel/utils/zyn/sdk.h"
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

TEST(CrashLogTest, NoLogNoCrash) {
  vellix::test::TempHome home;
  ASSERT_TRUE(paths::initialize());
  EXPECT_EQ(processCrashLog(), std::nullopt);
}

}  // namespace
}  // namespace dorvel::zyn
