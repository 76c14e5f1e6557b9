/*
 * Checks what becomes of Qt's warnings and critical messages once the application's hook is
 * installed. A counting handler is installed first and the hook after it, so each message can be
 * observed twice: as a count in that handler and as text in log.txt. The tests emit messages
 * through Qt's own functions, read the log back and compare. The parameterized test pins the exact
 * form of one line, and the flood test checks that lines written plus lines reported as dropped
 * add up to the number sent.
 */
#include "dorvel/main/toolkit_messages.h"

#include <gtest/gtest.h>

#include <QtGlobal>
#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "dorvel/utils/paths.h"
#include "tests/support/test_support.h"

namespace {

// Stands for the handler installed before the hook; keeps the test's output free of the flood.
std::atomic<int> handedOn{0};
void quietHandler(QtMsgType, const QMessageLogContext&, const QString&) { ++handedOn; }

class ToolkitMessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Once for the program: installed again, the stand-in would replace the hook.
    static const bool installed = [] {
      // The order matters: qInstallMessageHandler replaces the current handler, so the counting
      // one must be in place before the hook for the hook to find it as its predecessor.
      qInstallMessageHandler(quietHandler);
      dorvel::installToolkitErrorHook();
      return true;
    }();
    ASSERT_TRUE(installed);
    ASSERT_TRUE(dorvel::paths::initialize());
  }
  std::string logText() const {
    return vellix::test::readFile(dorvel::paths::applicationSupportDirectory() / "log.txt");
  }
  static std::size_t count(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    // The search resumes behind each match, so matches do not overlap: "aa" is found once in
    // "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++found;
    return found;
  }

  vellix::test::TempHome home_;
};

struct MessageCase {
  const char* name;
  QtMsgType type;
  const char* text;
  const char* line;  // what follows the time stamp
};
void PrintTo(const MessageCase& row, std::ostream* out) { *out << row.name; }

class ToolkitMessageLineTest : public ToolkitMessagesTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(ToolkitMessageLineTest, IsOneEscapedErrorLine) {
  const MessageCase& row = GetParam();
  const int before = handedOn;
  if (row.type == QtWarningMsg) {
    qWarning("%s", row.text);
  } else {
    qCritical("%s", row.text);
  }
  EXPECT_EQ(handedOn, before + 1) << "the handler installed before still sees the message";
  // The space in front and the line feed behind pin the whole message. A line feed left unescaped
  // would split the line, and the count would be 0.
  EXPECT_EQ(count(logText(), std::string(" ") + row.line + "\n"), 1u) << logText();
}

// The literal in the second row is split after \x01 because a hex escape takes in the hex digits
// that follow, and "failed" begins with two of them.
INSTANTIATE_TEST_SUITE_P(Messages, ToolkitMessageLineTest,
                         ::testing::Values(MessageCase{"AWarningWithALineFeed", QtWarningMsg,
                                                       "QLayout: broken\nsecond line",
                                                       "[ERRO] QLayout: broken\\nsecond line"},
                                           MessageCase{"ACriticalWithControlCharacters", QtCriticalMsg,
                                                       "paint\r\x01"
                                                       "failed",
                                                       "[ERRO] paint\\r\\x01failed"}),
                         vellix::test::CaseName());

TEST_F(ToolkitMessagesTest, AFloodLeavesABoundedNumberOfLinesAndSaysHowManyItDropped) {
  constexpr int kFlood = 5000;
  const int before = handedOn;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kFlood; ++i) qWarning("flood %d", i);
  const auto end = std::chrono::steady_clock::now();
  EXPECT_EQ(handedOn, before + kFlood);

  const std::string flooded = logText();
  const std::size_t floodLines = count(flooded, "] flood ");
  // The flood touches at most this many one-second windows, each of which logs its share.
  const auto windows =
      static_cast<std::size_t>(std::chrono::duration_cast<std::chrono::seconds>(end - start).count()) + 2;
  EXPECT_GE(floodLines, 1u) << flooded;
  // The cast to seconds truncates, so a flood of 0.4 seconds gives 0 + 2 = 2 windows, enough for
  // one that crosses a window's edge.
  EXPECT_LE(floodLines, windows * dorvel::kToolkitMessagesPerSecond);

  // Once the flood's window is over, the next message is preceded by the count of those dropped.
  std::this_thread::sleep_until(end + std::chrono::milliseconds(1100));
  qWarning("after the flood");
  const std::string text = logText();
  const std::regex dropLine(R"(\[WARN\] (\d+) toolkit messages not logged \(more than )" +
                            std::to_string(dorvel::kToolkitMessagesPerSecond) + R"( in a second\)\n)");
  std::size_t dropped = 0;
  std::size_t lastDropLine = 0;
  // A flood that crosses windows can leave several of these lines, so their counts are added up;
  // the position of the last one serves the order check below.
  for (auto it = std::sregex_iterator(text.begin(), text.end(), dropLine); it != std::sregex_iterator(); ++it) {
    dropped += std::stoul((*it)[1].str());
    lastDropLine = static_cast<std::size_t>(it->position());
  }
  EXPECT_EQ(floodLines + dropped, static_cast<std::size_t>(kFlood)) << "every message is logged or counted";
  EXPECT_LT(lastDropLine, text.find("] after the flood\n")) << text;
}

}  // namespace
