/*
 * Drives the game detail page against a scripted gateway and checks what it shows, which calls it
 * makes and where it leads. The first tests cover plain functions: image and thumbnail sizes, the
 * window of the thumbnail strip, the carousel's images and the web link. The rest share a fixture
 * that signs a user in and scripts the token, game and profile answers. A test replaces an answer
 * before it opens or reloads the page, waits for loading to end, then reads child widgets by
 * object name, the gateway's recorded calls, the toast and the page store.
 */
#include "dorvel/view/main_view/game_detail_view/game_detail_view.h"
#include "dorvel/global/store/global_store.h"
#include "dorvel/murmel_message/date_format.h"
#include "dorvel/utils/analytics.h"
#include "dorvel/utils/paths.h"
#include "dorvel/view/main_view/game_detail_view/detail_layout.h"
#include "dorvel/view/main_view/view/main_view.h"
#include "dorvel/widgets/buttons.h"
#include "dorvel/widgets/elided_label.h"
#include "dorvel/widgets/grid_geometry.h"
#include "dorvel/widgets/number_text.h"
#include "tests/view/main_view/discovery_fixture.h"
#include "tests/view/main_view/late_answer.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QTest>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>

#include <gtest/gtest.h>

namespace {

using namespace dorvel::main_view;
using namespace dorvel::widgets;
using vellix::test::waitUntil;

struct SizeCase {
  const char* name;
  QSizeF window;
  double imageWidth;
  double thumbnailWidth;
  double lastOffset;  // the strip's offset when one of the last two images is selected
};

class DetailSizesTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(DetailSizesTest, ImageAndThumbnailWidthsAndTheStripOffsetFollowTheWindow) {
  const SizeCase& c = GetParam();
  const double w = detailImageWidth(c.window);
  const double t = detailThumbnailWidth(c.window);
  EXPECT_NEAR(w, c.imageWidth, 0.01);
  EXPECT_NEAR(t, c.thumbnailWidth, 0.01);
  // Index 8 is the last of nine images, so the strip is at its end. Five thumbnails of 200 already
  // fill an image width of 1000, so any gaps between them have to be taken up by the offset.
  EXPECT_NEAR(thumbnailWindow(9, 8, w, t).offset, c.lastOffset, 0.1);
}

// The third window is as wide as the second and as short as the first, and expects the first one's
// sizes: a height of 760 holds the image to 520 at both widths.
INSTANTIATE_TEST_SUITE_P(Windows, DetailSizesTest,
                         ::testing::Values(SizeCase{"Minimum1160By760", {1160, 760}, 520, 102.22, -31.8},
                                           SizeCase{"Full1920By1080", {1920, 1080}, 1000, 200, -83.1},
                                           SizeCase{"WideButShort", {1920, 760}, 520, 102.22, -31.8}),
                         vellix::test::CaseName());

// The strip's position has two parts: `first` is the index of the leading thumbnail, and `shifted`
// says whether the strip also moves by part of a thumbnail.
struct WindowCase {
  const char* name;
  int count;
  int selected;
  int first;
  bool shifted;
};

class ThumbnailWindowTest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(ThumbnailWindowTest, TheSelectedThumbnailStaysThirdUntilTheLastOnesEndTheStrip) {
  const WindowCase& c = GetParam();
  // These are the sizes of the minimum window, so a shifted strip has the same -31.8 as in the
  // size test.
  const ThumbnailWindow shown = thumbnailWindow(c.count, c.selected, 520, 102.22222222222223);
  EXPECT_EQ(shown.first, c.first);
  if (c.shifted) {
    EXPECT_NEAR(shown.offset, -31.8, 0.1);
  } else {
    EXPECT_EQ(shown.offset, 0);
  }
}

// With five thumbnails in view, `first` is the selection less 2, held between 0 and count - 5. For
// nine images, selection 5 gives 3 and 6 gives 4; 7 would give 5 but is held at 4, and there the
// shift begins. Four images all fit, so even the last one leaves the strip at 0.
INSTANTIATE_TEST_SUITE_P(
    Strips, ThumbnailWindowTest,
    ::testing::Values(WindowCase{"NineFirst", 9, 0, 0, false}, WindowCase{"NineSecond", 9, 1, 0, false},
                      WindowCase{"NineThird", 9, 2, 0, false}, WindowCase{"NineSixth", 9, 5, 3, false},
                      WindowCase{"NineSeventh", 9, 6, 4, false}, WindowCase{"NineEighth", 9, 7, 4, true},
                      WindowCase{"NineLast", 9, 8, 4, true}, WindowCase{"FourFirst", 4, 0, 0, false},
                      WindowCase{"FourLast", 4, 3, 0, false}),
    vellix::test::CaseName());

TEST(CarouselUrlsTest, FeaturedImagesElseTheMainImageElseNone) {
  Game game;
  EXPECT_TRUE(carouselUrls(game).empty());
  game.set_mainimage("https://files.test/main.png");
  EXPECT_EQ(carouselUrls(game), std::vector<std::string>{"https://files.test/main.png"});
  // The main image is still set here, but it is left out of the result as soon as there are
  // featured images.
  game.add_defaultfeatured()->set_url("https://files.test/a.png");
  game.add_defaultfeatured()->set_url("https://files.test/b.png");
  EXPECT_EQ(carouselUrls(game), (std::vector<std::string>{"https://files.test/a.png", "https://files.test/b.png"}));
}

TEST(GameWebLinkTest, TheLinkIsOnTheEnvironmentsSiteWithTheIdEncoded) {
  EXPECT_EQ(gameWebLink("production", "g-race"), "https://www.vellix.com/app/spaces/g-race");
  EXPECT_EQ(gameWebLink("staging", "g-race"), "https://www-stg.vellix.com/app/spaces/g-race");
  // The id has to stay one path segment. Unencoded, the slash would split it, the question mark
  // would start a query and the hash a fragment; dots are allowed as they are.
  EXPECT_EQ(gameWebLink("production", "../x?y#z"), "https://www.vellix.com/app/spaces/..%2Fx%3Fy%23z");
}

// Opens the page with answers ready for a published game owned by Bob. Answers are scripted per
// method, so a test that needs another record sets it before the page asks.
class GameDetailViewTest : public vellix::test::DiscoveryFixture {
 protected:
  static void SetUpTestSuite() { openCompanionPipes(); }

  void SetUp() override {
    DiscoveryFixture::SetUp();
    signInAsAnn();
    RequestTokenReply token;
    token.set_token("launcher-token");
    answer("RequestToken", token);
    answerGame(race());
    User bob;
    // The id equals the owner id in race(), so this reply is the profile of the game's creator.
    bob.set_id("u-bob");
    bob.set_nickname("Bob");
    bob.set_type("USER");
    GetProfileReply profile;
    profile.set_success(true);
    *profile.mutable_user() = bob;
    answer("GetProfile", profile);
  }

  // The base record that tests copy and alter. Its status cannot decide which lookup is made,
  // since that happens before the record arrives; the status given to openDetail() does.
  static Game race() {
    Game game;
    game.set_id("g-race");
    game.set_name("Neon Race");
    game.set_status("PUBLISHED");
    game.set_ownerid("u-bob");
    game.set_ownertype("USER");
    game.set_viewcount(870);
    game.set_playercount(12);
    game.set_description("Race through the neon city.");
    game.mutable_updatedtime()->set_seconds(1785000000);
    return game;
  }

  // Answers the lookups of a published space and of a draft by its share id with `game`.
  void answerGame(const Game& game) {
    SearchGameByIdReply published;
    published.set_success(true);
    *published.mutable_game() = game;
    answer("SearchGameById", published);
    GetGameByUuidReply draft;
    draft.set_success(true);
    *draft.mutable_value() = game;
    answer("GetGameByUuid", draft);
  }

  // Puts the id and status into the store before the view is built, then returns once loading
  // ends. ASSERT cannot be used in a function that returns a value, so a timeout is only recorded
  // and the page still comes back; tests that need the record assert success() themselves.
  GameDetailView* openDetail(const std::string& id, const std::string& status) {
    app().mainPageStore().switchToPage(PageData{PageEnum::gameDetail, Murmel::UserStateTypeOnline, id, status, User{}});
    auto* page = show(new GameDetailView(app().pageStores()));
    EXPECT_TRUE(waitUntil([&] { return !page->loading(); }));
    return page;
  }

  // A launcher that stays up for a while, so the store sees it running.
  static void installLauncher() {
    const std::filesystem::path launcher = dorvel::paths::launcherDirectory() / "VellixLauncher";
    std::filesystem::create_directories(launcher.parent_path());
    // With exec the shell turns into sleep, so the process that was started is itself the one that
    // lives for three seconds.
    vellix::test::writeFile(launcher, "#!/bin/sh\nexec sleep 3\n");
  }

  static void click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }
};

TEST_F(GameDetailViewTest, APublishedGameShowsItsCreatorCountsPlayAndShare) {
  GameDetailView* page = openDetail("g-race", "PUBLISHED");
  ASSERT_TRUE(page->success());
  GameDetailMainView* content = page->content();
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(content->findChild<QLabel*>("creatorNickname")->text(), "Bob");
  EXPECT_FALSE(content->isDraft());
  EXPECT_EQ(content->findChild<QWidget*>("draftBox"), nullptr);
  EXPECT_EQ(content->findChild<dorvel::widgets::ElidedLabel*>("gameName")->text(), "Neon Race");
  // The title is as wide as the image in the minimum window, 520.
  EXPECT_EQ(content->findChild<dorvel::widgets::ElidedLabel*>("gameName")->width(), 520);
  EXPECT_EQ(content->findChild<QLabel*>("visitCount")->text(), "870");
  EXPECT_EQ(content->findChild<QLabel*>("onlineCount")->text(), "12");
  EXPECT_NE(content->findChild<QWidget*>("shareIcon"), nullptr);
  EXPECT_EQ(content->findChild<QWidget*>("playButton")->width(), 185);
  // Only the first two digits of the year are checked here; UpdatedTimeTest compares whole dates.
  EXPECT_TRUE(content->findChild<QLabel*>("lastUpdated")->text().startsWith("Last Updated: 20"));
  // Opening the page takes exactly one lookup, so a record fetched twice fails here.
  ASSERT_EQ(gateway_->calls("SearchGameById").size(), 1u);
}

struct CountCase {
  const char* name;
  double visits;
  double online;
};

// The fixture is already a gtest Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class CountsFitTest : public GameDetailViewTest, public ::testing::WithParamInterface<CountCase> {};

// Every text the count formatting gives is shown whole, in the counts box.
TEST_P(CountsFitTest, BothCountsShowTheirWholeText) {
  Game game = race();
  game.set_viewcount(GetParam().visits);
  game.set_playercount(GetParam().online);
  answerGame(game);
  GameDetailView* page = openDetail("g-race", "PUBLISHED");
  ASSERT_TRUE(page->success());
  // Runs the event loop briefly so that pending layout work is done before positions and widths
  // are read.
  vellix::test::pumpFor(std::chrono::milliseconds(20));
  QWidget* box = page->content()->findChild<QWidget*>("countsBox");
  ASSERT_NE(box, nullptr);
  for (const char* name : {"visitCount", "onlineCount"}) {
    auto* count = box->findChild<QLabel*>(name);
    ASSERT_NE(count, nullptr) << name;
    const double textWidth = QFontMetricsF(count->font()).horizontalAdvance(count->text());
    // Widget widths are whole pixels, so the text's width is rounded up: a text 30.2 wide needs a
    // label of at least 31.
    EXPECT_GE(count->width(), std::ceil(textWidth)) << name << " " << count->text().toStdString();
    EXPECT_GE(count->x(), 0) << name;
    // QRect::right() is x + width - 1, so 1 is added to get the real edge: x 10 and width 20 give
    // 29, and 30 is compared with the box.
    EXPECT_LE(count->geometry().right() + 1, box->width()) << name;
  }
  // The loop measures whatever text a label holds, so a shortened one would pass it. This
  // comparison makes sure the visits label holds the full formatted number.
  auto* visits = box->findChild<QLabel*>("visitCount");
  EXPECT_EQ(visits->text(), getNumberText(GetParam().visits));
}

// 9999 is the largest number with four digits. 9999998 is 9999.998 thousands, which gains a digit
// when rounded to two decimals, since it becomes 10000.
INSTANTIATE_TEST_SUITE_P(Counts, CountsFitTest,
                         ::testing::Values(CountCase{"FourDigits", 5400, 12}, CountCase{"Largest", 9999, 9999},
                                           CountCase{"Decimals", 1234.567, 1234.567},
                                           CountCase{"TenThousandThousands", 9999998, 9999998},
                                           CountCase{"Capped", 1e9, 1e9}, CountCase{"Zero", 0, 0}),
                         vellix::test::CaseName());

struct UpdatedCase {
  const char* name;
  std::int64_t seconds;
  QDateTime shown;
};

class UpdatedTimeTest : public GameDetailViewTest, public ::testing::WithParamInterface<UpdatedCase> {};

// The time comes from the gateway; one past what a date can hold shows the nearest date it can.
TEST_P(UpdatedTimeTest, TheLastUpdateShowsADateWithinRange) {
  Game game = race();
  game.mutable_updatedtime()->set_seconds(GetParam().seconds);
  answerGame(game);
  GameDetailView* page = openDetail("g-race", "PUBLISHED");
  ASSERT_TRUE(page->success());
  // Both sides go through the same date formatting, so this checks the range the time is held to,
  // not the format.
  EXPECT_EQ(page->content()->findChild<QLabel*>("lastUpdated")->text().toStdString(),
            "Last Updated: " + dorvel::dateTimeToUtcYYYYMMDD(GetParam().shown));
}

// The largest and smallest values would overflow 64 bits if turned into milliseconds. 1 << 50
// seconds, about 1.1e15, still fits as milliseconds but lies far past the year 9999, so it tests
// the limit on the year apart from overflow.
INSTANTIATE_TEST_SUITE_P(Times, UpdatedTimeTest,
                         ::testing::Values(UpdatedCase{"Ordinary", 1785000000,
                                                       QDateTime::fromSecsSinceEpoch(1785000000, Qt::UTC)},
                                           UpdatedCase{"Largest", std::numeric_limits<std::int64_t>::max(),
                                                       QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC)},
                                           UpdatedCase{"PastTheLastYear", std::int64_t{1} << 50,
                                                       QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC)},
                                           UpdatedCase{"Smallest", std::numeric_limits<std::int64_t>::min(),
                                                       QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC)}),
                         [](const auto& info) { return std::string(info.param.name); });

// Names and descriptions come from the gateway; markup in them is shown as typed, never rendered.
TEST_F(GameDetailViewTest, MarkupInTheCreatorsNameAndTheDescriptionIsShownAsTyped) {
  // Replaces the profile from SetUp() before the page opens, with the same id so that it still
  // belongs to the game's owner.
  User bob;
  bob.set_id("u-bob");
  bob.set_nickname("<b>Bob</b>");
  bob.set_type("USER");
  GetProfileReply profile;
  profile.set_success(true);
  *profile.mutable_user() = bob;
  answer("GetProfile", profile);
  Game game = race();
  game.set_name("<b>Race</b>");
  game.set_description("<b>fast</b>");
  answerGame(game);
  GameDetailView* page = openDetail("g-race", "PUBLISHED");
  ASSERT_TRUE(page->success());
  ASSERT_TRUE(
      waitUntil([&] { return page->content()->findChild<QLabel*>("creatorNickname")->text() == "<b>Bob</b>"; }));
  // The search covers the whole page, so the game's name and description are checked along with
  // the nickname.
  EXPECT_EQ(vellix::test::labelsRenderingMarkup(page, "<b>"), std::vector<std::string>{});
}

TEST_F(GameDetailViewTest, ADraftShowsTheBadgeANarrowerTitleAWidePlayAndNoShare) {
  Game draft = race();
  draft.set_status("DRAFT");
  answerGame(draft);
  // A draft is looked up by its share id, which differs from the id g-race in the record that
  // comes back.
  GameDetailView* page = openDetail("d0c5a1e2-forest", "DRAFT");
  ASSERT_TRUE(page->success());
  GameDetailMainView* content = page->content();
  ASSERT_NE(content, nullptr);
  EXPECT_TRUE(content->isDraft());
  EXPECT_NE(content->findChild<QWidget*>("draftBox"), nullptr);
  // The badge takes 94 of the title's 520, which leaves 426.
  EXPECT_EQ(content->findChild<dorvel::widgets::ElidedLabel*>("gameName")->width(), 520 - 94);
  EXPECT_EQ(content->findChild<QWidget*>("countsBox"), nullptr);
  EXPECT_EQ(content->findChild<QWidget*>("shareIcon"), nullptr);
  EXPECT_EQ(content->findChild<QWidget*>("playButton")->width(), 260);
}

TEST_F(GameDetailViewTest, TheArrowsAndThumbnailsMoveTheSelection) {
  Game game;
  game.set_id("g-many");
  game.set_status("PUBLISHED");
  game.set_ownerid("u-ann");
  // The strip is checked by image index, not by loaded pictures, so these loopback URLs need no
  // server behind them.
  for (int i = 0; i < 9; ++i) game.add_defaultfeatured()->set_url("https://127.0.0.1:1/" + std::to_string(i) + ".png");
  answerGame(game);
  GameDetailView* page = openDetail("g-many", "PUBLISHED");
  GameDetailMainView* content = page->content();
  ASSERT_NE(content, nullptr);
  // Collects the image indexes of the thumbnails in view. isVisibleTo() asks about visibility
  // within the content, whatever the state of the window, and the sort is needed because the order
  // of child widgets need not be the order of the images.
  auto shownThumbnails = [&] {
    std::vector<int> indexes;
    for (QWidget* thumbnail : content->findChildren<QWidget*>("thumbnail")) {
      if (thumbnail->isVisibleTo(content)) indexes.push_back(thumbnail->property("imageIndex").toInt());
    }
    std::sort(indexes.begin(), indexes.end());
    return indexes;
  };
  EXPECT_EQ(shownThumbnails(), (std::vector<int>{0, 1, 2, 3, 4}));
  content->nextGame(content->selectedIndex());
  EXPECT_EQ(content->selectedIndex(), 1);
  content->selectGame(5);
  // Selection 5 puts the strip's start at 5 - 2 = 3, so the selected thumbnail is third.
  EXPECT_EQ(shownThumbnails(), (std::vector<int>{3, 4, 5, 6, 7}));
  content->selectGame(8);
  // 8 - 2 = 6 would leave only three images to show, so the strip stops at 9 - 5 = 4.
  EXPECT_EQ(shownThumbnails(), (std::vector<int>{4, 5, 6, 7, 8}));
  content->preGame(content->selectedIndex());
  EXPECT_EQ(content->selectedIndex(), 7);
}

TEST_F(GameDetailViewTest, ABlankDescriptionReadsAsNone) {
  GameDetailView* page = openDetail("g-race", "PUBLISHED");
  auto* description = page->content()->findChild<QLabel*>("description");
  ASSERT_NE(description, nullptr);
  // The first record has a description, so the fallback text read later can only come from the
  // reloaded one.
  EXPECT_FALSE(description->property("plainText").toString().isEmpty());
  Game blank = race();
  blank.set_description("   \n ");
  answerGame(blank);
  page->reload();
  // This wait relies on reload() marking the page as loading before it returns; otherwise it could
  // end at once on the old content.
  ASSERT_TRUE(waitUntil([&] { return !page->loading() && page->content() != nullptr; }));
  EXPECT_EQ(page->content()->findChild<QLabel*>("description")->property("plainText").toString(),
            "The creator has not added any descriptions.");
}

TEST_F(GameDetailViewTest, TwoQuickPlaysStartOneLauncherAndALaterOneFindsItRunning) {
  installLauncher();
  GameDetailView* page = openDetail("g-race", "PUBLISHED");
  InnerProfileView* panel = page->content()->profilePanel();
  panel->play();
  // The second call comes while the first is still launching and has to be dropped, which the
  // single token request below shows.
  panel->play();
  ASSERT_TRUE(waitUntil([&] { return !panel->launching(); }));
  EXPECT_EQ(gateway_->calls("RequestToken").size(), 1u);
  EXPECT_TRUE(app().mainPageStore().launcherRunning());
  // This has to run while the script is still in its three seconds of sleep. It ends in a toast,
  // without a launch or another token request.
  panel->play();
  EXPECT_EQ(shownToast(), "Launcher is running.");
  EXPECT_FALSE(panel->launching());
  EXPECT_EQ(gateway_->calls("RequestToken").size(), 1u);
}

TEST_F(GameDetailViewTest, ALauncherThatDoesNotStartShowsItsToast) {
  // An earlier test may have installed the launcher. remove() returns false for a file that does
  // not exist, so this works either way.
  std::filesystem::remove(dorvel::paths::launcherDirectory() / "VellixLauncher");
  GameDetailView* page = openDetail("g-race", "PUBLISHED");
  InnerProfileView* panel = page->content()->profilePanel();
  panel->play();
  ASSERT_TRUE(waitUntil([&] { return !panel->launching(); }));
  EXPECT_EQ(shownToast(), "Launcher did not start correctly, please try again.");
  EXPECT_FALSE(app().mainPageStore().launcherRunning());
}

TEST_F(GameDetailViewTest, ShareCopiesTheWebLink) {
  GameDetailView* page = openDetail("g-race", "PUBLISHED");
  click(page->content()->findChild<QWidget*>("shareIcon"));
  // The clipboard gets the production link, in the form gameWebLink() gives for this id.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "https://www.vellix.com/app/spaces/g-race");
  EXPECT_EQ(shownToast(), "Link copied to clipboard.");
}

TEST_F(GameDetailViewTest, TheCreatorsAvatarOpensTheirProfile) {
  GameDetailView* page = openDetail("g-race", "PUBLISHED");
  click(page->content()->findChild<QWidget*>("creatorAvatar"));
  EXPECT_EQ(app().mainPageStore().page(), PageEnum::otherProfile);
  // The profile page is given its user through the page data, here the game's owner and not the
  // signed-in user.
  EXPECT_EQ(app().mainPageStore().pageData().user->id(), "u-bob");
}

TEST_F(GameDetailViewTest, AFailedFetchShowsBackAndReloadWhichFetchesTheSameRecordAgain) {
  // Both lookups by id are made to fail, so neither of them can supply the record.
  fail("SearchGameById");
  fail("GetGameById");
  app().mainPageStore().switchToPage(
      PageData{PageEnum::gameDetail, Murmel::UserStateTypeOnline, "g-race", "PUBLISHED", {}});
  auto* page = show(new GameDetailView(app().pageStores()));
  ASSERT_TRUE(waitUntil([&] { return !page->loading(); }));
  EXPECT_FALSE(page->success());
  // The failure shows on the page itself, through the reload pill, and not as a toast.
  EXPECT_EQ(shownToast(), "");
  // The good answer has to be in place before the click, because the reload asks the gateway again
  // at once.
  answerGame(race());
  click(page->findChild<QWidget*>("reloadPill"));
  ASSERT_TRUE(waitUntil([&] { return page->success() && !page->loading(); }));
  // The last recorded call is the reload's, and it must carry the same id as the failed one.
  EXPECT_EQ(gateway_->calls("SearchGameById").back().requestAs<SearchGameByIdArgs>().gameid(), "g-race");
  click(page->content()->findChild<QWidget*>("backWidget"));
  EXPECT_EQ(app().mainPageStore().page(), PageEnum::mySpace);
}

TEST_F(GameDetailViewTest, ADeepLinkToADraftAsksForTheDraftAndBackReturnsToThePageBefore) {
  app().mainPageStore().switchTo(PageEnum::play);
  // The main view builds the page the store names, so the share page can open and lead on to the
  // detail page by itself.
  MainView view(app().pageStores(),
                {{PageEnum::gameDetail, [this] { return new GameDetailView(app().pageStores()); }},
                 {PageEnum::shareGame, [this] { return new ShareGameView(app().mainPageStore()); }}});
  app().mainPageStore().switchToPage(
      PageData{PageEnum::shareGame, Murmel::UserStateTypeOnline, "d0c5a1e2-forest", "DRAFT", User{}});
  ASSERT_TRUE(waitUntil([&] { return app().mainPageStore().page() == PageEnum::gameDetail; }));
  // The step from the share page to the detail keeps the page data of the link, so the id and the
  // DRAFT status are still there for the detail to read.
  EXPECT_EQ(app().mainPageStore().pageData().page, PageEnum::shareGame);
  // Only the play page is in the history. If the share page were added too, going back would land
  // on it instead of on play.
  EXPECT_EQ(app().mainPageStore().pageStack().length(), 1u);
  ASSERT_TRUE(waitUntil([&] { return !gateway_->calls("GetGameByUuid").empty(); }));
  EXPECT_EQ(gateway_->calls("GetGameByUuid")[0].requestAs<GetGameByUuidArgs>().uuid(), "d0c5a1e2-forest");
  EXPECT_TRUE(gateway_->calls("SearchGameById").empty());
  app().mainPageStore().back();
  EXPECT_EQ(app().mainPageStore().page(), PageEnum::play);
}

TEST_F(GameDetailViewTest, LeavingBeforeTheAnswerTouchesNothing) {
  SearchGameByIdReply held;
  held.set_success(true);
  *held.mutable_game() = race();
  // The last value holds the answer at the gateway until release() lets it go, so the page can be
  // deleted in between.
  gateway_->script("SearchGameById", vellix::devbackend::Script{std::nullopt, held.SerializeAsString(), {}, true});
  app().mainPageStore().switchToPage(
      PageData{PageEnum::gameDetail, Murmel::UserStateTypeOnline, "g-race", "PUBLISHED", {}});
  auto* page = show(new GameDetailView(app().pageStores()));
  // The call must have reached the gateway before the page goes away, or there would be no held
  // answer to release.
  ASSERT_TRUE(waitUntil([&] { return gateway_->calls("SearchGameById").size() == 1; }));
  // Taken before the delete and the release, so that whatever either of them causes counts as
  // coming after the mark.
  const vellix::test::LateAnswer late(app().mainPageStore());
  ASSERT_TRUE(late.marked());
  delete page;
  EXPECT_EQ(gateway_->release("SearchGameById"), 1u);
  // The lookup goes on to ask for the owner's profile even though its page is gone, so the test
  // has to wait for that second call too.
  ASSERT_TRUE(waitUntil([&] { return !gateway_->calls("GetProfile").empty(); }));
  // The owner's profile is the detail's last call.
  ASSERT_TRUE(late.handled("GetProfile"));
  late.expectNothingCameOfIt();
}

}  // namespace
