/*
 * Checks that the root window shows the page that belongs to the global store's current value, and
 * builds a new one only when that value changes. Labels named after the real pages stand in for
 * them, so a test can tell by object name which one is shown. Writes that leave the current value
 * alone are held against the build count and the widget's identity. A separate group checks the
 * function that wraps a view in an environment banner or hands it back unchanged.
 */
#include "dorvel/app/main_window.h"

#include "tests/support/app_test.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace {

using dorvel::Current;

// The label has no parent yet; its object name is what the tests compare.
QWidget* page(const char* name) {
  auto* widget = new QLabel(name);
  widget->setObjectName(name);
  return widget;
}

dorvel::RootPages namedPages() {
  return dorvel::RootPages{[] { return page("LoadingView"); }, [] { return page("LoginView"); },
                           [] { return page("MainView"); }, [] { return page("UpdatingView"); }};
}

class MainWindowTest : public vellix::test::AppTest {};

TEST_F(MainWindowTest, ShowsThePageOfCurrentAndReplacesItOnEveryChange) {
  dorvel::MainWindow window(app().globalStore(), app().accountStore(), namedPages());
  ASSERT_NE(window.content(), nullptr);
  EXPECT_EQ(window.content()->objectName(), "LoadingView");
  // Watches the first page without owning it, and turns null once the window has deleted it.
  QPointer<QWidget> loading = window.content();

  struct Step {
    Current current;
    const char* shown;
  };
  // The account page comes both first and last, so going back to a page shown before is covered as
  // well.
  for (const Step& step : {Step{Current::account, "LoginView"}, Step{Current::main, "MainView"},
                           Step{Current::update, "UpdatingView"}, Step{Current::account, "LoginView"}}) {
    app().globalStore().switchTo(step.current);
    ASSERT_TRUE(vellix::test::waitUntil([&] {
      return window.content() && window.content()->objectName() == step.shown;
    })) << step.shown;
  }
  // The old pages are disposed.
  EXPECT_TRUE(vellix::test::waitUntil([&] { return loading.isNull(); }));
}

struct KeptCase {
  const char* name;
  std::function<void(dorvel::GlobalStore&)> write;
};
void PrintTo(const KeptCase& each, std::ostream* out) { *out << each.name; }

class MainWindowKeepsPageTest : public MainWindowTest, public ::testing::WithParamInterface<KeptCase> {};

// The sign-in writes the token and the user (and its roll-back clears them) while the login screen
// waits for the answer; that screen, and what was typed into it, must stay.
TEST_P(MainWindowKeepsPageTest, AWriteThatLeavesCurrentAsItIsKeepsTheShownPage) {
  dorvel::RootPages pages = namedPages();
  // The page reads the store while it is made, as the real pages do.
  pages.account = [this] {
    (void)app().globalStore().accessToken();
    (void)app().globalStore().currentUser();
    (void)app().globalStore().locale();
    // The reads above happen while the window is building the page. If the window took them as
    // reasons to rebuild, a later write of the token or the user would replace the login page, and
    // the build count would show it.
    return page("LoginView");
  };
  dorvel::MainWindow window(app().globalStore(), app().accountStore(), std::move(pages));
  app().globalStore().switchTo(Current::account);
  ASSERT_TRUE(vellix::test::waitUntil([&] { return window.content()->objectName() == "LoginView"; }));
  QPointer<QWidget> shown = window.content();
  // Taken only once the login page is up, so the builds for the loading and login pages are
  // already in the number.
  const int builds = window.buildCount();

  GetParam().write(app().globalStore());
  // There is no event to wait for when nothing should happen, so the loop runs for 50 ms to let a
  // queued rebuild show itself.
  vellix::test::pumpFor(std::chrono::milliseconds(50));
  EXPECT_EQ(window.buildCount(), builds);
  EXPECT_EQ(window.content(), shown.data());
  ASSERT_FALSE(shown.isNull());
  // The window itself is never shown here, so isVisible() would be false. isVisibleTo() asks
  // whether the page would appear if the window did.
  EXPECT_TRUE(shown->isVisibleTo(&window));
}

User someone() {
  User user;
  user.set_id("u-ann");
  return user;
}

INSTANTIATE_TEST_SUITE_P(
    Writes, MainWindowKeepsPageTest,
    testing::Values(KeptCase{"SamePage", [](dorvel::GlobalStore& global) { global.switchTo(Current::account); }},
                    KeptCase{"Token", [](dorvel::GlobalStore& global) { global.setAccessToken("token"); }},
                    KeptCase{"User", [](dorvel::GlobalStore& global) { global.setCurrentUser(someone()); }},
                    KeptCase{"RollBack",
                             [](dorvel::GlobalStore& global) {
                               // Sets both values and clears them again in the order of a failed
                               // sign-in, with the current value at account throughout.
                               global.setAccessToken("token");
                               global.setCurrentUser(someone());
                               global.setAccessToken(std::nullopt);
                               global.setCurrentUser(User{});
                             }}),
    vellix::test::CaseName());

struct BannerCase {
  std::string environment;
  QString message;  // empty: no banner
};
void PrintTo(const BannerCase& each, std::ostream* out) { *out << each.environment; }

class EnvironmentBannerTest : public ::testing::TestWithParam<BannerCase> {};

TEST_P(EnvironmentBannerTest, ShowsTheEnvironmentsBannerOrNone) {
  auto* view = new QLabel("view");
  // The pointer owns whatever comes back: the view itself, or a banner that has the view as its
  // child. Either way the view is deleted exactly once.
  std::unique_ptr<QWidget> wrapped(dorvel::getWrapFn(GetParam().environment)(view));
  auto* banner = dynamic_cast<dorvel::EnvironmentBanner*>(wrapped.get());
  if (GetParam().message.isEmpty()) {
    EXPECT_EQ(wrapped.get(), view);
    EXPECT_EQ(banner, nullptr);
    return;
  }
  ASSERT_NE(banner, nullptr);
  EXPECT_EQ(banner->message(), GetParam().message);
  EXPECT_EQ(view->parentWidget(), banner);
  QWidget* ribbon = banner->findChild<QWidget*>("banner");
  ASSERT_NE(ribbon, nullptr);
  EXPECT_EQ(ribbon->pos(), QPoint(0, 0));
  // The ribbon lies over the view's corner, so clicks there have to pass through to what is
  // beneath.
  EXPECT_TRUE(ribbon->testAttribute(Qt::WA_TransparentForMouseEvents));
  // White bold text of 10.2 logical pixels.
  EXPECT_NEAR(ribbon->font().pointSizeF() * ribbon->logicalDpiY() / 72.0, 10.2, 0.001);
  EXPECT_TRUE(ribbon->font().bold());
  EXPECT_EQ(ribbon->font().family(), "Rubik");

  // The ribbon is painted across the top-left corner, in the banner's red (beside its text).
  banner->resize(300, 200);
  // A black view has equal red and blue, so any surplus of red in the picture comes from the
  // ribbon.
  view->setStyleSheet("background: black");
  const QImage picture = banner->grab().toImage();
  const QColor onRibbon = picture.pixelColor(49, 7);
  // White text or the black view would give a difference of 0 and fail; only a clearly red pixel
  // exceeds blue by more than 40.
  EXPECT_GT(onRibbon.red(), onRibbon.blue() + 40) << onRibbon.name().toStdString();
}

// An empty message stands for no banner, so production and development expect the very view that
// was passed in.
INSTANTIATE_TEST_SUITE_P(Environments, EnvironmentBannerTest,
                         testing::Values(BannerCase{"staging", "STG"}, BannerCase{"integration", "INTG"},
                                         BannerCase{"production", ""}, BannerCase{"development", ""}),
                         [](const testing::TestParamInfo<BannerCase>& info) { return info.param.environment; });

}  // namespace
