/*
 * Checks the play page from its grid arithmetic and card painting up to paging, failed loads, late
 * answers and picture caching. The page tests share one path: script the gateway, build an
 * ExploreView, wait until it stops loading, then act on its grid and compare the requests the
 * gateway recorded. The script has to be in place before the page is built or scrolled, because
 * either can send a request at once. The revisit tests at the end use the backend's own games and
 * count the pictures its file server hands out.
 */
#include "dorvel/view/main_view/explore_view/explore_view.h"
#include "dorvel/cached_image/cached_image.h"
#include "dorvel/cached_image/cached_image_set.h"
#include "dorvel/persistence/box_engine.h"
#include "dorvel/persistence/box_records.h"
#include "dorvel/persistence/database.h"
#include "dorvel/utils/paths.h"
#include "dorvel/view/main_view/explore_view/explore_card.h"
#include "dorvel/widgets/grid_geometry.h"
#include "dorvel/widgets/number_text.h"
#include "dorvel/widgets/pictures.h"
#include "tests/view/main_view/discovery_fixture.h"
#include "tests/view/main_view/late_answer.h"

#include <QImage>
#include <QPainter>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using namespace dorvel::main_view;
using namespace dorvel::widgets;
using vellix::test::makeGames;
using vellix::test::waitUntil;

struct GeometryCase {
  const char* name;
  double windowWidth;
  double cardWidth;
  int columns;
  double sideSpace;
};

class GridGeometryTest : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(GridGeometryTest, CardWidthColumnsAndSideSpaceFollowTheWindowWidth) {
  const GeometryCase& c = GetParam();
  const GridGeometry geometry = gridGeometry(QSizeF(c.windowWidth, 760));
  EXPECT_DOUBLE_EQ(geometry.cardWidth, c.cardWidth);
  EXPECT_DOUBLE_EQ(geometry.imageHeight, 0.45 * c.cardWidth);
  EXPECT_DOUBLE_EQ(geometry.cardHeight, 0.45 * c.cardWidth + 48);
  EXPECT_EQ(geometry.columns, c.columns);
  EXPECT_DOUBLE_EQ(geometry.sideSpace, c.sideSpace);
}

// The last two cases show the cap: 1600 and 1920 both give cards 300 wide, and the extra width
// goes into a fifth column instead.
INSTANTIATE_TEST_SUITE_P(Widths, GridGeometryTest,
                         ::testing::Values(GeometryCase{"Minimum1160", 1160, 190, 4, 79},
                                           GeometryCase{"Wide1920", 1920, 300, 5, 79},
                                           GeometryCase{"CappedAt1600", 1600, 300, 4, 79}),
                         vellix::test::CaseName());

TEST(GridGeometryTest, TheMinimumWindowGivesCardsOf190By133AndAHalf) {
  const GridGeometry geometry = gridGeometry(QSizeF(1160, 760));
  EXPECT_DOUBLE_EQ(geometry.imageHeight, 85.5);
  EXPECT_DOUBLE_EQ(geometry.cardHeight, 133.5);
  EXPECT_DOUBLE_EQ(geometry.gridWidth, 978);
  EXPECT_DOUBLE_EQ(geometry.gridHeight, 661);
}

struct RowsCase {
  const char* name;
  int games;
  int rows;
};

class GridRowsTest : public ::testing::TestWithParam<RowsCase> {};

// The expected count is games / 4 rounded down, plus one. Seven games give 1 + 1 = 2 rows, while
// eight fill two rows and still get a third, empty one.
TEST_P(GridRowsTest, AFullLastRowIsFollowedByAnEmptyOne) {
  EXPECT_EQ(gridRowCount(GetParam().games, 4), GetParam().rows);
}

INSTANTIATE_TEST_SUITE_P(FourColumns, GridRowsTest,
                         ::testing::Values(RowsCase{"NoGames", 0, 1}, RowsCase{"SevenGames", 7, 2},
                                           RowsCase{"EightGames", 8, 3}, RowsCase{"NineGames", 9, 3}),
                         vellix::test::CaseName());

struct NumberCase {
  const char* name;
  double count;
  const char* text;
};

class NumberTextTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberTextTest, FormatsTheCount) { EXPECT_EQ(getNumberText(GetParam().count), GetParam().text); }

// The switches between formats lie at 10000 and at the cap. From 10000 on the count is rounded to
// whole thousands, halves upwards, so 10500 becomes 11k and 9999500 becomes 10000k, which is still
// below the cap at 9999999. Negative counts and NaN give 0, while positive infinity gives the
// capped text.
INSTANTIATE_TEST_SUITE_P(
    Counts, NumberTextTest,
    ::testing::Values(NumberCase{"Zero", 0, "0"}, NumberCase{"Grouped", 1234, "1,234"},
                      NumberCase{"Decimals", 1234.5, "1,234.5"}, NumberCase{"LastPlain", 9999, "9,999"},
                      NumberCase{"FirstThousands", 10000, "10k"}, NumberCase{"RoundsDown", 10499, "10k"},
                      NumberCase{"RoundsHalfUp", 10500, "11k"}, NumberCase{"TenThousandThousands", 9999500, "10000k"},
                      NumberCase{"Cap", 9999999, "9,999k+"}, NumberCase{"AboveCap", 5e9, "9,999k+"},
                      NumberCase{"NotANumber", std::nan(""), "0"}, NumberCase{"Infinite", HUGE_VAL, "9,999k+"},
                      NumberCase{"Negative", -5, "0"}, NumberCase{"NegativeFraction", -0.4, "0"},
                      NumberCase{"HugeNegative", -1e300, "0"}, NumberCase{"NegativeInfinite", -HUGE_VAL, "0"}),
    vellix::test::CaseName());

TEST(ExploreCardTest, ThePictureIsTheFirstFeaturedImageElseTheMainImage) {
  Game game;
  EXPECT_EQ(exploreImageUrl(game), "");
  game.set_mainimage("https://files.test/main.png");
  EXPECT_EQ(exploreImageUrl(game), "https://files.test/main.png");
  game.add_defaultfeatured()->set_url("https://files.test/first.png");
  game.add_defaultfeatured()->set_url("https://files.test/second.png");
  EXPECT_EQ(exploreImageUrl(game), "https://files.test/first.png");
  // The exact height for 190 is 0.45 * 190 + 48 = 133.5, which the whole-pixel size rounds up to
  // 134.
  EXPECT_EQ(cardSizeFor(190), QSize(190, 134));
}

// The rows of column `x` of `shot` that are exactly `color`.
int rowsOf(const QImage& shot, int x, QRgb color) {
  int rows = 0;
  for (int y = 0; y < shot.height(); ++y) rows += shot.pixel(x, y) == color ? 1 : 0;
  return rows;
}

class CardPanelTest : public ::testing::TestWithParam<int> {};

// Paints one card into an image of the card's own size and counts the panel-coloured pixels in a
// column near the right edge. For a width of 200 the image is 0.45 * 200 + 48 = 138 pixels high,
// and 46 of those rows must have the panel colour. The three widths all give whole heights, so
// rounding plays no part.
TEST_P(CardPanelTest, TheTextPanelIs46PixelsHigh) {
  const int c = GetParam();
  Game game = vellix::test::makeGames(1)[0];
  QImage shot(c, static_cast<int>(std::lround(0.45 * c + 48)), QImage::Format_ARGB32_Premultiplied);
  shot.fill(Qt::transparent);
  QPainter painter(&shot);
  paintExploreCard(painter, game, shot.rect(), nullptr);
  // The painter has to finish with the image before its pixels are read.
  painter.end();
  EXPECT_EQ(rowsOf(shot, c - 5, 0xFF1D1E25), 46);
}

INSTANTIATE_TEST_SUITE_P(CardWidths, CardPanelTest, ::testing::Values(200, 240, 300));

// How far, on average over `region`, the picture `shown` is from `asset` scaled to cover it.
double differenceFromAsset(const QImage& shown, const char* asset, const QRect& region) {
  const QImage source(QString(VELLIX_SOURCE_DIR "/") + asset);
  // Expanding makes the scaled asset at least as large as `shown` in both directions. The copy
  // below then cuts the overhang evenly from both sides, which gives the centred crop that a
  // covering picture shows.
  const QImage scaled = source.scaled(shown.size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
  const QImage expected = scaled.copy((scaled.width() - shown.width()) / 2, (scaled.height() - shown.height()) / 2,
                                      shown.width(), shown.height());
  double sum = 0;
  // bottom() and right() are the last row and column inside a QRect, hence the <=. QRect(30, 30,
  // 60, 60) covers 30 to 89, and its sum is divided by 3 * 60 * 60 = 10800, which leaves a mean
  // per colour channel between 0 and 255.
  for (int y = region.top(); y <= region.bottom(); ++y) {
    for (int x = region.left(); x <= region.right(); ++x) {
      const QColor a = shown.pixelColor(x, y);
      const QColor b = expected.pixelColor(x, y);
      sum += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    }
  }
  return sum / (3.0 * region.width() * region.height());
}

// A user without a picture and a space without one show the application's image assets.
TEST(StandInPictureTest, AvatarAndSpaceWithoutAPictureShowTheImageAssets) {
  vellix::test::ScopedVariable assets("VELLIX_ASSETS_DIR", std::string(VELLIX_SOURCE_DIR));
  AvatarPicture avatar("", 120, 2);
  const QImage face = avatar.grab().toImage();
  // The region is the middle of the picture, so whatever is drawn near the edges does not count.
  // The limit of 6 out of 255 lets small scaling differences pass.
  EXPECT_LT(differenceFromAsset(face, "assets/images/avatar.png", QRect(30, 30, 60, 60)), 6);
  DefaultGamePicture space;
  space.resize(520, 234);
  const QImage picture = space.grab().toImage();
  EXPECT_LT(differenceFromAsset(picture, "assets/images/default_image.png", QRect(140, 40, 240, 140)), 6);
}

class ExploreViewTest : public vellix::test::DiscoveryFixture {
 protected:
  // The games get ids from `first` on, so a further page after 60 games is scripted with first =
  // 60 to continue the list without repeating an id. The script stays in force until another one
  // replaces it.
  void answerGames(int count, int first = 0) {
    ExploreGamesReply reply;
    for (Game& game : makeGames(count, first)) *reply.add_values() = std::move(game);
    answer("ExploreGames", reply);
  }
  // Decodes every recorded request anew on each call, oldest first. Its size therefore tells how
  // many loads were sent, and back() is the latest one.
  std::vector<ExploreGamesArgs> asked() const {
    std::vector<ExploreGamesArgs> result;
    for (const auto& call : gateway_->calls("ExploreGames")) result.push_back(call.requestAs<ExploreGamesArgs>());
    return result;
  }
  // Reports failures with EXPECT because the ASSERT macros need a function that returns void. The
  // page belongs to the window, so callers use the pointer without deleting it.
  ExploreView* showLoaded(int firstAnswer) {
    answerGames(firstAnswer);
    auto* page = show(new ExploreView(app().mainPageStore()));
    EXPECT_TRUE(waitUntil([&] { return !page->loading(); }));
    EXPECT_NE(page->grid(), nullptr);
    // The grid has its rows and its extent once it has been laid out.
    EXPECT_TRUE(waitUntil([&] { return page->grid()->paintedRows().first >= 0; }));
    return page;
  }
  // Sends a wheel event with an angle but no pixel distance. sendEvent() delivers it before
  // returning, so a test can check the scroll offset straight away. A negative angle moves the
  // list down, and 0 is a wheel event without movement.
  static void wheel(QWidget* target, int angleY) {
    QWheelEvent event(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, angleY), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(target, &event);
  }
  // Jumps to the end as it is now. While more games are available this makes the grid ask for the
  // next page, so the answer for that page has to be scripted first.
  static void scrollToEnd(ExploreListView* grid) { grid->jumpTo(grid->maxScrollExtent()); }
};

// Shared by the three paging suites: `games` is the size of the scripted answer, and `more` is
// whether the grid should then expect another page.
struct FirstAnswerCase {
  const char* name;
  int games;
  bool more;
};

// ExploreViewTest already derives from the test base class, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in that base a second time.
class ExploreFirstLoadTest : public ExploreViewTest, public ::testing::WithParamInterface<FirstAnswerCase> {};

TEST_P(ExploreFirstLoadTest, SixtyOrMoreGamesLeaveMoreAvailable) {
  ExploreView* page = showLoaded(GetParam().games);
  ASSERT_TRUE(page->success());
  EXPECT_EQ(page->grid()->itemCount(), GetParam().games);
  EXPECT_EQ(page->grid()->moreAvailable(), GetParam().more);
  ASSERT_EQ(asked().size(), 1u);
  EXPECT_EQ(asked()[0].start(), 0);
  EXPECT_EQ(asked()[0].count(), 59);  // the store asks for one less than the page
}

INSTANTIATE_TEST_SUITE_P(Answers, ExploreFirstLoadTest,
                         ::testing::Values(FirstAnswerCase{"Sixty", 60, true}, FirstAnswerCase{"FiftyNine", 59, false}),
                         vellix::test::CaseName());

class ExploreReloadTest : public ExploreViewTest, public ::testing::WithParamInterface<FirstAnswerCase> {};

// A reload asks with a count of 39 for a page of 40 and compares the answer for equality. An
// answer of 41 is shown in full but ends the paging, unlike on the first load, where a larger
// answer is meant to leave more available.
TEST_P(ExploreReloadTest, OnlyExactlyFortyGamesLeaveMoreAvailable) {
  ExploreView* page = showLoaded(3);
  answerGames(GetParam().games);
  page->reload();
  ASSERT_TRUE(waitUntil([&] { return !page->loading(); }));
  ASSERT_NE(page->grid(), nullptr);
  EXPECT_EQ(page->grid()->itemCount(), GetParam().games);
  EXPECT_EQ(page->grid()->moreAvailable(), GetParam().more);
  EXPECT_EQ(asked().back().count(), 39);
}

INSTANTIATE_TEST_SUITE_P(Answers, ExploreReloadTest,
                         ::testing::Values(FirstAnswerCase{"Forty", 40, true}, FirstAnswerCase{"FortyOne", 41, false}),
                         vellix::test::CaseName());

class ExploreFurtherPageTest : public ExploreViewTest, public ::testing::WithParamInterface<FirstAnswerCase> {};

// The next request starts at the number of games already held, 60, and its count of 7 stands for a
// page of eight. After eight more games the list has 68 and ends with g-67. Nine are all added
// too, but as they are not exactly eight the grid stops asking.
TEST_P(ExploreFurtherPageTest, OnlyAFullPageOfEightKeepsMoreAvailable) {
  ExploreView* page = showLoaded(60);
  ExploreListView* grid = page->grid();
  answerGames(GetParam().games, 60);
  scrollToEnd(grid);
  // Both conditions are needed: the request is already recorded while its answer is still on the
  // way.
  ASSERT_TRUE(waitUntil([&] { return asked().size() == 2 && !grid->loadingMore(); }));
  EXPECT_EQ(grid->itemCount(), 60 + GetParam().games);
  EXPECT_EQ(grid->items().back().id(), "g-" + std::to_string(59 + GetParam().games));
  EXPECT_EQ(grid->moreAvailable(), GetParam().more);
  ASSERT_EQ(asked().size(), 2u);
  EXPECT_EQ(asked()[1].start(), 60);
  EXPECT_EQ(asked()[1].count(), 7);
}

INSTANTIATE_TEST_SUITE_P(Answers, ExploreFurtherPageTest,
                         ::testing::Values(FirstAnswerCase{"Eight", 8, true}, FirstAnswerCase{"Seven", 7, false},
                                           FirstAnswerCase{"Nine", 9, false}),
                         vellix::test::CaseName());

TEST_F(ExploreViewTest, AFailedFurtherPageKeepsTheListAndAsksForTheSameOffsetAgain) {
  ExploreView* page = showLoaded(60);
  ExploreListView* grid = page->grid();
  fail("ExploreGames");
  scrollToEnd(grid);
  ASSERT_TRUE(waitUntil([&] { return !grid->loadingMore(); }));
  EXPECT_EQ(shownToast(), "Failed to load.");
  EXPECT_EQ(grid->itemCount(), 60);
  EXPECT_TRUE(grid->moreAvailable());
  answerGames(8, 60);
  // The failed load left the list at its end, where another jump to the end would move nothing.
  // Going to the top first makes the next jump a real scroll, which sends the request again.
  grid->jumpTo(0);
  scrollToEnd(grid);
  ASSERT_TRUE(waitUntil([&] { return grid->itemCount() == 68; }));
  ASSERT_EQ(asked().size(), 3u);
  EXPECT_EQ(asked()[1].start(), 60);
  EXPECT_EQ(asked()[2].start(), 60);
}

TEST_F(ExploreViewTest, AFailedFirstLoadShowsReloadWhichLoadsAgain) {
  fail("ExploreGames");
  auto* page = show(new ExploreView(app().mainPageStore()));
  ASSERT_TRUE(waitUntil([&] { return !page->loading(); }));
  EXPECT_FALSE(page->success());
  EXPECT_EQ(page->grid(), nullptr);
  auto* pill = page->findChild<QWidget*>("reloadPill");
  ASSERT_NE(pill, nullptr);
  answerGames(5);
  QTest::mouseClick(pill, Qt::LeftButton);
  // Waiting for loading() alone could end at once on the state the failed load left behind, so
  // success() is required as well.
  ASSERT_TRUE(waitUntil([&] { return page->success() && !page->loading(); }));
  ASSERT_NE(page->grid(), nullptr);
  EXPECT_EQ(page->grid()->itemCount(), 5);
}

// A wheel event of angle 0 cannot move the list, so any request that follows comes from the
// position alone. The failed page is needed to get there: a successful one would have lengthened
// the list and moved its end away from the current offset.
TEST_F(ExploreViewTest, AStillWheelAtTheEndLoadsMoreButInTheMiddleDoesNothing) {
  ExploreView* page = showLoaded(60);
  ExploreListView* grid = page->grid();
  grid->jumpTo(100);
  wheel(grid->viewport(), 0);
  EXPECT_EQ(grid->scrollOffset(), 100);
  EXPECT_FALSE(grid->loadingMore());
  EXPECT_EQ(asked().size(), 1u);
  // A failed page leaves the position at the end with more available and nothing loading.
  fail("ExploreGames");
  scrollToEnd(grid);
  ASSERT_TRUE(waitUntil([&] { return !grid->loadingMore(); }));
  ASSERT_EQ(grid->scrollOffset(), grid->maxScrollExtent());
  ASSERT_EQ(asked().size(), 2u);
  answerGames(8, 60);
  wheel(grid->viewport(), 0);
  ASSERT_TRUE(waitUntil([&] { return grid->itemCount() == 68; }));
  EXPECT_EQ(asked().size(), 3u);
}

// 59 games in four columns take 59 / 4 = 14 full rows plus one with the last three, so the rows
// run from 0 to 14. The second wheel event would lead from 120 to -120, and the offset stops at 0.
TEST_F(ExploreViewTest, TheWheelMovesTheListAndOnlyRowsInViewArePainted) {
  ExploreView* page = showLoaded(59);
  ExploreListView* grid = page->grid();
  ASSERT_TRUE(waitUntil([&] { return grid->paintedRows().first >= 0; }));
  EXPECT_EQ(grid->cardRowCount(), 15);
  EXPECT_EQ(grid->paintedRows().first, 0);
  EXPECT_LT(grid->paintedRows().second, 6);
  wheel(grid->viewport(), -120);
  EXPECT_EQ(grid->scrollOffset(), 120);
  wheel(grid->viewport(), 240);
  EXPECT_EQ(grid->scrollOffset(), 0);
  scrollToEnd(grid);
  // repaint() paints before it returns, so paintedRows() already describes the end of the list;
  // update() would only schedule the painting.
  grid->viewport()->repaint();
  EXPECT_EQ(grid->paintedRows().second, 14);
  EXPECT_FALSE(grid->loadingMore());  // 59 games: nothing more to ask for
  EXPECT_EQ(asked().size(), 1u);
}

TEST_F(ExploreViewTest, AnEmptyAnswerShowsOneEmptyRow) {
  ExploreView* page = showLoaded(0);
  EXPECT_EQ(page->grid()->cardRowCount(), 1);
}

TEST_F(ExploreViewTest, AnAnswerAfterThePageWentAwayChangesNothing) {
  ExploreGamesReply games;
  for (Game& game : makeGames(3)) *games.add_values() = std::move(game);
  // The final true makes the gateway hold the answer until release(), which lets the test delete
  // the page while its request is still open.
  gateway_->script("ExploreGames", vellix::devbackend::Script{std::nullopt, games.SerializeAsString(), {}, true});
  auto* page = show(new ExploreView(app().mainPageStore()));
  ASSERT_TRUE(waitUntil([&] { return gateway_->calls("ExploreGames").size() == 1; }));
  const vellix::test::LateAnswer late(app().mainPageStore());
  ASSERT_TRUE(late.marked());
  // Deleting the page also takes it out of the window's children, so TearDown does not delete it
  // again. `late` has to be made before this, while the request is still unanswered.
  delete page;
  EXPECT_EQ(gateway_->release("ExploreGames"), 1u);
  ASSERT_TRUE(late.handled("ExploreGames"));
  late.expectNothingCameOfIt();
}

// The first request is held back while a reload is answered with 40 games. Releasing the older
// answer afterwards must leave those 40 in place. The short pump gives it time to arrive, since an
// answer that is ignored leaves no change to wait for.
TEST_F(ExploreViewTest, OnlyTheLatestLoadIsApplied) {
  gateway_->script("ExploreGames", vellix::devbackend::Script{std::nullopt, std::nullopt, {}, true});
  auto* page = show(new ExploreView(app().mainPageStore()));
  ASSERT_TRUE(waitUntil([&] { return gateway_->calls("ExploreGames").size() == 1; }));
  answerGames(40);
  page->reload();
  ASSERT_TRUE(waitUntil([&] { return !page->loading(); }));
  EXPECT_EQ(page->grid()->itemCount(), 40);
  EXPECT_EQ(gateway_->release("ExploreGames"), 1u);
  vellix::test::pumpFor(std::chrono::milliseconds(100));
  EXPECT_EQ(page->grid()->itemCount(), 40);
}

TEST_F(ExploreViewTest, ClickingACardOpensTheGameDetail) {
  ExploreView* page = showLoaded(3);
  ExploreListView* grid = page->grid();
  ASSERT_TRUE(waitUntil([&] { return grid->cellRect(1).isValid(); }));
  // Cells count from 0, as the ids of makeGames() do, so cell 1 holds g-1.
  const QPoint inSecond = grid->cellRect(1).center();
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, inSecond);
  EXPECT_EQ(app().mainPageStore().page(), PageEnum::gameDetail);
  EXPECT_EQ(app().mainPageStore().pageData().gameId, "g-1");
  EXPECT_EQ(app().mainPageStore().pageData().gameStatus, "PUBLISHED");
  // The click is delivered before mouseClick() returns, so the page change can be checked
  // directly. The view count goes out as a request and has to be waited for.
  ASSERT_TRUE(waitUntil([&] { return !gateway_->calls("IncreaseGameViewCount").empty(); }));
}

// Four games fill the first row, and 4 / 4 + 1 = 2 rows are laid out. Cell 4 therefore has a valid
// rectangle in the empty row but no game behind it, and a click there has to leave the page as it
// was.
TEST_F(ExploreViewTest, TheEmptyCellAfterTheLastGameOpensNothing) {
  ExploreView* page = showLoaded(4);
  ExploreListView* grid = page->grid();
  ASSERT_TRUE(waitUntil([&] { return grid->cellRect(4).isValid(); }));
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, grid->cellRect(4).center());
  EXPECT_EQ(app().mainPageStore().page(), PageEnum::mySpace);
}

}  // namespace

// Leaving the play page and coming back shows the same pictures without asking the file server
// again: from the decoded images kept in memory, or, once those are dropped, from the files kept on
// disk.
struct RevisitCase {
  const char* name;
  bool dropDecodedImages;
};

class ExploreRevisitTest : public ExploreViewTest, public ::testing::WithParamInterface<RevisitCase> {
 protected:
  // The certificate file and the database have to be ready before the first visit loads a picture.
  // The decoded images are shared by the whole process, so they are cleared here to keep those of
  // an earlier test from making the first visit look cached.
  void SetUp() override {
    ExploreViewTest::SetUp();
    // The backend's own games, with their pictures on its file server, are for signed-in users.
    signInAnn();
    authority_.emplace("VELLIX_CA_FILE", caFile());
    ASSERT_TRUE(dorvel::paths::initialize());
    ASSERT_TRUE(vellix::test::await(dorvel::box::initSharedDatabase()).ok);
    dorvel::CachedImage::clearMemoryCache();
  }
  void TearDown() override {
    dorvel::CachedImage::clearMemoryCache();
    // Both boxes are closed before the base class takes down what SetUp built on.
    dorvel::box::BoxEngine::instance().box<dorvel::box::CachedImageBox>(dorvel::box::CachedImageBox::kBoxName)->close();
    dorvel::box::BoxEngine::instance().box<dorvel::box::UserPersistence>("user")->close();
    ExploreViewTest::TearDown();
  }

  // Every card painted so far shows its picture.
  static bool paintedCardsShowPictures(ExploreListView* grid) {
    // Both rows are inclusive, and a first row below 0 means nothing has been painted yet. With
    // rows 0 to 3, four columns and 14 games, the cells checked are 0 to min(16, 14) - 1 = 13,
    // which skips the empty cells of the last row. A game without a picture address counts as not
    // shown.
    const auto [firstRow, lastRow] = grid->paintedRows();
    if (firstRow < 0) return false;
    const int columns = grid->gridLayout().columns;
    for (int cell = firstRow * columns; cell < std::min((lastRow + 1) * columns, grid->itemCount()); ++cell) {
      const std::string url = exploreImageUrl(grid->items().at(static_cast<std::size_t>(cell)));
      if (url.empty() || grid->images()->state(url) != dorvel::CachedImageSet::State::loaded) return false;
    }
    return true;
  }
  // Opens the play page on the backend's own games and waits until its cards show their pictures.
  void visit() {
    auto* page = show(new ExploreView(app().mainPageStore()));
    ASSERT_TRUE(waitUntil([&] { return !page->loading(); }));
    ASSERT_NE(page->grid(), nullptr);
    // Each poll schedules another paint, so the range of painted rows is kept current while the
    // pictures come in.
    ASSERT_TRUE(waitUntil([&] {
      page->grid()->viewport()->update();
      return paintedCardsShowPictures(page->grid());
    }));
  }
  // Replacing the window destroys the old page together with its grid, so the second visit can
  // reuse nothing but the shared caches.
  void leave() {
    window_ = std::make_unique<QWidget>();
    vellix::test::pumpFor(std::chrono::milliseconds(20));
  }

  // Optional because its value is not known until SetUp has run the base class's part. As a member
  // it keeps the variable set through TearDown, until the fixture object itself is destroyed.
  std::optional<vellix::test::ScopedVariable> authority_;
};

TEST_P(ExploreRevisitTest, TheSecondVisitAsksForNoPicture) {
  // An ASSERT that fails inside visit() leaves visit() alone, so this wrapper is what ends the
  // test.
  ASSERT_NO_FATAL_FAILURE(visit());
  const std::size_t firstVisit = gateway_->picturesServed();
  EXPECT_GT(firstVisit, 0u);
  leave();
  if (GetParam().dropDecodedImages) dorvel::CachedImage::clearMemoryCache();
  ASSERT_NO_FATAL_FAILURE(visit());
  // The counter runs on over both visits, so an unchanged value means the second one fetched no
  // picture. The check above that it is over 0 keeps this from passing when no picture was ever
  // served.
  EXPECT_EQ(gateway_->picturesServed(), firstVisit);
}

INSTANTIATE_TEST_SUITE_P(Caches, ExploreRevisitTest,
                         ::testing::Values(RevisitCase{"FromMemory", false}, RevisitCase{"FromDisk", true}),
                         vellix::test::CaseName());
