// The space screens' rules that need no backend: header sizes, status looks, the developer link,
// checkout prices, the screenshot grid's rows, the ribbon and the progress text.
#include <gtest/gtest.h>

#include <QUrlQuery>

#include "dorvel/view/main_view/space_view/checkout_view.h"
#include "dorvel/view/main_view/space_view/screen_shots_view.h"
#include "dorvel/view/main_view/space_view/space_screen_shot_card.h"
#include "dorvel/view/main_view/space_view/space_state_card.h"
#include "dorvel/view/main_view/space_view/space_view.h"
#include "dorvel/widgets/screenshot_card.h"

namespace {

using namespace dorvel::main_view;
using dorvel::widgets::featureClipper;
using dorvel::widgets::progressText;

struct HeaderCase {
  int windowWidth;
  double headerWidth;
  double listInset;
};

// The sizes are computed as doubles, so the checks use EXPECT_DOUBLE_EQ, which allows for rounding
// in sums such as 65.31 + 480.
class HeaderWidthTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderWidthTest, GrowsWithTheWindowUpToItsCapAndMovesRightBeyondFullHd) {
  EXPECT_DOUBLE_EQ(spaceHeaderWidth(GetParam().windowWidth), GetParam().headerWidth);
  EXPECT_DOUBLE_EQ(spaceListInset(GetParam().windowWidth), GetParam().listInset);
}

// From 1160 to 1920 the window gains 760 px and so does the header, 820 to 1580, while the inset
// stays at 65.31. From 1920 to 2400 the header keeps its cap of 1580 and the inset takes the whole
// extra 480 px.
INSTANTIATE_TEST_SUITE_P(Widths, HeaderWidthTest,
                         ::testing::Values(HeaderCase{1160, 820, 65.31}, HeaderCase{1920, 1580, 65.31},
                                           HeaderCase{2400, 1580, 65.31 + 480}),
                         [](const auto& info) { return "Window" + std::to_string(info.param.windowWidth); });

struct StatusCase {
  const char* name;
  std::string word;
  SpaceStatus status;
  const char* badge;
  const char* timeLabel;
};

class StatusTest : public ::testing::TestWithParam<StatusCase> {};

// The presentation is looked up from the expected status, not from the parsed one, so a wrong word
// mapping and a wrong badge fail separately. EXPECT_STREQ compares characters, where EXPECT_EQ
// would compare addresses.
TEST_P(StatusTest, StatusWordGivesItsPresentation) {
  const StatusCase& c = GetParam();
  EXPECT_EQ(spaceStatusOf(c.word), c.status);
  EXPECT_STREQ(presentationOf(c.status).badge, c.badge);
  EXPECT_STREQ(presentationOf(c.status).timeLabel, c.timeLabel);
}

// Matching is exact and falls back to Rejected: both ARCHIVED and the lower-case draft end there.
// The badge can differ from the word, as DEPRECATED is shown as REMOVED.
INSTANTIATE_TEST_SUITE_P(
    Words, StatusTest,
    ::testing::Values(StatusCase{"Draft", "DRAFT", SpaceStatus::Draft, "DRAFT", "Last Edit time:"},
                      StatusCase{"Published", "PUBLISHED", SpaceStatus::Published, "PUBLISHED", "Publish time:"},
                      StatusCase{"Deprecated", "DEPRECATED", SpaceStatus::Deprecate, "REMOVED", "Removed time:"},
                      StatusCase{"Rejected", "REJECTED", SpaceStatus::Rejected, "REJECTED", "Rejected time:"},
                      StatusCase{"UnknownWord", "ARCHIVED", SpaceStatus::Rejected, "REJECTED", "Rejected time:"},
                      StatusCase{"LowerCase", "draft", SpaceStatus::Rejected, "REJECTED", "Rejected time:"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SpaceStatusText, NamesTheValue) { EXPECT_EQ(toString(SpaceStatus::Deprecate), "SpaceStatus.Deprecate"); }

TEST(DeveloperLink, CarriesTheKeysInOrderWithEveryValueEncoded) {
  const std::string link =
      developerLink("g-1", "u-ann", "tok+/=", "eu", "development", "main&token=stolen", 4242, "pipe name");
  EXPECT_EQ(link,
            "vellixstudio://game?id=g-1&uid=u-ann&token=tok%2B%2F%3D&sv_region=eu&sv_env=development"
            "&sceneId=main%26token%3Dstolen&pid=4242&ZYN_PIPE_NAME=pipe%20name");
  // The scene name cannot add a second token.
  const QUrlQuery query(QUrl(QString::fromStdString(link)).query());
  // Had the & in the scene name stayed raw, the query would hold two token entries here.
  // FullyDecoded is needed to turn %26 and %3D back into & and =.
  EXPECT_EQ(query.allQueryItemValues("token").size(), 1);
  EXPECT_EQ(query.queryItemValue("sceneId", QUrl::FullyDecoded), "main&token=stolen");
}

TEST(DeveloperLink, VersionWithoutScenesOpensAnEmptySceneName) {
  Game version;
  EXPECT_EQ(firstSceneName(version), "");
  version.add_scenes()->set_name("city");
  EXPECT_EQ(firstSceneName(version), "city");
}

// Zero gets a word and other prices one decimal even when whole, so 2 reads 2.0. The total adds
// the numbers, 0 + 1.5 + 2 = 3.5, and an empty list gives 0.
TEST(CheckoutPrices, FreeOneDecimalAndTheTotal) {
  EXPECT_EQ(priceText(0), "Free");
  EXPECT_EQ(priceText(1.5), "1.5");
  EXPECT_EQ(priceText(2), "2.0");
  std::vector<GameAssetItem> items(3);
  items[0].set_price(0);
  items[1].set_price(1.5);
  items[2].set_price(2);
  EXPECT_DOUBLE_EQ(totalPrice(items), 3.5);
  EXPECT_DOUBLE_EQ(totalPrice({}), 0.0);
}

struct RowsCase {
  int count;
  std::vector<std::vector<int>> rows;
  int height;
};

class ScreenShotRowsTest : public ::testing::TestWithParam<RowsCase> {};

TEST_P(ScreenShotRowsTest, RowsAndHeight) {
  EXPECT_EQ(screenShotRows(GetParam().count), GetParam().rows);
  EXPECT_EQ(screenShotGridHeight(GetParam().count), GetParam().height);
}

// The first row holds four entries and later rows up to five, so ten split into 4 + 5 + 1. Each
// row takes 73 px, and 3 * 73 = 219. Without entries there is still one empty row, hence {{}} and
// 73 rather than {} and 0.
INSTANTIATE_TEST_SUITE_P(Counts, ScreenShotRowsTest,
                         ::testing::Values(RowsCase{0, {{}}, 73}, RowsCase{4, {{0, 1, 2, 3}}, 73},
                                           RowsCase{5, {{0, 1, 2, 3}, {4}}, 146},
                                           RowsCase{10, {{0, 1, 2, 3}, {4, 5, 6, 7, 8}, {9}}, 219}),
                         [](const auto& info) { return "Entries" + std::to_string(info.param.count); });

// The outline is closed, so its fifth point repeats the first. It joins 59 to 95 on the top edge
// with 25 to 45 on the right edge, where x is the picture's width.
TEST(FeatureClipper, RibbonCornersOnA140WidePicture) {
  const QPolygonF band = featureClipper(140);
  ASSERT_EQ(band.size(), 5);
  EXPECT_EQ(band[0], QPointF(59, 0));
  EXPECT_EQ(band[1], QPointF(95, 0));
  EXPECT_EQ(band[2], QPointF(140, 25));
  EXPECT_EQ(band[3], QPointF(140, 45));
  EXPECT_EQ(band[4], band[0]);
}

// The input is a fraction from 0 to 1: 0.425 gives 42.5%.
TEST(UploadProgressText, OneDecimalAndPercent) {
  EXPECT_EQ(progressText(0), "0.0%");
  EXPECT_EQ(progressText(0.425), "42.5%");
  EXPECT_EQ(progressText(1), "100.0%");
}

// One added scene is enough to turn the same draft from empty to not empty, while a published
// version counts as content even without scenes.
TEST(EmptySpace, NoVersionsOrAFirstDraftWithoutScenes) {
  EXPECT_TRUE(isEmptySpace({}));
  auto draft = std::make_shared<Game>();
  draft->set_status("DRAFT");
  EXPECT_TRUE(isEmptySpace({draft}));
  draft->add_scenes()->set_name("main");
  EXPECT_FALSE(isEmptySpace({draft}));
  auto published = std::make_shared<Game>();
  published->set_status("PUBLISHED");
  EXPECT_FALSE(isEmptySpace({published}));
}

}  // namespace
