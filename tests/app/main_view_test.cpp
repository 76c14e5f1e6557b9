/*
 * Drives a real MainView through the application's stores and looks at the widgets that come of
 * it: the window's size, the page host's content, the navigation column and its avatar. A write to
 * the main page store brings a new page a while later, so the tests wait for the content and look
 * the navigation up again after a switch. Clicks go the other way, from a tab or menu entry into
 * the store, whose page is read straight after the click. Presence comes from a scripted source
 * that is put into the store before the view is built.
 */
#include "dorvel/view/main_view/view/main_view.h"

#include "dorvel/global/store/global_store.h"
#include "dorvel/view/main_view/mobx/user_presence.h"
#include "engine/store/observable.h"
#include "tests/support/app_test.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QTest>

namespace {

using dorvel::main_view::MainView;
using dorvel::main_view::PageData;
using dorvel::main_view::PageEnum;

class MainViewTest : public vellix::test::AppTest {};

TEST_F(MainViewTest, SizesTheWindowTo1160By760CentredAndKeepsItThere) {
  QWidget window;
  auto* view = new MainView(app().pageStores(), {}, &window);
  // The window starts at another size, so 1160 by 760 can only come from the view. The minimum
  // size checked below is what stops the window from being made smaller later.
  window.resize(600, 500);
  window.show();
  view->show();
  ASSERT_TRUE(vellix::test::waitUntil([&] { return window.size() == QSize(1160, 760); }));
  EXPECT_EQ(window.minimumSize(), QSize(1160, 760));
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_LE(std::abs(window.frameGeometry().center().x() - screen.center().x()), 2);  // QRect centres round down
}

// Both factories raise the same counter, so it counts pages whichever kind is made: 1 from the
// constructor, 2 after mySpace, 3 for g-1 and 4 for g-2. The last step keeps the page kind and
// changes only the game id, and still has to give a new widget.
TEST_F(MainViewTest, EveryWriteOfThePageMakesAFreshPage) {
  int made = 0;
  MainView view(app().pageStores(), {{PageEnum::mySpace,
                                      [&] {
                                        ++made;
                                        return new QWidget;
                                      }},
                                     {PageEnum::gameDetail, [&] {
                                        ++made;
                                        return new QWidget;
                                      }}});
  EXPECT_EQ(made, 1);
  // A QPointer turns null when its widget is destroyed. That lets the last check see that the
  // first page was deleted and not merely hidden.
  QPointer<QWidget> first = view.pageHost()->content();
  app().mainPageStore().switchTo(PageEnum::mySpace);
  ASSERT_TRUE(vellix::test::waitUntil([&] { return made == 2; }));
  app().mainPageStore().switchToPage(
      PageData{PageEnum::gameDetail, Murmel::UserStateTypeOnline, "g-1", "PUBLISHED", {}});
  ASSERT_TRUE(vellix::test::waitUntil([&] { return made == 3; }));
  app().mainPageStore().switchToPage(
      PageData{PageEnum::gameDetail, Murmel::UserStateTypeOnline, "g-2", "PUBLISHED", {}});
  ASSERT_TRUE(vellix::test::waitUntil([&] { return made == 4; }));
  EXPECT_TRUE(vellix::test::waitUntil([&] { return first.isNull(); }));
}

TEST_F(MainViewTest, APageWithoutAViewShowsTheNavigationFrameWithTheEntryOfItsMenu) {
  // No factories are passed, so the play page has no view of its own and the host has to fall back
  // to the frame that holds the navigation.
  MainView view(app().pageStores());
  app().mainPageStore().switchTo(PageEnum::play);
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
  app().globalStore().setCurrentUser(user);
  EXPECT_EQ(dorvel::main_view::getUserName(app().globalStore()), "ann");
  user.set_nickname("Ann the Builder");
  app().globalStore().setCurrentUser(user);
  EXPECT_EQ(dorvel::main_view::getUserName(app().globalStore()), "Ann the Builder");
  // An empty user is written back at the end, so Ann does not stay in the global store.
  app().globalStore().setCurrentUser(User{});
}

// Null while there is no content or the content has no navigation column. Call it again after each
// page switch: the column belongs to the page, so an older pointer dangles once that page is
// replaced.
dorvel::main_view::NavLeft* shownNav(MainView& view) {
  QWidget* page = view.pageHost()->content();
  return page == nullptr ? nullptr : page->findChild<dorvel::main_view::NavLeft*>("NavLeft");
}

// The tab is the object name of the widget to click, and the page is what the store must hold
// after the click.
struct TabCase {
  const char* name;
  const char* tab;
  PageEnum page;
};
// GoogleTest finds this by argument lookup and prints the name; without it a failure would show
// the raw bytes of the struct.
void PrintTo(const TabCase& each, std::ostream* out) { *out << each.name; }

class MenuTabTest : public MainViewTest, public ::testing::WithParamInterface<TabCase> {};

TEST_P(MenuTabTest, AClickOnATabSwitchesToItsPage) {
  MainView view(app().pageStores());
  // The profile belongs to no tab, and none of the cases expects it. The page found at the end
  // therefore comes from the click and cannot be left over from the start.
  app().mainPageStore().switchTo(PageEnum::profile);
  ASSERT_TRUE(vellix::test::waitUntil(
      [&] { return shownNav(view) && shownNav(view)->menu() == dorvel::main_view::Menu::None; }));
  auto* tab = shownNav(view)->findChild<QWidget*>(GetParam().tab);
  ASSERT_NE(tab, nullptr);
  QTest::mouseClick(tab, Qt::LeftButton);
  EXPECT_EQ(app().mainPageStore().page(), GetParam().page);
}

INSTANTIATE_TEST_SUITE_P(Tabs, MenuTabTest,
                         testing::Values(TabCase{"Create", "createTab", PageEnum::mySpace},
                                         TabCase{"Play", "playTab", PageEnum::play},
                                         TabCase{"Tutorial", "tutorialTab", PageEnum::tutorial}),
                         vellix::test::CaseName());

// The navigation column of the play page, shown by a main view over `stores` in `window`; null when it
// did not come.
dorvel::main_view::NavLeft* playNavigation(QWidget& window, dorvel::main_view::PageStores stores) {
  // The window is the parent and deletes the view, so the view and its navigation live on after
  // this function returns.
  auto* view = new MainView(stores, {}, &window);
  window.show();
  stores.mainPage.switchTo(PageEnum::play);
  if (!vellix::test::waitUntil(
          [&] { return shownNav(*view) && shownNav(*view)->menu() == dorvel::main_view::Menu::Play; }))
    return nullptr;
  return shownNav(*view);
}

// The navigation column of the play page in `window` and its avatar, which is 42 px high.
struct NavigationAvatar {
  dorvel::main_view::NavLeft* nav = nullptr;
  QWidget* avatar = nullptr;
};
// Fills a parameter instead of returning the pair, because the ASSERT macros need a function that
// returns void. A failure here leaves only this function, so callers wrap the call in
// ASSERT_NO_FATAL_FAILURE before they use the pointers.
void showNavigationAvatar(QWidget& window, dorvel::main_view::PageStores stores, NavigationAvatar& shown) {
  shown.nav = playNavigation(window, stores);
  ASSERT_NE(shown.nav, nullptr);
  shown.avatar = shown.nav->findChild<QWidget*>("avatarGroup");
  ASSERT_NE(shown.avatar, nullptr);
  EXPECT_EQ(shown.avatar->height(), 42);
}

TEST_F(MainViewTest, TheBadgeOpensTheUserMenuWhoseProfileEntrySwitchesToTheProfile) {
  QWidget window;
  dorvel::main_view::NavLeft* nav = playNavigation(window, app().pageStores());
  ASSERT_NE(nav, nullptr);
  QTest::mouseClick(nav->findChild<QWidget*>("userBadge"), Qt::LeftButton);
  ASSERT_TRUE(nav->userMenuOpen());
  QTest::mouseClick(nav->findChild<QWidget*>("userBadge"), Qt::LeftButton);
  EXPECT_FALSE(nav->userMenuOpen()) << "a second click closes it";

  // The second click closed the menu, so a third is needed before its profile entry can be
  // clicked.
  QTest::mouseClick(nav->findChild<QWidget*>("userBadge"), Qt::LeftButton);
  auto* profile = nav->userMenu()->findChild<QWidget*>("userProfileEntry");
  ASSERT_NE(profile, nullptr);
  QTest::mouseClick(profile, Qt::LeftButton);
  EXPECT_EQ(app().mainPageStore().page(), PageEnum::profile);
}

TEST_F(MainViewTest, TheUserMenuClosesWhenAnotherControlTakesTheFocus) {
  QWidget window;
  auto* box = new QLineEdit(&window);
  box->setObjectName("otherControl");
  dorvel::main_view::NavLeft* nav = playNavigation(window, app().pageStores());
  ASSERT_NE(nav, nullptr);
  // Qt gives a widget the keyboard focus only in the active window, so the window has to be active
  // before the menu can take the focus or lose it.
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(vellix::test::waitUntil([&] { return QApplication::activeWindow() == &window; }));
  QTest::mouseClick(nav->findChild<QWidget*>("userBadge"), Qt::LeftButton);
  ASSERT_TRUE(nav->userMenuOpen());
  // The menu must hold the focus first. Otherwise moving the focus to the box would take nothing
  // from the menu, and the test would not show why it closed.
  ASSERT_TRUE(vellix::test::waitUntil([&] { return QApplication::focusWidget() == nav->userMenu(); }));
  box->setFocus();
  EXPECT_TRUE(vellix::test::waitUntil([&] { return !nav->userMenuOpen(); }));
}

// The signed-in user's presence as the chat store would report it: observable, set by the test.
class ScriptedPresence final : public dorvel::main_view::UserPresence {
 public:
  Murmel::UserStateType ownState() const override { return state_.get(); }
  // The two tasks finish with fixed answers and leave the state alone, so only set() changes what
  // ownState() reports.
  QCoro::Task<bool> updateOwnState(Murmel::UserStateType) override { co_return false; }
  QCoro::Task<std::optional<Murmel::UserStateType>> otherUserState(std::string) override { co_return std::nullopt; }
  void set(Murmel::UserStateType state) { state_.set(state); }

 private:
  engine::store::Observable<Murmel::UserStateType> state_{"ScriptedPresence.state", Murmel::UserStateTypeOnline};
};

struct PresenceCase {
  const char* name;
  Murmel::UserStateType state;
  QRgb dot;
};

class NavigationAvatarTest : public MainViewTest, public ::testing::WithParamInterface<PresenceCase> {
 protected:
  // The colour at the middle of the presence dot over the avatar's top right corner.
  static QColor dotColour(QWidget* avatar) {
    const QImage shown = avatar->grab().toImage();
    return shown.pixelColor(static_cast<int>(42.85 - 7), 7);
  }
};

TEST_P(NavigationAvatarTest, TheDotFollowsThePresenceWithoutARebuild) {
  // The avatar is first shown with the other colour.
  const bool online = GetParam().state == Murmel::UserStateTypeOnline;
  auto presence = std::make_shared<ScriptedPresence>();
  // Online starts from Busy and the other four states start from Online, so each case has to
  // change the dot's colour. Away, for example, goes from 0xFF00E3AB to 0xFFA1A1A2.
  presence->set(online ? Murmel::UserStateTypeBusy : Murmel::UserStateTypeOnline);
  app().mainPageStore().setUserPresence(presence);
  QWidget window;
  NavigationAvatar shown;
  ASSERT_NO_FATAL_FAILURE(showNavigationAvatar(window, app().pageStores(), shown));
  dorvel::main_view::NavLeft* nav = shown.nav;
  QWidget* avatar = shown.avatar;
  EXPECT_EQ(dotColour(avatar), QColor::fromRgba(online ? 0xFFA1A1A2 : 0xFF00E3AB));
  presence->set(GetParam().state);
  EXPECT_TRUE(vellix::test::waitUntil([&] { return dotColour(avatar) == QColor::fromRgba(GetParam().dot); }))
      << dotColour(avatar).name().toStdString();
  // An equal pointer shows that the avatar was repainted in place; a rebuilt page would have
  // brought another widget.
  EXPECT_EQ(nav->findChild<QWidget*>("avatarGroup"), avatar) << "the same avatar, redrawn";
}

INSTANTIATE_TEST_SUITE_P(Presences, NavigationAvatarTest,
                         testing::Values(PresenceCase{"Online", Murmel::UserStateTypeOnline, 0xFF00E3AB},
                                         PresenceCase{"Away", Murmel::UserStateTypeAway, 0xFFA1A1A2},
                                         PresenceCase{"Busy", Murmel::UserStateTypeBusy, 0xFFA1A1A2},
                                         PresenceCase{"Invisible", Murmel::UserStateTypeInvisible, 0xFFA1A1A2},
                                         PresenceCase{"Offline", Murmel::UserStateTypeOffLine, 0xFFA1A1A2}),
                         vellix::test::CaseName());

TEST_F(MainViewTest, TheAvatarIs42PixelsWithAGreyRingThatTurnsAmberWhileTheUserMenuIsOpen) {
  QWidget window;
  NavigationAvatar shown;
  ASSERT_NO_FATAL_FAILURE(showNavigationAvatar(window, app().pageStores(), shown));
  dorvel::main_view::NavLeft* nav = shown.nav;
  QWidget* avatar = shown.avatar;
  // The ring's leftmost pixel at mid height, antialiased: close to the ring's colour.
  const auto ringNear = [&](QRgb colour) {
    // Row 21 is the middle of the 42 pixel height. Each channel may differ by 12: the grey ring's
    // red is 147, so 135 to 159 passes, far from the amber's 255.
    const QColor shown = avatar->grab().toImage().pixelColor(0, 21);
    const QColor wanted = QColor::fromRgba(colour);
    return std::abs(shown.red() - wanted.red()) <= 12 && std::abs(shown.green() - wanted.green()) <= 12 &&
           std::abs(shown.blue() - wanted.blue()) <= 12;
  };
  EXPECT_TRUE(ringNear(0xFF939395));
  QTest::mouseClick(nav->findChild<QWidget*>("userBadge"), Qt::LeftButton);
  ASSERT_TRUE(nav->userMenuOpen());
  EXPECT_TRUE(ringNear(0xFFFFC200));
}

}  // namespace
