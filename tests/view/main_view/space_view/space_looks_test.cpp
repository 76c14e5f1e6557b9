// What the space page and its dialogs look like, measured on the painted pixels where a size is
// fixed: the header, "SPACE STATE" and the cards line up at every width, the header's corner box
// while the versions are unknown, the default pictures, the version card's picture box, the
// screenshot tiles, and the replacement question.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPointer>

#include <cstdlib>
#include <functional>

#include "dorvel/view/main_view/mobx/main_page_store.h"
#include "dorvel/view/main_view/space_view/new_screen_shot_card.h"
#include "dorvel/view/main_view/space_view/publish_confirm_alert.h"
#include "dorvel/view/main_view/space_view/space_screen_shot_card.h"
#include "dorvel/view/main_view/space_view/space_state_card.h"
#include "dorvel/view/main_view/space_view/space_view.h"
#include "tests/view/main_view/space_view/space_fixture.h"
#include "tests/widgets/widget_test_support.h"

namespace {

using namespace dorvel::main_view;
using namespace vellix::test;
using Body = SpaceView::Body;

constexpr QRgb kPanel = 0xFF191B1D;

int left(QWidget* widget, QWidget* in) { return widget->mapTo(in, QPoint(0, 0)).x(); }

bool near(QColor a, QColor b, int tolerance = 6) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

bool isWhite(QColor c) { return c.red() > 225 && c.green() > 225 && c.blue() > 225; }

class SpaceLooksTest : public SpaceScreenTest {
 protected:
  void SetUp() override {
    SpaceScreenTest::SetUp();
    ensureFonts();
  }
};

class LineUpTest : public SpaceLooksTest, public ::testing::WithParamInterface<int> {};

// The title stands at the header's left edge, and the cards reach 16 px past both of its edges;
// a new width moves the same header and cards.
TEST_P(LineUpTest, HeaderTitleAndCardsLineUpAtEveryWidth) {
  const int width = GetParam();
  SpaceView* page = openPage({version("PUBLISHED"), version("DRAFT")});
  ASSERT_TRUE(settled(page));
  const QPointer<QWidget> header = page->header();
  const QPointer<SpaceStateCard> card = page->list()->cards()[1];
  window()->resize(width, 760);
  pumpFor(std::chrono::milliseconds(30));
  ASSERT_TRUE(header && card);
  EXPECT_EQ(page->header(), header.data());
  EXPECT_EQ(page->list()->cards()[1], card.data());

  auto* title = page->findChild<QLabel*>("spaceStateTitle");
  ASSERT_TRUE(title);
  const int headerLeft = left(header, window());
  EXPECT_EQ(header->width(), static_cast<int>(spaceHeaderWidth(width)));
  EXPECT_EQ(left(title, window()) + title->contentsRect().left(), headerLeft);
  EXPECT_EQ(left(card, window()), headerLeft - 16);
  EXPECT_EQ(left(card, window()) + card->width(), headerLeft + header->width() + 16);
  EXPECT_DOUBLE_EQ(card->inputs().width, header->width() + 32);

  // On the screen: the panel's first column right of the page's left edge, and the title's first
  // inked column.
  const QImage shot = render(window());
  const int panelRow = header->mapTo(window(), QPoint(0, 200)).y();
  int panelLeft = -1;
  for (int x = left(header->parentWidget(), window()); x < shot.width() && panelLeft < 0; ++x) {
    if (near(shot.pixelColor(x, panelRow), QColor::fromRgba(kPanel), 2)) panelLeft = x;
  }
  EXPECT_EQ(panelLeft, headerLeft);

  const QRect titleBox(title->mapTo(window(), QPoint(0, 0)), title->size());
  int inked = shot.width();
  for (int y = titleBox.top(); y <= titleBox.bottom(); ++y) {
    for (int x = titleBox.left(); x <= titleBox.right() && x < inked; ++x) {
      if (shot.pixelColor(x, y).lightness() > 128) inked = x;
    }
  }
  EXPECT_GE(inked, headerLeft);
  EXPECT_LE(inked, headerLeft + 3);
}

INSTANTIATE_TEST_SUITE_P(Widths, LineUpTest, ::testing::Values(1160, 1500, 2100),
                         [](const auto& info) { return "W" + std::to_string(info.param); });

struct CornerCase {
  const char* name;
  std::function<vellix::devbackend::Script()> firstLoad;  // how the first load answers
  bool empty;                                             // the corner box shows only the dots
  bool settles;                                           // the first load ends before the box is looked at
};

class CornerBoxTest : public SpaceLooksTest, public ::testing::WithParamInterface<CornerCase> {};

TEST_P(CornerBoxTest, TheSpaceCountsAsEmptyUntilItsVersionsAreKnown) {
  gateway().script("GetGameById", GetParam().firstLoad());
  app().mainPageStore().setSelectedGame(version("PUBLISHED"));
  auto* page = new SpaceView(app().pageStores());
  window()->layout()->addWidget(page);
  ASSERT_TRUE(waitUntil([&] { return callsOf("GetGameById") >= 1; }));
  // Settled: the load applied and the page shown (its layout shows it a loop turn after it is added).
  if (GetParam().settles) {
    ASSERT_TRUE(settled(page));
  }
  QWidget* corner = page->header()->findChild<QWidget*>("cornerBox");
  QWidget* cell = page->header()->findChild<QWidget*>("editInfoCell");
  QWidget* edit = page->header()->findChild<QWidget*>("editInfoButton");
  QWidget* dots = page->header()->findChild<QWidget*>("ellipseButton");
  ASSERT_TRUE(corner && cell && edit && dots);
  EXPECT_EQ(corner->size(), QSize(GetParam().empty ? 50 : 100, 40));
  EXPECT_EQ(corner->geometry().right(), page->header()->width() - 1);
  EXPECT_EQ(edit->isVisible(), !GetParam().empty);
  EXPECT_EQ(dots->geometry(), QRect(GetParam().empty ? 5 : 56, 0, 40, 40));
  if (!GetParam().empty) {
    // The 30-px icon in the middle of its 40-px cell.
    EXPECT_EQ(cell->geometry(), QRect(5, 0, 40, 40));
    EXPECT_EQ(edit->geometry(), QRect(5, 5, 30, 30));
  }
  gateway().release("GetGameById");
}

INSTANTIATE_TEST_SUITE_P(
    Loads, CornerBoxTest,
    ::testing::Values(CornerCase{"FirstLoad", [] { return held(versionsReply({version("PUBLISHED")})); }, true, false},
                      CornerCase{"FailedFirstLoad", [] { return unavailable(); }, true, true},
                      CornerCase{"Loaded", [] { return answer(versionsReply({version("PUBLISHED")})); }, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// `asset` drawn into `size` as the page draws it: stretched, or scaled to cover and centred.
QImage assetAs(const char* asset, QSize size, bool stretch) {
  const QImage source(QString(VELLIX_SOURCE_DIR "/") + asset);
  if (stretch) return source.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  const QImage scaled = source.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
  return scaled.copy((scaled.width() - size.width()) / 2, (scaled.height() - size.height()) / 2, size.width(),
                     size.height());
}

// The mean difference per channel between `shown` over `region` and `expected` placed at `at`.
double difference(const QImage& shown, const QImage& expected, QPoint at, const QRect& region) {
  double sum = 0;
  for (int y = region.top(); y <= region.bottom(); ++y) {
    for (int x = region.left(); x <= region.right(); ++x) {
      const QColor a = shown.pixelColor(x, y);
      const QColor b = expected.pixelColor(x - at.x(), y - at.y());
      sum += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    }
  }
  return sum / (3.0 * region.width() * region.height());
}

// Without a picture the banner shows the big default picture (covering it) and the thumbnail the
// small one (stretched over its 80 px, inside a 2-px white edge).
TEST_F(SpaceLooksTest, ASpaceWithoutAPictureShowsTheDefaultPictures) {
  ScopedVariable assets("VELLIX_ASSETS_DIR", std::string(VELLIX_SOURCE_DIR));
  SpaceView* page = openPage({version("PUBLISHED")});
  ASSERT_TRUE(settled(page));
  QWidget* header = page->header();
  const QImage shot = render(header);
  const int bannerHeight = 72;  // 71.56 at the smallest window
  const QImage banner = assetAs("assets/images/default_big.jpeg", QSize(header->width(), bannerHeight), false);
  EXPECT_LT(difference(shot, banner, {0, 0}, QRect(140, 4, 500, 30)), 6);
  const QImage small = assetAs("assets/images/default_small.jpeg", QSize(80, 80), true);
  EXPECT_LT(difference(shot, small, {32, 37}, QRect(36, 41, 72, 72)), 6);
  // The white edge is the outer 2 px of the 80-px box; outside it is the header.
  for (const QPoint inside :
       {QPoint(32, 77), QPoint(33, 77), QPoint(111, 77), QPoint(110, 77), QPoint(72, 115), QPoint(72, 116)}) {
    EXPECT_TRUE(isWhite(shot.pixelColor(inside))) << inside.x() << "," << inside.y();
  }
  for (const QPoint outside : {QPoint(112, 77), QPoint(113, 77), QPoint(72, 117), QPoint(72, 118)}) {
    EXPECT_TRUE(near(shot.pixelColor(outside), QColor::fromRgba(kPanel), 2)) << outside.x() << "," << outside.y();
  }
}

// The version card's picture box: the status icon starts 18.76 px down; the badge is square at
// its top and rounded at the bottom.
TEST_F(SpaceLooksTest, TheStatusIconAndTheBadgeSitWhereTheCardPlacesThem) {
  SpaceView* page = openPage({version("PUBLISHED")});
  ASSERT_TRUE(settled(page));
  QWidget* box = page->list()->cards()[0]->findChild<QWidget*>("versionPictureBox");
  ASSERT_TRUE(box);
  // Drawn over black: the nearly black layer shows only its icon, border and badge.
  QImage shot(box->size(), QImage::Format_ARGB32);
  shot.fill(Qt::black);
  box->render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
  ASSERT_EQ(shot.size(), QSize(100, 64));
  // The layer is nearly black; the icon's first inked row.
  int iconTop = -1;
  for (int y = 2; y < 44 && iconTop < 0; ++y) {
    for (int x = 38; x < 62; ++x) {
      if (shot.pixelColor(x, y).lightness() > 60) {
        iconTop = y;
        break;
      }
    }
  }
  // The icon's artwork leaves a few pixels free above it.
  EXPECT_GE(iconTop, 19);
  EXPECT_LE(iconTop, 24);
  // The badge's top corners are square: its colour reaches the corner pixels; the bottom ones are round.
  const QColor badge = shot.pixelColor(50, 45);
  EXPECT_TRUE(near(shot.pixelColor(1, 44), badge, 4));
  EXPECT_TRUE(near(shot.pixelColor(98, 44), badge, 4));
  EXPECT_FALSE(near(shot.pixelColor(1, 62), badge, 4));
  EXPECT_FALSE(near(shot.pixelColor(98, 62), badge, 4));
}

// A screenshot's delete icon sits in the top right corner of its cell, over the picture's corner.
TEST_F(SpaceLooksTest, TheScreenshotsDeleteIconSitsAtItsCellsCorner) {
  auto entity = std::make_shared<ScreenShotEntity>();
  entity->defaultUrl = "d0";
  SpaceScreenShotCard card(entity, {}, {});
  sendEnter(&card);
  ASSERT_TRUE(card.deleteControl()->isVisibleTo(&card));
  EXPECT_EQ(card.deleteControl()->geometry(), QRect(card.width() - 24, 0, 24, 24));
}

// The add tile's border: dashes of 10 px with gaps of 5 px, measured along its straight top edge.
TEST_F(SpaceLooksTest, TheAddTilesDashesAreTenWithGapsOfFive) {
  ScreenShots none;
  NewScreenShotCard tile(none, {}, {});
  QImage shot(tile.size(), QImage::Format_ARGB32);
  shot.fill(Qt::black);
  tile.render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
  const int top = tile.height() - 63;
  std::vector<int> dashes, gaps;
  int run = 0;
  bool inDash = false;
  for (int x = 10; x < 130; ++x) {
    const bool inked = shot.pixelColor(x, top).lightness() > 30;
    if (inked != inDash && run > 0) (inDash ? dashes : gaps).push_back(run), run = 0;
    inDash = inked;
    ++run;
  }
  // The runs at both ends may be cut; those between are whole.
  ASSERT_GE(dashes.size(), 4u);
  ASSERT_GE(gaps.size(), 4u);
  for (std::size_t i = 1; i + 1 < dashes.size(); ++i) EXPECT_NEAR(dashes[i], 10, 1) << i;
  for (std::size_t i = 1; i + 1 < gaps.size(); ++i) EXPECT_NEAR(gaps[i], 5, 1) << i;
}

// Where the replacement question of `alert` leaves ink: the grey of its text, above the buttons
// and inside the panel's border; null when it leaves none.
QRect questionInk(PublishConfirmAlert* alert) {
  QImage shot(alert->size(), QImage::Format_ARGB32);
  shot.fill(Qt::black);
  alert->render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
  const int buttonsTop = alert->findChild<QWidget*>("confirmButton")->mapTo(alert, QPoint(0, 0)).y();
  int topInk = shot.height(), bottomInk = -1, leftInk = shot.width(), rightInk = -1;
  for (int y = 4; y < buttonsTop - 2; ++y) {
    for (int x = 4; x < shot.width() - 4; ++x) {
      if (shot.pixelColor(x, y).lightness() < 80) continue;
      topInk = std::min(topInk, y);
      bottomInk = std::max(bottomInk, y);
      leftInk = std::min(leftInk, x);
      rightInk = std::max(rightInk, x);
    }
  }
  if (bottomInk < 0) return {};
  return QRect(QPoint(leftInk, topInk), QPoint(rightInk, bottomInk));
}

// The replacement question is one line, centred in the panel.
TEST_F(SpaceLooksTest, TheReplacementQuestionIsOneCentredLine) {
  Game game = version("DRAFT", "Ann's Space");
  PublishConfirmAlert* alert = showPublishConfirmAlert(window(), game, {}, {});
  ASSERT_TRUE(alert);
  pumpFor(std::chrono::milliseconds(20));
  ASSERT_TRUE(alert->findChild<QLabel*>("question"));
  const QRect ink = questionInk(alert);
  ASSERT_FALSE(ink.isNull());
  EXPECT_LE(ink.height() - 1, 24) << "more than one line";
  EXPECT_NEAR(ink.left() + ink.right(), alert->width() - 1, 4) << ink.left() << ".." << ink.right();
}

struct QuestionCase {
  const char* name;
  std::string spaceName;
  bool cut;
};
void PrintTo(const QuestionCase& each, std::ostream* out) { *out << each.name; }

// `count` characters taken in turn from `alphabet` (UTF-8, one code point each).
std::string repeated(const QString& alphabet, int count) {
  QString text;
  for (int i = 0; i < count; ++i) text += alphabet[i % alphabet.size()];
  return text.toStdString();
}

class ReplacementQuestionTest : public SpaceLooksTest, public ::testing::WithParamInterface<QuestionCase> {};

// However long the name, the words around it show whole on the question's one line; a name that
// does not fit loses its middle, keeping its start and its end.
TEST_P(ReplacementQuestionTest, TheWordsAroundTheNameShowWholeAndALongNameLosesItsMiddle) {
  const QuestionCase& c = GetParam();
  const QString name = QString::fromStdString(c.spaceName);
  PublishConfirmAlert* alert = showPublishConfirmAlert(window(), version("PUBLISHED", c.spaceName), {}, {});
  ASSERT_TRUE(alert);
  pumpFor(std::chrono::milliseconds(20));
  auto* question = alert->findChild<QLabel*>("question");
  ASSERT_TRUE(question);
  const QString before = QString::fromUtf8(" \u201C");
  const QString after = QString::fromUtf8("\u201D has been published, Whether or not to replace\uFF1F");
  const QString shown = question->text();
  ASSERT_TRUE(shown.startsWith(before)) << shown.toStdString();
  ASSERT_TRUE(shown.endsWith(after)) << shown.toStdString();
  const QString shownName = shown.mid(before.size(), shown.size() - before.size() - after.size());
  if (c.cut) {
    const qsizetype mark = shownName.indexOf(QChar(0x2026));
    ASSERT_GT(mark, 0) << shownName.toStdString();
    const QString head = shownName.left(mark);
    const QString tail = shownName.mid(mark + 1);
    EXPECT_FALSE(tail.isEmpty()) << shownName.toStdString();
    EXPECT_TRUE(name.startsWith(head)) << shownName.toStdString();
    EXPECT_TRUE(name.endsWith(tail)) << shownName.toStdString();
    EXPECT_LE(std::abs(head.size() - tail.size()), 2) << "cut in the middle: " << shownName.toStdString();
  } else {
    EXPECT_EQ(shownName, name);
  }
  EXPECT_LE(QFontMetricsF(question->font()).horizontalAdvance(shown), question->width());
  EXPECT_LE(QFontMetrics(question->font()).horizontalAdvance(shown), question->width());
  // Nothing is drawn in the panel's padding either side of the line.
  const QRect ink = questionInk(alert);
  ASSERT_FALSE(ink.isNull());
  EXPECT_GE(ink.left(), 16);
  EXPECT_LT(ink.right(), alert->width() - 16);
  EXPECT_LE(ink.height() - 1, 24) << "more than one line";
}

INSTANTIATE_TEST_SUITE_P(
    Names, ReplacementQuestionTest,
    ::testing::Values(
        QuestionCase{"Latin64", repeated("Ann's Forest by the Lake, Lodz and the Old Mill ", 64), true},
        QuestionCase{"Cjk64",
                     repeated(QString::fromUtf8("\u68EE\u306E\u6E56\u5C71\u5DDD\u7A7A\u6D77\u98A8\u96F2\u661F"), 64),
                     true},
        QuestionCase{"MixedScripts",
                     "Ann's Forest \u68EE\u306E\u6E56 \u0141\u00F3d\u017A and the long way around the lake", true},
        QuestionCase{"Short", "Forest", false}),
    vellix::test::CaseName());

}  // namespace
