#include <gtest/gtest.h>

#include <QFontInfo>
#include <QRawFont>
#include <QTextLayout>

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

TEST(Fonts, TheFirstScreensFacesAndTheRestAreTogetherEveryFileOnce) {
  const int first = registerApplicationFonts(FontFiles::firstScreen);
  EXPECT_EQ(first, 2);
  EXPECT_EQ(first + registerApplicationFonts(FontFiles::rest), registerApplicationFonts(FontFiles::all));
}

// Every glyph of `text` in `font`, after fallback, is a real one (index 0 draws a box).
bool drawsEveryCharacter(const QString& text, const QFont& font) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  int glyphs = 0;
  for (const QGlyphRun& run : layout.glyphRuns()) {
    for (const quint32 index : run.glyphIndexes()) {
      if (index == 0) return false;
      ++glyphs;
    }
  }
  return glyphs == text.toUcs4().size();
}

TEST(Fonts, TheFullWidthBracketsAndQuestionMarkHaveGlyphs) {
  registerApplicationFonts();
  EXPECT_TRUE(drawsEveryCharacter(QString::fromUtf8("I AM MAKING\uFF083\uFF09"), TextStyle{20, 700}.font()));
  EXPECT_TRUE(drawsEveryCharacter(QString::fromUtf8("Delete them\uFF1F"), TextStyle{14, 400}.font()));
  EXPECT_EQ(QFontInfo(TextStyle{14, 400}.font()).family(), "Rubik") << "the fallback only fills gaps";
}

// Typed emoji, most of which no text font of the system has: the colour emoji font setup installs
// draws them.
TEST(Fonts, TypedEmojiHaveGlyphs) {
  registerApplicationFonts();
  EXPECT_TRUE(
      drawsEveryCharacter(QString::fromUtf8("\U0001F600\U0001F3AE\U0001F44D\U0001F680"), TextStyle{14, 400}.font()));
}

}  // namespace
