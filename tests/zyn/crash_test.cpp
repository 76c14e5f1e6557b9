/*
 * Follows a crash report from the dying process to the next start: a helper process crashes and
 * its handler writes crash.log, then processCrashLog takes the text or reportPreviousCrash sends
 * it as an analytics event. Every test first makes a temporary home and then initialises the
 * paths, so that crash.log lies inside it. A second call in the same test plays the part of the
 * next start and must find nothing. Two parameterised suites share PlantedHome, which puts links,
 * FIFOs and other things at the log's path: one checks reading, the other writing.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "dorvel/utils/analytics.h"
#include "dorvel/utils/paths.h"
#include "dorvel/utils/zyn/sdk.h"
#include "tests/support/test_servers.h"
#include "tests/support/test_support.h"

namespace dorvel::zyn {
namespace {

TEST(CrashLogTest, ACrashLeavesALogThatIsTakenOnce) {
  // Must exist before paths::initialize(), which would otherwise work out the folders from the
  // real home.
  vellix::test::TempHome home;
  ASSERT_TRUE(paths::initialize());
  const auto crashLog = paths::applicationSupportDirectory() / "crash.log";

  QProcess helper;
  // The crash needs a process of its own, as it would end the test program too. The helper takes
  // the log path as its single argument and exits with 2 without it.
  helper.start(VELLIX_CRASH_HELPER, {QString::fromStdString(crashLog.string())});
  ASSERT_TRUE(vellix::test::waitUntil([&] { return helper.state() == QProcess::NotRunning; }));
  // The handler has to let the signal end the process after writing; a normal return from the
  // helper would show as NormalExit.
  EXPECT_EQ(helper.exitStatus(), QProcess::CrashExit);
  ASSERT_TRUE(std::filesystem::exists(crashLog));

  auto text = processCrashLog();
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("SIGSEGV"), std::string::npos) << *text;
  EXPECT_FALSE(std::filesystem::exists(crashLog));
  EXPECT_EQ(processCrashLog(), std::nullopt) << "the next start finds nothing";
}

// Counts requests by the event name in their target. The ampersands on both sides keep "crashed"
// from matching a longer name that merely begins or ends with it.
std::size_t countEvents(const std::vector<vellix::test::RecordedRequest>& requests, const std::string& name) {
  return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(), [&](const auto& request) {
    return request.target.find("&en=" + name + "&") != std::string::npos;
  }));
}

TEST(CrashLogTest, APreviousCrashIsReportedOnceAsTheCrashedEvent) {
  vellix::test::TempHome home;
  ASSERT_TRUE(paths::initialize());
  vellix::test::RecordingServer collector(true);
  // Both variables are set before analytics::initialize(), so that events go to the local
  // collector and its certificate is accepted.
  vellix::test::ScopedVariable analyticsHost("VELLIX_ANALYTICS_HOST", collector.hostAndPort());
  vellix::test::ScopedVariable authority("VELLIX_CA_FILE", collector.caFile());
  analytics::initialize();
  vellix::test::writeFile(paths::applicationSupportDirectory() / "crash.log", "Vellix crashed with SIGSEGV");

  reportPreviousCrash();
  reportPreviousCrash();  // the next start: nothing left to report
  // Gives the wait a second request to end on. Otherwise the test would have to wait for an event
  // that must not come.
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

// Whatever lies at crash.log when the program starts: only a plain file is a crash report, read
// no further than a report can reach; nothing else is followed, waited on or taken for a crash.
// Puts something at `crashLog`; `outside` is a file of the user's elsewhere in the home.
using Plant = std::function<void(const std::filesystem::path& crashLog, const std::filesystem::path& outside)>;

struct FoundCase {
  std::string name;
  Plant plant;
  // Whether a text is returned at all, even an empty one: an empty plain file counts as a report.
  bool reported;
  // How a report begins: its first line.
  std::string firstLine;
  // Whether crash.log is gone afterwards, so the next crash can write its report.
  bool cleared;
};

void PrintTo(const FoundCase& c, std::ostream* out) { *out << c.name; }

class CrashLogFoundTest : public ::testing::TestWithParam<FoundCase> {};

// Compared after each run, to show that nothing wrote through a link into the user's file.
constexpr char kOutsideText[] = "the user's own file";
// 64 MiB, 64 times the 1 MiB that a returned report may have at most.
constexpr std::uintmax_t kHugeLogSize = 64u << 20;

// A private home whose crash.log path holds what `plant` put there, beside a file of the user's.
struct PlantedHome {
  explicit PlantedHome(const Plant& plant) {
    EXPECT_TRUE(paths::initialize());  // in the home just made
    crashLog = paths::applicationSupportDirectory() / "crash.log";
    outside = home.root() / "notes.txt";
    vellix::test::writeFile(outside, kOutsideText);
    // Runs last, when the folder for the log and the user's file both exist to be linked to or
    // built beside.
    plant(crashLog, outside);
  }
  // As a member it is built before the constructor's body runs, so the temporary home is in place
  // when the paths are initialised there.
  vellix::test::TempHome home;
  std::filesystem::path crashLog;
  std::filesystem::path outside;
};

TEST_P(CrashLogFoundTest, OnlyAPlainFileIsAReport) {
  const FoundCase& c = GetParam();
  const PlantedHome planted(c.plant);
  const auto& crashLog = planted.crashLog;
  const auto& outside = planted.outside;

  const auto text = processCrashLog();  // returns: a FIFO is never waited on
  EXPECT_EQ(text.has_value(), c.reported);
  if (text) {
    EXPECT_LE(text->size(), 1u << 20) << "a report is short; the rest is never read";
    EXPECT_TRUE(text->starts_with(c.firstLine)) << "a report is read from its beginning";
  }
  // symlink_status looks at the link itself. Plain exists() would follow it and judge the target
  // instead.
  EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(crashLog)), !c.cleared);
  EXPECT_EQ(vellix::test::readFile(outside), kOutsideText);
  // Holds for the folder too, which stays in place but is not reported by either call.
  EXPECT_EQ(processCrashLog(), std::nullopt) << "the next start finds nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Found, CrashLogFoundTest,
    ::testing::Values(
        FoundCase{"AReport",
                  [](const auto& log, const auto&) { vellix::test::writeFile(log, "Vellix crashed with SIGSEGV"); },
                  true, "Vellix crashed with SIGSEGV", true},
        FoundCase{"AnEmptyFile", [](const auto& log, const auto&) { vellix::test::writeFile(log, ""); }, true, "",
                  true},
        FoundCase{"AHugeFile",
                  [](const auto& log, const auto&) {
                    vellix::test::writeFile(log, "Vellix crashed with SIGBUS");
                    // Growing the file leaves its first bytes as written and fills the rest with
                    // zeros, so a reader that took the end of the file would miss the expected
                    // first line.
                    std::filesystem::resize_file(log, kHugeLogSize);
                  },
                  true, "Vellix crashed with SIGBUS", true},
        FoundCase{"ALinkToAFileOfTheUser",
                  [](const auto& log, const auto& outside) { std::filesystem::create_symlink(outside, log); }, false,
                  "", true},
        FoundCase{"ALinkToAFifo",
                  [](const auto& log, const auto& outside) {
                    // Opening a FIFO for reading normally blocks until a writer comes, so
                    // following this link could hang the start of the program.
                    const auto fifo = outside.parent_path() / "fifo";
                    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
                    std::filesystem::create_symlink(fifo, log);
                  },
                  false, "", true},
        FoundCase{"AFifo", [](const auto& log, const auto&) { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); }, false, "",
                  true},
        FoundCase{"AFolder", [](const auto& log, const auto&) { std::filesystem::create_directories(log); }, false, "",
                  false}),
    [](const ::testing::TestParamInfo<FoundCase>& info) { return info.param.name; });

// The crash handler writes its report into a fresh plain file, whatever was left at the path: a
// link is replaced, never written through, and a FIFO never holds up the dying process.
struct LeftCase {
  std::string name;
  Plant plant;
};

void PrintTo(const LeftCase& c, std::ostream* out) { *out << c.name; }

class CrashReportWrittenTest : public ::testing::TestWithParam<LeftCase> {};

// Crashes the helper with something already lying at the log's path, then checks that what is
// there afterwards is a new report.
TEST_P(CrashReportWrittenTest, IntoAFreshPlainFile) {
  const LeftCase& c = GetParam();
  const PlantedHome planted(c.plant);
  const auto& crashLog = planted.crashLog;
  const auto& outside = planted.outside;

  QProcess helper;
  helper.start(VELLIX_CRASH_HELPER, {QString::fromStdString(crashLog.string())});
  // A FIFO without a reader would block an ordinary open for writing, and the helper would then
  // never end.
  ASSERT_TRUE(vellix::test::waitUntil([&] { return helper.state() == QProcess::NotRunning; }))
      << "the crashing process hangs";
  EXPECT_EQ(helper.exitStatus(), QProcess::CrashExit);
  EXPECT_EQ(vellix::test::readFile(outside), kOutsideText);
  // The link itself is looked at, so a link left in place fails here even if its target is a plain
  // file.
  ASSERT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(crashLog)));
  const std::string report = vellix::test::readFile(crashLog);
  EXPECT_NE(report.find("SIGSEGV"), std::string::npos) << report;
  // The old report is 100000 times 'x', meant to be far longer than the new one. Writing over it
  // without emptying it first would leave a tail of them.
  EXPECT_EQ(report.find("xxxx"), std::string::npos) << "nothing of an older report is left";
}

INSTANTIATE_TEST_SUITE_P(
    Left, CrashReportWrittenTest,
    ::testing::Values(
        LeftCase{"AnOldReport",
                 [](const auto& log, const auto&) { vellix::test::writeFile(log, std::string(100000, 'x')); }},
        LeftCase{"ALinkToAFileOfTheUser",
                 [](const auto& log, const auto& outside) { std::filesystem::create_symlink(outside, log); }},
        LeftCase{"AFifo", [](const auto& log, const auto&) { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); }}),
    [](const ::testing::TestParamInfo<LeftCase>& info) { return info.param.name; });

}  // namespace
}  // namespace dorvel::zyn
