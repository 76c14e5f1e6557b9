// The rules of the space cards that need no backend: the grid's measures, the badge, the picture
// each grid picks and what it paints for an empty address.
#include <gtest/gtest.h>

#include "dorvel/styles/palette.h"
#include "dorvel/view/main_view/my_project_view/batch_manage_draft.h"
#include "dorvel/view/main_view/my_project_view/project_list_view.h"
#include "dorvel/view/main_view/my_project_view/project_status.h"
#include "tests/support/app_test.h"
#include "tests/support/test_support.h"

namespace {

using namespace dorvel::main_view;

// Expected measures for one window size and game count. Picture height, card height and grid size
// are not listed, as the test derives them from cardWidth and window.
struct GeometryCase {
  const char* name;
  QSize window;
  int games;
  double cardWidth;
  int columns;
  double margin;
  int rows;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures
// instead of the struct's bytes, so it has to stay in the namespace of its type. The other case
// types follow the same pattern.
void PrintTo(const GeometryCase& row, std::ostream* out) { *out << row.name; }

class GridGeometryTest : public ::testing::TestWithParam<GeometryCase> {};

// Worked for the smallest window: a card 190 wide has a picture 0.45 * 190 = 85.5 high and is
// itself 85.5 + 48 = 133.5 high, and the grid gets 1160 - 182 = 978 by 760 - 99 = 661 of the
// window.
TEST_P(GridGeometryTest, FollowsTheWindowSize) {
  const GeometryCase& c = GetParam();
  const ProjectGridGeometry g = projectGridGeometry(c.window, c.games);
  EXPECT_DOUBLE_EQ(g.cardWidth, c.cardWidth);
  EXPECT_DOUBLE_EQ(g.pictureHeight, 0.45 * c.cardWidth);
  EXPECT_DOUBLE_EQ(g.cardHeight, 0.45 * c.cardWidth + 48);
  EXPECT_EQ(g.columns, c.columns);
  EXPECT_DOUBLE_EQ(g.margin, c.margin);
  EXPECT_EQ(g.rows, c.rows);
  EXPECT_EQ(g.gridWidth, c.window.width() - 182);
  EXPECT_EQ(g.gridHeight, c.window.height() - 99);
}

// Rows count the creation tile as a cell: 3 games make 4 cells and one row of 4 columns, 4 games
// make 5 cells and two rows, 10 games make 11 cells and three rows. From 1160 to 1600 the listed
// card widths grow by a quarter of the extra window width, 240 more giving 60 more, and stop at
// 300; the window of 2400 gains columns instead.
INSTANTIATE_TEST_SUITE_P(Cases, GridGeometryTest,
                         ::testing::Values(GeometryCase{"smallest_window", {1160, 760}, 10, 190, 4, 79, 3},
                                           GeometryCase{"one_game_tile_and_card", {1160, 760}, 1, 190, 4, 79, 1},
                                           GeometryCase{"three_games_fill_a_row", {1160, 760}, 3, 190, 4, 79, 1},
                                           GeometryCase{"four_games_start_a_row", {1160, 760}, 4, 190, 4, 79, 2},
                                           GeometryCase{"wider_window", {1400, 900}, 7, 250, 4, 79, 2},
                                           GeometryCase{"capped_at_1600", {1600, 900}, 7, 300, 4, 79, 2},
                                           GeometryCase{"capped_beyond_1600", {2400, 1200}, 7, 300, 6, 159, 2}),
                         vellix::test::CaseName());

// The label is what the badge shows and need not resemble the status: DEPRECATED reads "Removed".
struct BadgeCase {
  const char* name;
  std::string status;
  ProjectStatus expected;
  QString label;
  int width;
};
void PrintTo(const BadgeCase& row, std::ostream* out) { *out << row.name; }

class BadgeTest : public ::testing::TestWithParam<BadgeCase> {};

// A text that is not exactly one of the known words, be it "Draft", "published" or empty, ends up
// as Rejected instead of raising an error. A new status from the backend would therefore show as
// Rejected until it is mapped, as REVIEWING does.
TEST_P(BadgeTest, MapsTheStatusTextExactly) {
  const ProjectStatus status = projectStatusOf(GetParam().status);
  EXPECT_EQ(status, GetParam().expected);
  EXPECT_EQ(projectBadgeOf(status).label, GetParam().label);
  EXPECT_EQ(projectBadgeOf(status).width, GetParam().width);
  // The badge has its full size right after construction, before any layout or show.
  ProjectStateView badge(status);
  EXPECT_EQ(badge.size(), QSize(GetParam().width, 21));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadgeTest,
    ::testing::Values(BadgeCase{"draft", "DRAFT", ProjectStatus::Draft, "Draft", 66},
                      BadgeCase{"published", "PUBLISHED", ProjectStatus::Published, "Published", 100},
                      BadgeCase{"deprecated", "DEPRECATED", ProjectStatus::Deprecated, "Removed", 93},
                      BadgeCase{"rejected", "REJECTED", ProjectStatus::Rejected, "Rejected", 91},
                      BadgeCase{"draft_in_other_case", "Draft", ProjectStatus::Rejected, "Rejected", 91},
                      BadgeCase{"published_in_lower_case", "published", ProjectStatus::Rejected, "Rejected", 91},
                      BadgeCase{"empty", "", ProjectStatus::Rejected, "Rejected", 91},
                      BadgeCase{"other_word", "REVIEWING", ProjectStatus::Rejected, "Rejected", 91}),
    vellix::test::CaseName());

// An expected value of "" means that the card has no address to load.
struct PictureCase {
  const char* name;
  std::string mainImage;
  std::vector<std::string> defaultFeatured;
  std::string expected;
};
void PrintTo(const PictureCase& row, std::ostream* out) { *out << row.name; }

class PictureTest : public ::testing::TestWithParam<PictureCase> {};

// The presence of an entry decides, not its content: with an empty first address and a second one
// behind it the result is the empty one, neither the second nor mainImage. mainImage counts when
// the list has no entries.
TEST_P(PictureTest, PrefersTheFirstDefaultFeaturedAddress) {
  Game game;
  game.set_mainimage(GetParam().mainImage);
  for (const std::string& url : GetParam().defaultFeatured) game.add_defaultfeatured()->set_url(url);
  // `featured` is the batch dialog's; it never decides a card of My Spaces.
  game.add_featured()->set_url("https://files.test/featured.png");
  EXPECT_EQ(projectCardPicture(game), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PictureTest,
    ::testing::Values(
        PictureCase{"main_image_only", "https://f.test/main.png", {}, "https://f.test/main.png"},
        PictureCase{"default_featured_wins",
                    "https://f.test/main.png",
                    {"https://f.test/first.png", "https://f.test/second.png"},
                    "https://f.test/first.png"},
        PictureCase{"empty_first_default_featured", "https://f.test/main.png", {"", "https://f.test/second.png"}, ""},
        PictureCase{"nothing", "", {}, ""}),
    vellix::test::CaseName());

// Mirrors the cases of the cards with `featured` in place of `defaultFeatured`, as the two grids
// read different fields of the same Game.
struct BatchPictureCase {
  const char* name;
  std::string mainImage;
  std::vector<std::string> featured;
  std::string expected;
};
void PrintTo(const BatchPictureCase& row, std::ostream* out) { *out << row.name; }

class BatchPictureTest : public ::testing::TestWithParam<BatchPictureCase> {};

TEST_P(BatchPictureTest, PrefersTheFirstFeaturedAddress) {
  Game game;
  game.set_mainimage(GetParam().mainImage);
  for (const std::string& url : GetParam().featured) game.add_featured()->set_url(url);
  // `defaultFeatured` is the cards' of My Spaces; it never decides a card of the dialog.
  game.add_defaultfeatured()->set_url("https://files.test/default-featured.png");
  // The list to be ignored holds an address in each case, so reading the wrong field would show up
  // even where the expected address is empty.
  EXPECT_EQ(batchCardPicture(game), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchPictureTest,
    ::testing::Values(BatchPictureCase{"main_image_only", "https://f.test/main.png", {}, "https://f.test/main.png"},
                      BatchPictureCase{"featured_wins",
                                       "https://f.test/main.png",
                                       {"https://f.test/first.png", "https://f.test/second.png"},
                                       "https://f.test/first.png"},
                      BatchPictureCase{
                          "empty_first_featured", "https://f.test/main.png", {"", "https://f.test/second.png"}, ""},
                      BatchPictureCase{"nothing", "", {}, ""}),
    vellix::test::CaseName());

// A card whose picture address is empty, in either grid: what is painted in its picture area.
enum class Grid { mySpaces, emptySpaces };
// Carries both lists, so that a case can also fill the field that its grid has to ignore.
struct EmptyPictureCase {
  const char* name;
  Grid grid;
  std::string mainImage;
  std::vector<std::string> defaultFeatured;
  std::vector<std::string> featured;
};
void PrintTo(const EmptyPictureCase& row, std::ostream* out) { *out << row.name; }

// Based on AppTestWithParam because the cards' grid is built on the application's stores and both
// grids are really painted.
class EmptyPictureTest : public vellix::test::AppTestWithParam<EmptyPictureCase> {};

// The application's files hold no default picture, so the placeholder colour shows; the
// `mainImage` passed over is never loaded.
TEST_P(EmptyPictureTest, PaintsThePlaceholderAndLoadsNothing) {
  const EmptyPictureCase& c = GetParam();
  Game game;
  game.set_id("g-1");
  game.set_name("Space");
  game.set_status("DRAFT");
  game.set_emptygame(true);
  game.set_mainimage(c.mainImage);
  for (const std::string& url : c.defaultFeatured) game.add_defaultfeatured()->set_url(url);
  for (const std::string& url : c.featured) game.add_featured()->set_url(url);
  QImage painted;
  QPoint pictureCentre;
  // Starts at a value no count can have, so the check for 0 passes just when a grid has reported
  // it.
  int loads = -1;
  if (c.grid == Grid::mySpaces) {
    // Checks the case itself first: with an address to load, the placeholder would not be what
    // this test is about.
    ASSERT_EQ(projectCardPicture(game), "");
    ProjectListView view(app().globalStore(), app().mainPageStore(), {game}, {});
    // The size the grid area has in a window of 1160 by 760, after taking off 182 and 99.
    view.resize(978, 661);
    view.show();
    painted = view.viewport()->grab().toImage();
    const ProjectGridGeometry& g = view.geometry();
    // Cell 0 is the tile, so the one space is in cell 1. The offset is half the card's width and
    // half the picture's height, cut to whole pixels: a picture 85.5 high gives 42.75 and so 42.
    pictureCentre =
        view.cellRect(1).topLeft() + QPoint(static_cast<int>(g.cardWidth / 2), static_cast<int>(g.pictureHeight / 2));
    loads = view.images()->loadsStarted();
  } else {
    ASSERT_EQ(batchCardPicture(game), "");
    const std::vector<Game> spaces = {game};
    std::vector<bool> selected = {false};
    EmptySpacesGrid view(spaces, selected);
    view.show();
    painted = view.viewport()->grab().toImage();
    // This grid has no tile, so the space is in cell 0. Going 20 pixels up from the centre aims at
    // the picture rather than at what lies below it.
    pictureCentre = view.cellRect(0).center() - QPoint(0, 20);
    loads = view.images()->loadsStarted();
  }
  EXPECT_EQ(painted.pixel(pictureCentre), dorvel::palette::kCardPicturePlaceholder);
  // Falling back to mainImage or to a later list entry would start a load and be seen here.
  EXPECT_EQ(loads, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, EmptyPictureTest,
                         ::testing::Values(EmptyPictureCase{"card_empty_first_default_featured",
                                                            Grid::mySpaces,
                                                            "https://f.test/main.png",
                                                            {"", "https://f.test/second.png"},
                                                            {"https://f.test/featured.png"}},
                                           EmptyPictureCase{"card_without_addresses", Grid::mySpaces, "", {}, {}},
                                           EmptyPictureCase{"dialog_empty_first_featured",
                                                            Grid::emptySpaces,
                                                            "https://f.test/main.png",
                                                            {"https://f.test/default-featured.png"},
                                                            {"", "https://f.test/second.png"}},
                                           EmptyPictureCase{"dialog_without_addresses", Grid::emptySpaces, "", {}, {}}),
                         vellix::test::CaseName());

struct SelectAllCase {
  const char* name;
  std::vector<bool> flags;
  SelectAllState expected;
};
void PrintTo(const SelectAllCase& row, std::ostream* out) { *out << row.name; }

class SelectAllTest : public ::testing::TestWithParam<SelectAllCase> {};

TEST_P(SelectAllTest, ReflectsTheFlags) { EXPECT_EQ(selectAllStateOf(GetParam().flags), GetParam().expected); }

// No entries count as all selected, since no flag is unset. One set flag out of three is enough
// for the middle state.
INSTANTIATE_TEST_SUITE_P(Cases, SelectAllTest,
                         ::testing::Values(SelectAllCase{"no_entries", {}, SelectAllState::all},
                                           SelectAllCase{"none_set", {false, false}, SelectAllState::none},
                                           SelectAllCase{"some_set", {true, false, false}, SelectAllState::some},
                                           SelectAllCase{"all_set", {true, true}, SelectAllState::all}),
                         vellix::test::CaseName());

}  // namespace
