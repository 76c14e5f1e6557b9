#include "dorvel/main/start_up.h"

#include "dorvel/view/account_view/login_view.h"
#include "dorvel/view/loading_view/loading_view.h"
#include "dorvel/view/main_view/view/main_view.h"
#include "dorvel/view/main_view/view/updating_view.h"

namespace dorvel {

RootPages applicationPages() {
  RootPages pages;
  pages.loading = [] { return new LoadingView; };
  pages.account = [] { return new account::LoginView; };
  // The page modules add their views to the main view's table as they become part of the program.
  pages.main = [] { return new main_view::MainView; };
  pages.update = [] { return new main_view::UpdatingView; };
  return pages;
}

}  // namespace dorvel
