#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "dorvel/utils/log.h"
#include "dorvel/utils/package_info.h"
#include "dorvel/utils/paths.h"
#include "tests/support/test_support.h"

namespace {

using vellix::test::readFile;

// Runs `body` in a child process, as one run of the application would.
void inChildProcess(const std::function<void()>& body) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child found the log not as expected";
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dorvel::paths::initialize()); }
  std::filesystem::path support() const { return dorvel::paths::applicationSupportDirectory(); }
  vellix::test::TempHome home_;
};

TEST_F(LogTest, LinesHaveTheTimestampTagAndMessage) {
  inChildProcess([] {
    dorvel::log("hello");
    dorvel::log("careful", dorvel::LogLevel::warning);
    dorvel::log("bad", dorvel::LogLevel::error);
    dorvel::log("worse", dorvel::LogLevel::severe);
  });
  const std::string text = readFile(support() / "log.txt");
  const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[(INFO|WARN|ERRO|SEVE)\] \w+\n)");
  std::vector<std::string> tags;
  for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) tags.push_back((*it)[1]);
  EXPECT_EQ(tags, (std::vector<std::string>{"INFO", "WARN", "ERRO", "SEVE"})) << text;
}

TEST_F(LogTest, EachRunKeepsExactlyThePreviousRunsLog) {
  vellix::test::writeFile(support() / "previous-log.txt", "ancient\n");
  inChildProcess([] { dorvel::log("first run"); });
  EXPECT_EQ(readFile(support() / "previous-log.txt"), "ancient\n") << "no log.txt yet: previous log untouched";
  const std::string firstRun = readFile(support() / "log.txt");

  inChildProcess([] { dorvel::log("second run"); });
  EXPECT_EQ(readFile(support() / "previous-log.txt"), firstRun);
  const std::string secondRun = readFile(support() / "log.txt");
  EXPECT_NE(secondRun.find("second run"), std::string::npos);
  EXPECT_EQ(secondRun.find("first run"), std::string::npos);

  struct stat info {};
  ASSERT_EQ(::stat((support() / "log.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(LogTest, WhenThePreviousRunsLogCannotBeMovedAsideItIsKeptAndAppendedTo) {
  vellix::test::writeFile(support() / "log.txt", "last run\n");
  ::chmod((support() / "log.txt").c_str(), 0644);
  // A non-empty folder in the way makes the rename fail.
  std::filesystem::create_directories(support() / "previous-log.txt" / "in-the-way");
  inChildProcess([] { dorvel::log("this run"); });
  const std::string text = readFile(support() / "log.txt");
  EXPECT_EQ(text.rfind("last run\n", 0), 0u) << text;
  EXPECT_NE(text.find("this run"), std::string::npos) << text;
  struct stat info {};
  ASSERT_EQ(::stat((support() / "log.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Something other than a plain log.txt left in the support folder: a link is moved aside or
// refused, never written through, and a FIFO is never waited on; the user's file stays as it was.
struct LeftLogCase {
  std::string name;
  bool fifo;             // a FIFO at log.txt; otherwise a link to a file of the user's
  bool previousBlocked;  // previous-log.txt is a non-empty folder, so log.txt cannot be moved aside
  bool lineWritten;      // this run's line reaches a plain log.txt
};

void PrintTo(const LeftLogCase& c, std::ostream* out) { *out << c.name; }

class LeftLogTest : public LogTest, public ::testing::WithParamInterface<LeftLogCase> {};

TEST_P(LeftLogTest, IsNeitherFollowedNorWaitedOn) {
  const LeftLogCase& c = GetParam();
  const auto log = support() / "log.txt";
  const auto usersFile = home_.root() / "notes.txt";
  vellix::test::writeFile(usersFile, "the user's own file\n");
  if (c.fifo) {
    ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
  } else {
    std::filesystem::create_symlink(usersFile, log);
  }
  if (c.previousBlocked) std::filesystem::create_directories(support() / "previous-log.txt" / "in-the-way");

  inChildProcess([] { dorvel::log("this run"); });  // returns: a FIFO is not opened to wait for a reader
  EXPECT_EQ(readFile(usersFile), "the user's own file\n");
  const bool plain = std::filesystem::is_regular_file(std::filesystem::symlink_status(log));
  EXPECT_EQ(plain && readFile(log).find("this run") != std::string::npos, c.lineWritten);
}

INSTANTIATE_TEST_SUITE_P(Left, LeftLogTest,
                         ::testing::Values(LeftLogCase{"ALinkMovedAside", false, false, true},
                                           LeftLogCase{"ALinkThatCannotBeMovedAside", false, true, false},
                                           LeftLogCase{"AFifoMovedAside", true, false, true},
                                           LeftLogCase{"AFifoThatCannotBeMovedAside", true, true, false}),
                         [](const ::testing::TestParamInfo<LeftLogCase>& info) { return info.param.name; });

TEST_F(LogTest, LinesFollowASupportFolderSetUpAnew) {
  inChildProcess([] {
    dorvel::log("first home");
    vellix::test::TempHome second;
    ASSERT_TRUE(dorvel::paths::initialize());
    dorvel::log("second home");
    const std::string text = readFile(dorvel::paths::applicationSupportDirectory() / "log.txt");
    if (text.find("second home") == std::string::npos || text.find("first home") != std::string::npos) ::_exit(1);
  });
  const std::string first = readFile(support() / "log.txt");
  EXPECT_NE(first.find("first home"), std::string::npos);
  EXPECT_EQ(first.find("second home"), std::string::npos);
}

TEST_F(LogTest, ConcurrentWritersKeepLinesWhole) {
  inChildProcess([] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < 200; ++i) dorvel::log(std::string(100, static_cast<char>('a' + t)));
      });
    }
    for (auto& thread : threads) thread.join();
  });
  std::istringstream lines(readFile(support() / "log.txt"));
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    ASSERT_EQ(line.size(), 27u + 100u) << line;
    EXPECT_EQ(line.find_first_not_of(line.back(), 27), std::string::npos) << line;
  }
  EXPECT_EQ(count, 1600);
}

TEST(LogEscape, ControlCharactersAreEscapedAndLongTextIsCut) {
  EXPECT_EQ(dorvel::escapeForLog("a\r\nb\tc\x7f"), "a\\r\\nb\\x09c\\x7f");
  EXPECT_EQ(dorvel::escapeForLog("abcdef", 3), "abc...");
}

TEST(EnvironmentFlags, OnlyExactTrueCounts) {
  const struct {
    const char* value;
    bool expected;
  } cases[] = {{"TRUE", true}, {"true", false}, {"1", false}, {"TRUE ", false}, {nullptr, false}};
  for (const auto& c : cases) {
    vellix::test::ScopedVariable flag("VELLIX_DESKTOP_FORCE_SKIP_STUDIO_UPDATE",
                                      c.value ? std::optional<std::string>(c.value) : std::nullopt);
    EXPECT_EQ(dorvel::skipStudioUpdate(), c.expected) << (c.value ? c.value : "(unset)");
  }
}

TEST(Paths, FoldersFollowTheXdgVariablesAndArePrivate) {
  vellix::test::TempHome home;
  ASSERT_TRUE(dorvel::paths::initialize());
  EXPECT_EQ(dorvel::paths::applicationSupportDirectory(), home.root() / ".local/share/vellix");
  EXPECT_EQ(dorvel::paths::temporaryDirectory(), home.root() / ".cache/vellix/tmp");
  EXPECT_EQ(dorvel::paths::studioDirectory(), home.root() / ".local/share/vellix/studio");
  struct stat info {};
  ASSERT_EQ(::stat(dorvel::paths::temporaryDirectory().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

}  // namespace
