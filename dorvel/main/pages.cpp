#include "dorvel/main/start_up.h"

#include "dorvel/view/account_view/login_view.h"
#include "dorvel/view/loading_view/loading_view.h"
#include "dorvel/view/main_view/my_project_view/my_project_view.h"
#include "dorvel/view/main_view/my_project_view/project_list_view.h"
#include "dorvel/view/main_view/space_view/space_info.h"
#include "dorvel/view/main_view/space_view/space_view.h"
#include "dorvel/view/main_view/mobx/main_page_store.h"
#include "dorvel/view/main_view/view/main_view.h"
#include "dorvel/view/main_view/view/updating_view.h"

#include <QPointer>

namespace dorvel {

RootPages applicationPages() {
  RootPages pages;
  pages.loading = [] { return new LoadingView; };
  pages.account = [] { return new account::LoginView; };
  // The page modules add their views to the main view's table as they become part of the program.
  pages.main = [] {
    main_view::PageTable table;
    table[main_view::PageEnum::mySpace] = [] { return new main_view::MyProjectView; };
    table[main_view::PageEnum::space] = [] { return new main_view::SpaceView; };
    auto* view = new main_view::MainView(std::move(table));
    // The main view goes at logout; a publish flow still under way then ends with it.
    QObject::connect(view, &QObject::destroyed, [] { main_view::mainPageStore().setPublishing(false); });
    return view;
  };
  // The space cards of My Spaces edit a space through the space screens' info dialog; the saved
  // values reach the card's record while the card still shows it.
  main_view::setEditSpaceInfoOpener([](QWidget* context, Game& game, std::function<void()> onSaved) {
    auto record = std::make_shared<Game>(game);
    QPointer<QWidget> holder(context);
    main_view::showEditSpaceInfoAlert(context, record, [record, target = &game, holder, onSaved = std::move(onSaved)] {
      if (!holder) return;
      *target = *record;
      if (onSaved) onSaved();
    });
  });
  pages.update = [] { return new main_view::UpdatingView; };
  return pages;
}

}  // namespace dorvel
