#pragma once

// What the window shows while signed in: the page of MainPageStore::page(), in the frame of the
// navigation column. A write of another page makes that page; a write of the page on screen keeps
// it, except My Spaces and a game detail, which are made anew at every write. The window becomes
// 1160 x 760 (its minimum), centred, each time a main view is created.

#include "dorvel/view/main_view/mobx/main_page_store.h"
#include "dorvel/view/main_view/view/nav_left.h"
#include "engine/store/observer.h"

#include <QWidget>

#include <functional>
#include <map>
#include <optional>

namespace dorvel::main_view {

// The entry each page highlights in the navigation column.
Menu menuOf(PageEnum page);

// The page views by page. A page whose module is not part of the program has no entry; its frame
// then shows the navigation column over an empty body.
using PageTable = std::map<PageEnum, std::function<QWidget*()>>;

class MainView : public QWidget {
 public:
  // The page shown is the one of `stores.mainPage`; a page without an entry gets its frame over them.
  explicit MainView(PageStores stores, PageTable pages = {}, QWidget* parent = nullptr);
  engine::store::ObserverWidget* pageHost() const { return pageHost_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // The page the shown content was made for; set by the first build.
  std::optional<PageEnum> shownPage_;
  engine::store::ObserverWidget* pageHost_ = nullptr;
  bool windowSized_ = false;
};

}  // namespace dorvel::main_view
