#include "dorvel/global/store/global_store.h"
#include "dorvel/services/app_services.h"
#include "dorvel/view/main_view/explore_view/explore_view.h"
#include "dorvel/view/main_view/game_detail_view/game_detail_view.h"
#include "dorvel/view/main_view/profile_view/profile_view.h"
#include "dorvel/view/main_view/template_view/template_view.h"
#include "dorvel/view/main_view/view/main_view.h"
#include "dorvel/widgets/title_bars.h"
#include "dorvel/widgets/window_decorations.h"
#include "tests/view/main_view/discovery_fixture.h"

#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace dorvel::main_view;
using vellix::test::waitUntil;

std::function<QWidget*()> framed(Menu menu, PageStores stores, std::function<QWidget*()> body) {
  return [menu, stores, body = std::move(body)] {
    return new dorvel::widgets::TwoPartTitleBar(new NavLeft(menu, stores), body());
  };
}

// The main view with the pages that load from the gateway when they are made.
PageTable loadingPages(PageStores stores) {
  return {
      {PageEnum::play, framed(Menu::Play, stores, [&store = stores.mainPage] { return new ExploreView(store); })},
      {PageEnum::gameDetail, framed(Menu::None, stores, [stores] { return new GameDetailView(stores); })},
      {PageEnum::template_, framed(Menu::Create, stores, [stores] { return new TemplateView(stores); })},
      {PageEnum::profile, framed(Menu::None, stores, [stores] { return new ProfileView(stores); })},
      {PageEnum::otherProfile, framed(Menu::None, stores, [stores] { return new ProfileView(stores); })},
  };
}

User user(const char* id, const char* username) {
  User shown;
  shown.set_id(id);
  shown.set_username(username);
  shown.set_type("USER");
  return shown;
}

void writePage(MainPageStore& store, const PageData& data) {
  if (data.page == PageEnum::play || data.page == PageEnum::template_) {
    store.switchTo(data.page);
  } else {
    store.switchToPage(data);
  }
}

class MainViewPagesTest : public vellix::test::DiscoveryFixture {
 protected:
  void SetUp() override {
    DiscoveryFixture::SetUp();
    signInAsAnn();
    view_ = show(new MainView(app().pageStores(), loadingPages(app().pageStores())));
  }

  std::size_t loads(const std::string& method) const { return gateway_->calls(method).size(); }

  MainView* view_ = nullptr;
};

struct RewriteCase {
  const char* name;
  PageData data;
  const char* load;  // the gateway method the page calls when it is made
  bool fresh;        // a second write makes the page anew
};
void PrintTo(const RewriteCase& each, std::ostream* out) { *out << each.name; }

class PageRewriteTest : public MainViewPagesTest, public ::testing::WithParamInterface<RewriteCase> {};

TEST_P(PageRewriteTest, WritingTheShownPageAgainReloadsOnlyMySpacesAndAGameDetail) {
  const RewriteCase& each = GetParam();
  writePage(app().mainPageStore(), each.data);
  ASSERT_TRUE(waitUntil([&] { return loads(each.load) == 1; }));
  QPointer<QWidget> first = view_->pageHost()->content();
  writePage(app().mainPageStore(), each.data);
  vellix::test::pumpFor(std::chrono::milliseconds(300));
  EXPECT_EQ(loads(each.load), each.fresh ? 2u : 1u);
  EXPECT_EQ(view_->pageHost()->content() == first.data(), !each.fresh);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, PageRewriteTest,
    ::testing::Values(
        RewriteCase{"Templates", {PageEnum::template_, Murmel::UserStateTypeOnline, "", "", {}}, "GetTemplates", false},
        RewriteCase{"Play", {PageEnum::play, Murmel::UserStateTypeOnline, "", "", {}}, "ExploreGames", false},
        RewriteCase{"OwnProfile",
                    {PageEnum::profile, Murmel::UserStateTypeOnline, "", "", user("u-ann", "ann")},
                    "GetGames",
                    false},
        RewriteCase{"OtherProfile",
                    {PageEnum::otherProfile, Murmel::UserStateTypeOnline, "", "", user("u-bob", "bob")},
                    "GetGames",
                    false},
        RewriteCase{"GameDetail",
                    {PageEnum::gameDetail, Murmel::UserStateTypeOnline, "g-race", "PUBLISHED", {}},
                    "SearchGameById",
                    true}),
    vellix::test::CaseName());

TEST_F(MainViewPagesTest, TheTemplatesTabOnTheTemplatesPageReloadsNothing) {
  app().mainPageStore().switchTo(PageEnum::template_);
  ASSERT_TRUE(waitUntil([&] { return loads("GetTemplates") == 1; }));
  auto* tab = view_->pageHost()->content()->findChild<QWidget*>("templatesTab");
  ASSERT_NE(tab, nullptr);
  QTest::mouseClick(tab, Qt::LeftButton);
  vellix::test::pumpFor(std::chrono::milliseconds(300));
  EXPECT_EQ(loads("GetTemplates"), 1u);
}

TEST_F(MainViewPagesTest, MovingBetweenTheOwnAndAnotherProfileMakesEachAnew) {
  writePage(app().mainPageStore(), {PageEnum::profile, Murmel::UserStateTypeOnline, "", "", user("u-ann", "ann")});
  ASSERT_TRUE(waitUntil([&] { return loads("GetGames") == 1; }));
  writePage(app().mainPageStore(), {PageEnum::otherProfile, Murmel::UserStateTypeOnline, "", "", user("u-bob", "bob")});
  ASSERT_TRUE(waitUntil([&] { return loads("GetGames") == 2; }));
  EXPECT_EQ(gateway_->calls("GetGames").back().requestAs<GetGamesArgs>().userid(), "u-bob");
}

}  // namespace
