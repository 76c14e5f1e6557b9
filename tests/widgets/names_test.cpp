// The one-line names (per-character joins, cutting, copying) and the round share button.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

#include "dorvel/styles/palette.h"
#include "dorvel/widgets/elided_label.h"
#include "dorvel/widgets/share_icon.h"
#include "tests/support/test_support.h"
#include "tests/widgets/widget_test_support.h"

namespace {

using namespace dorvel::widgets;

// Held as a QString so that it can be added to plain literals in the expected texts.
const QString kJoin(kZeroWidthSpace);

// One row: joined is what joinChar() has to return for text.
struct JoinCase {
  const char* name;
  QString text;
  QString joined;
};

void PrintTo(const JoinCase& row, std::ostream* out) { *out << row.name; }

class JoinCharTest : public ::testing::TestWithParam<JoinCase> {};

TEST_P(JoinCharTest, JoinsEveryUserPerceivedCharacter) {
  EXPECT_EQ(joinChar(GetParam().text), GetParam().joined);
  // The round trip works for rows whose own text holds no join character. The U+200D inside the
  // family emoji is a different character and has to survive.
  EXPECT_EQ(withoutJoins(joinChar(GetParam().text)), GetParam().text);
}

const QString kFlag = QString::fromUtf8("\U0001F1E9\U0001F1EA");  // regional indicators D, E
// Three emoji of two UTF-16 units each and two U+200D joiners: eight units that count as one
// character, so no join may go inside.
const QString kFamily = QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467");
// A letter and its combining accent: two units, one character.
const QString kAccented = QString::fromUtf8("e\u0301");

// Joins go between characters and not at the ends, so n characters get n - 1 joins. "a b" has
// three characters and gets two, one on each side of the space.
INSTANTIATE_TEST_SUITE_P(Cases, JoinCharTest,
                         ::testing::Values(JoinCase{"empty", QString(), QString()}, JoinCase{"one_letter", "a", "a"},
                                           JoinCase{"ascii", "ab", "a" + kJoin + "b"},
                                           JoinCase{"ascii_with_space", "a b", "a" + kJoin + " " + kJoin + "b"},
                                           JoinCase{"combining_accent", kAccented + "x", kAccented + kJoin + "x"},
                                           JoinCase{"flag", "x" + kFlag + "y", "x" + kJoin + kFlag + kJoin + "y"},
                                           JoinCase{"zwj_family", kFamily + "!", kFamily + kJoin + "!"},
                                           JoinCase{"surrogate_pairs", QString::fromUtf8("\U0001F600\U0001F600"),
                                                    QString::fromUtf8("\U0001F600") + kJoin +
                                                        QString::fromUtf8("\U0001F600")}),
                         vellix::test::CaseName());

TEST(ElidedLabel, ShowsAShortNameWhole) {
  vellix::test::ensureFonts();
  ElidedLabel label("Space", {.style = {14, 400}, .margin = 10});
  label.resize(300, 20);
  // Even an uncut name is displayed with its joins, so it is compared with the joined form.
  EXPECT_EQ(label.shownText(), joinChar("Space"));
  EXPECT_FALSE(label.elided());
}

TEST(ElidedLabel, CutsALongNameWithoutSpacesAtAnyCharacter) {
  vellix::test::ensureFonts();
  const QString name = QString(60, QChar('W'));
  ElidedLabel label(name, {.style = {14, 400}, .margin = 10});
  // A margin of 10 on both sides leaves 100 of the 120 px for the text, which is the limit checked
  // further down.
  label.resize(120, 20);
  const QString shown = label.shownText();
  ASSERT_TRUE(label.elided());
  EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
  // chopped(1) takes off the ellipsis; the text before it must not end in a leftover join.
  EXPECT_FALSE(shown.chopped(1).endsWith(kZeroWidthSpace));
  const QString kept = withoutJoins(shown.chopped(1));
  EXPECT_GT(kept.size(), 3);
  EXPECT_TRUE(name.startsWith(kept));
  EXPECT_LE(QFontMetricsF(TextStyle{14, 400}.font()).horizontalAdvance(shown), 100.0);
  // A wider label keeps more of the name.
  label.resize(220, 20);
  EXPECT_GT(withoutJoins(label.shownText()).size(), kept.size() + 1);
}

TEST(ElidedLabel, NeverSplitsAUserPerceivedCharacter) {
  vellix::test::ensureFonts();
  QString name;
  // Each round adds 2 + 8 = 10 UTF-16 units but only two characters, so a cut made by units could
  // easily fall inside one.
  for (int i = 0; i < 30; ++i) name += kAccented + kFamily;
  for (int width = 20; width < 200; width += 7) {
    const QString shown = elideAtCharacters(joinChar(name), QFontMetricsF(TextStyle{14, 400}.font()), width);
    const QString kept = withoutJoins(shown.chopped(1));
    // Being a prefix is not enough, since half an emoji is one too, so the ending is checked as
    // well. An empty start is allowed because a narrow width may leave room for the ellipsis only.
    ASSERT_TRUE(name.startsWith(kept)) << width;
    // Every kept unit is whole: the start ends where a character of the name ends.
    EXPECT_TRUE(kept.isEmpty() || kept.endsWith(kFamily) || kept.endsWith(kAccented)) << width;
  }
}

TEST(ElidedLabel, ReadsAndCopiesTheNameWithoutJoins) {
  vellix::test::ensureFonts();
  // The name passed in already holds a join, which must reach neither text() nor the clipboard.
  ElidedLabel label("Long" + kJoin + "Name of a space", {.style = {14, 400}, .copyable = true});
  EXPECT_EQ(label.text(), "LongName of a space");
  EXPECT_EQ(label.accessibleName(), "LongName of a space");
  // The label is made narrow, so that copying is checked against the full name and not against
  // what fits.
  label.resize(40, 20);
  label.show();
  label.setFocus();
  // Cleared first, so that text left by an earlier copy cannot satisfy the check.
  QGuiApplication::clipboard()->clear();
  QTest::keySequence(&label, QKeySequence::Copy);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "LongName of a space");
  EXPECT_FALSE(QGuiApplication::clipboard()->text().contains(kZeroWidthSpace));
}

TEST(ShareIcon, HoverChangesTheFillAndAClickOnlyReports) {
  ShareIcon share;
  EXPECT_EQ(share.size(), QSize(40, 40));
  EXPECT_EQ(share.cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(share.fill(), QColor::fromRgba(dorvel::palette::kWhite8));
  // This pixel lies at half height, 15 px left of the centre of the 40 px button. Keeping its
  // resting colour lets the test look for a change without knowing the blended value.
  const QRgb restCentreEdge = vellix::test::render(&share).pixel(5, 20);
  vellix::test::sendEnter(&share);
  EXPECT_EQ(share.fill(), QColor::fromRgba(dorvel::palette::kWhite18));
  EXPECT_NE(vellix::test::render(&share).pixel(5, 20), restCentreEdge);
  vellix::test::sendLeave(&share);
  EXPECT_EQ(share.fill(), QColor::fromRgba(dorvel::palette::kWhite8));
  EXPECT_EQ(vellix::test::render(&share).pixel(5, 20), restCentreEdge);
  // The spy is attached after the hover steps, so it counts only the signals of this click.
  QSignalSpy clicks(&share, &ShareIcon::clicked);
  QTest::mouseClick(&share, Qt::LeftButton);
  EXPECT_EQ(clicks.count(), 1);
  EXPECT_EQ(share.fill(), QColor::fromRgba(dorvel::palette::kWhite8));
}

}  // namespace
