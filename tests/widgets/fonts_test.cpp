#include <gtest/gtest.h>

#include <QFontInfo>

#include "dorvel/widgets/text_style.h"

namespace {

using namespace dorvel::widgets;

TEST(Fonts, RubikShipsWithTheApplicationAndResolves) {
  EXPECT_FALSE(applicationFontsDirectory().isEmpty());
  EXPECT_GT(registerApplicationFonts(), 0);
  for (const int weight : {300, 400, 500, 700}) {
    const QFontInfo info(TextStyle{16, weight}.font());
    EXPECT_EQ(info.family(), "Rubik") << weight;
  }
  EXPECT_EQ(QFontInfo(TextStyle{14, 700}.font()).weight(), 700);
}

}  // namespace
