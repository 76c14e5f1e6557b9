#include "tools/standins/standin_window.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "tests/support/test_support.h"

namespace {

using vellix::standin::StandinWindow;

struct ButtonCase {
  const char* name;
  const char* button;
  int saves;
  int closes;
};
void PrintTo(const ButtonCase& each, std::ostream* out) { *out << each.name; }

class StandinWindowTest : public ::testing::TestWithParam<ButtonCase> {};

TEST_P(StandinWindowTest, ShowsWhatItWasStartedWithAndEachButtonRunsItsAction) {
  int saves = 0;
  int closes = 0;
  StandinWindow window("Vellix Studio (stand-in)", {"studio for game g-1", "user <b>u-ann</b>"},
                       {{"saveButton", "Save", [&] { ++saves; }}}, [&] { ++closes; });
  window.show();
  QStringList shown;
  for (const QLabel* line : window.findChildren<QLabel*>("startLine")) {
    EXPECT_EQ(line->textFormat(), Qt::PlainText);
    shown << line->text();
  }
  EXPECT_EQ(shown, (QStringList{"studio for game g-1", "user <b>u-ann</b>"}));
  auto* button = window.findChild<QPushButton*>(GetParam().button);
  ASSERT_NE(button, nullptr);
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(saves, GetParam().saves);
  EXPECT_EQ(closes, GetParam().closes);
}

INSTANTIATE_TEST_SUITE_P(Buttons, StandinWindowTest,
                         ::testing::Values(ButtonCase{"Save", "saveButton", 1, 0},
                                           ButtonCase{"Close", "closeButton", 0, 1}),
                         vellix::test::CaseName());

TEST(StandinWindowCloseTest, ClosingTheWindowEndsLikeClose) {
  int closes = 0;
  StandinWindow window("Vellix game launcher (stand-in)", {"launch: user u-1"}, {}, [&] { ++closes; });
  window.show();
  window.close();
  EXPECT_EQ(closes, 1);
}

}  // namespace
