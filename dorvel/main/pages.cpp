#include "dorvel/main/start_up.h"

#include "chromium/view/browser_view.h"

#include "dorvel/services/app_services.h"
#include "dorvel/view/account_view/login_view.h"
#include "dorvel/view/loading_view/loading_view.h"
#include "dorvel/view/main_view/explore_view/explore_view.h"
#include "dorvel/view/main_view/game_detail_view/game_detail_view.h"
#include "dorvel/view/main_view/my_project_view/my_project_view.h"
#include "dorvel/view/main_view/profile_view/profile_view.h"
#include "dorvel/view/main_view/space_view/space_info_view.h"
#include "dorvel/view/main_view/space_view/space_view.h"
#include "dorvel/view/main_view/template_view/template_view.h"
#include "dorvel/view/main_view/tutorial_view/tutorial_view.h"
#include "dorvel/view/main_view/view/main_view.h"
#include "dorvel/view/main_view/view/updating_view.h"
#include "dorvel/widgets/title_bars.h"
#include "dorvel/widgets/window_decorations.h"

namespace dorvel {

namespace {

// The page `body` makes in the window frame, right of the navigation column with `menu` highlighted.
std::function<QWidget*()> framed(main_view::Menu menu, main_view::PageStores stores, std::function<QWidget*()> body) {
  return [menu, stores, body = std::move(body)] {
    return new widgets::TwoPartTitleBar(new main_view::NavLeft(menu, stores), body());
  };
}

// The tutorial page, with browser views on the plugin channels of `context`.
std::function<QWidget*()> tutorialPage(engine::EngineContext& context, main_view::PageStores stores) {
  if (context.messenger == nullptr || context.textures == nullptr) return {};
  const chromium::Chromium chromium(*context.messenger, *context.textures);
  return [chromium, stores] {
    auto makeView = [chromium](std::string url, std::vector<std::string> hosts, chromium::PageHandlers handlers,
                               chromium::ControllerCallback onCreated, std::function<void()> onLoadEnd) -> QWidget* {
      auto* view =
          chromium.buildChromiumView(std::move(url), std::move(hosts), std::move(handlers), std::move(onCreated));
      QObject::connect(view, &chromium::BrowserViewWidget::loadEnded, view, std::move(onLoadEnd));
      return view;
    };
    return new widgets::TwoPartTitleBar(new main_view::NavLeft(main_view::Menu::Tutorial, stores),
                                        new main_view::TutorialView(stores.global, stores.mainPage, makeView));
  };
}

// The space screens' info dialog for the cards of My Spaces, saving through `store`: it edits a
// record of its own and hands it back after each save.
main_view::EditSpaceInfo editSpaceInfo(main_view::MainPageStore& store) {
  return [&store](QWidget* context, const Game& game, std::function<void(const Game&)> onSaved) {
    auto record = std::make_shared<Game>(game);
    main_view::showEditSpaceInfoAlert(
        context, store, record,
        [record, onSaved = std::move(onSaved)] {
          if (onSaved) onSaved(*record);
        },
        main_view::storeScreenShotServices(store));
  };
}

main_view::PageTable mainPages(engine::EngineContext& context, AppServices& services) {
  using main_view::Menu;
  using main_view::PageEnum;
  const main_view::PageStores stores = services.pageStores();
  return {
      // My Spaces and the space page build their own frames with the navigation column.
      {PageEnum::mySpace, [stores] { return new main_view::MyProjectView(stores, editSpaceInfo(stores.mainPage)); }},
      {PageEnum::space, [stores] { return new main_view::SpaceView(stores); }},
      {PageEnum::tutorial, tutorialPage(context, stores)},
      {PageEnum::play,
       framed(Menu::Play, stores, [&store = stores.mainPage] { return new main_view::ExploreView(store); })},
      {PageEnum::gameDetail, framed(Menu::None, stores, [stores] { return new main_view::GameDetailView(stores); })},
      {PageEnum::shareGame,
       framed(Menu::None, stores, [&store = stores.mainPage] { return new main_view::ShareGameView(store); })},
      {PageEnum::template_, framed(Menu::Create, stores, [stores] { return new main_view::TemplateView(stores); })},
      {PageEnum::profile, framed(Menu::None, stores, [stores] { return new main_view::ProfileView(stores); })},
      {PageEnum::otherProfile, framed(Menu::None, stores, [stores] { return new main_view::ProfileView(stores); })},
  };
}

}  // namespace

RootPages applicationPages(engine::EngineContext& context, AppServices& services) {
  RootPages pages;
  pages.loading = [&services] {
    return new LoadingView(services.globalStore(), services.mainPageStore(), services.userSession().scope());
  };
  pages.account = [&services] { return new account::LoginView(services.globalStore(), services.accountStore()); };
  // The page modules add their views to the main view's table as they become part of the program.
  pages.main = [&context, &services] {
    auto* view = new main_view::MainView(services.pageStores(), mainPages(context, services));
    // The main view goes at logout; a publish flow still under way then ends with it.
    QObject::connect(view, &QObject::destroyed, [&services] { services.mainPageStore().setPublishing(false); });
    return view;
  };
  pages.update = [&services] { return new main_view::UpdatingView(services.globalStore()); };
  return pages;
}

}  // namespace dorvel
