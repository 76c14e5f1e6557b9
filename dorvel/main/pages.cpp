#include "dorvel/main/start_up.h"

#include "dorvel/view/account_view/login_view.h"
#include "dorvel/view/loading_view/loading_view.h"
#include "dorvel/view/main_view/my_project_view/my_project_view.h"
#include "dorvel/view/main_view/view/main_view.h"
#include "dorvel/view/main_view/view/updating_view.h"

namespace dorvel {

RootPages applicationPages() {
  RootPages pages;
  pages.loading = [] { return new LoadingView; };
  pages.account = [] { return new account::LoginView; };
  // The page modules add their views to the main view's table as they become part of the program.
  pages.main = [] {
    main_view::PageTable table;
    table[main_view::PageEnum::mySpace] = [] { return new main_view::MyProjectView; };
    return new main_view::MainView(std::move(table));
  };
  pages.update = [] { return new main_view::UpdatingView; };
  return pages;
}

}  // namespace dorvel
