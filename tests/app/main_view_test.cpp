#include "dorvel/view/main_view/view/main_view.h"

#include "dorvel/global/store/global_store.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTest>

namespace {

using dorvel::main_view::mainPageStore;
using dorvel::main_view::MainView;
using dorvel::main_view::PageData;
using dorvel::main_view::PageEnum;

class MainViewTest : public ::testing::Test {
 protected:
  void TearDown() override { mainPageStore().switchTo(PageEnum::mySpace); }
};

TEST_F(MainViewTest, SizesTheWindowTo1160By760CentredAndKeepsItThere) {
  QWidget window;
  auto* view = new MainView({}, &window);
  window.resize(600, 500);
  window.show();
  view->show();
  ASSERT_TRUE(vellix::test::waitUntil([&] { return window.size() == QSize(1160, 760); }));
  EXPECT_EQ(window.minimumSize(), QSize(1160, 760));
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_LE(std::abs(window.frameGeometry().center().x() - screen.center().x()), 2);  // QRect centres round down
}

TEST_F(MainViewTest, EveryWriteOfThePageMakesAFreshPage) {
  int made = 0;
  MainView view({{PageEnum::mySpace, [&] {
                    ++made;
                    return new QWidget;
                  }},
                 {PageEnum::gameDetail, [&] {
                    ++made;
                    return new QWidget;
                  }}});
  EXPECT_EQ(made, 1);
  QPointer<QWidget> first = view.pageHost()->content();
  mainPageStore().switchTo(PageEnum::mySpace);
  ASSERT_TRUE(vellix::test::waitUntil([&] { return made == 2; }));
  mainPageStore().switchToPage(PageData{PageEnum::gameDetail, Murmel::UserStateTypeOnline, "g-1", "PUBLISHED", {}});
  ASSERT_TRUE(vellix::test::waitUntil([&] { return made == 3; }));
  mainPageStore().switchToPage(PageData{PageEnum::gameDetail, Murmel::UserStateTypeOnline, "g-2", "PUBLISHED", {}});
  ASSERT_TRUE(vellix::test::waitUntil([&] { return made == 4; }));
  EXPECT_TRUE(vellix::test::waitUntil([&] { return first.isNull(); }));
}

TEST_F(MainViewTest, APageWithoutAViewShowsTheNavigationFrameWithTheEntryOfItsMenu) {
  MainView view;
  mainPageStore().switchTo(PageEnum::play);
  ASSERT_TRUE(vellix::test::waitUntil([&] { return view.pageHost()->content()->objectName() == "pageFrame.play"; }));
  auto* nav = view.pageHost()->content()->findChild<dorvel::main_view::NavLeft*>("NavLeft");
  ASSERT_NE(nav, nullptr);
  EXPECT_EQ(nav->menu(), dorvel::main_view::Menu::Play);
  for (const char* name : {"createTab", "playTab", "tutorialTab", "userBadge"}) {
    EXPECT_NE(nav->findChild<QWidget*>(name), nullptr) << name;
  }
}

TEST_F(MainViewTest, TheBadgeShowsTheNicknameOrElseTheUsername) {
  User user;
  user.set_username("ann");
  dorvel::globalStore().setCurrentUser(user);
  EXPECT_EQ(dorvel::main_view::getUserName(), "ann");
  user.set_nickname("Ann the Builder");
  dorvel::globalStore().setCurrentUser(user);
  EXPECT_EQ(dorvel::main_view::getUserName(), "Ann the Builder");
  dorvel::globalStore().setCurrentUser(User{});
}

dorvel::main_view::NavLeft* shownNav(MainView& view) {
  QWidget* page = view.pageHost()->content();
  return page == nullptr ? nullptr : page->findChild<dorvel::main_view::NavLeft*>("NavLeft");
}

struct TabCase {
  const char* name;
  const char* tab;
  PageEnum page;
};
void PrintTo(const TabCase& each, std::ostream* out) { *out << each.name; }

class MenuTabTest : public MainViewTest, public ::testing::WithParamInterface<TabCase> {};

TEST_P(MenuTabTest, AClickOnATabSwitchesToItsPage) {
  MainView view;
  mainPageStore().switchTo(PageEnum::profile);
  ASSERT_TRUE(vellix::test::waitUntil([&] { return shownNav(view) && shownNav(view)->menu() == dorvel::main_view::Menu::None; }));
  auto* tab = shownNav(view)->findChild<QWidget*>(GetParam().tab);
  ASSERT_NE(tab, nullptr);
  QTest::mouseClick(tab, Qt::LeftButton);
  EXPECT_EQ(mainPageStore().page(), GetParam().page);
}

INSTANTIATE_TEST_SUITE_P(Tabs, MenuTabTest,
                         testing::Values(TabCase{"Create", "createTab", PageEnum::mySpace},
                                         TabCase{"Play", "playTab", PageEnum::play},
                                         TabCase{"Tutorial", "tutorialTab", PageEnum::tutorial}),
                         vellix::test::CaseName());

TEST_F(MainViewTest, TheBadgeOpensTheUserMenuWhoseProfileEntrySwitchesToTheProfile) {
  QWidget window;
  auto* view = new MainView({}, &window);
  window.show();
  mainPageStore().switchTo(PageEnum::play);
  ASSERT_TRUE(vellix::test::waitUntil([&] { return shownNav(*view) && shownNav(*view)->menu() == dorvel::main_view::Menu::Play; }));
  dorvel::main_view::NavLeft* nav = shownNav(*view);
  QTest::mouseClick(nav->findChild<QWidget*>("userBadge"), Qt::LeftButton);
  ASSERT_TRUE(nav->userMenuOpen());
  QTest::mouseClick(nav->findChild<QWidget*>("userBadge"), Qt::LeftButton);
  EXPECT_FALSE(nav->userMenuOpen()) << "a second click closes it";

  QTest::mouseClick(nav->findChild<QWidget*>("userBadge"), Qt::LeftButton);
  auto* profile = nav->userMenu()->findChild<QWidget*>("userProfileEntry");
  ASSERT_NE(profile, nullptr);
  QTest::mouseClick(profile, Qt::LeftButton);
  EXPECT_EQ(mainPageStore().page(), PageEnum::profile);
}

}  // namespace
