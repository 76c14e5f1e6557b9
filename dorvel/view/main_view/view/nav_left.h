#pragma once

// The navigation column of the main window: logo, the CREATE, PLAY and TUTORIAL entries, the
// signed-in user's badge with its menu ("User Profile", "Feedback", "Log Out") and the version.

#include "dorvel/view/main_view/mobx/page_stores.h"

#include <QPointer>
#include <QWidget>

namespace dorvel::main_view {

enum class Menu { None, Create, Play, Tutorial };

// The name in the badge: the nickname when there is one, else the username.
QString getUserName(const GlobalStore& global);

// Frames a page of the Create section inside `page`: the navigation on the left and, on the right,
// `header` (`headerTop` pixels below the title strip) over a body host that fills the rest. Answers
// the body host, whose zero-margin column holds the page's content.
QWidget* frameCreatePage(QWidget* page, QWidget* header, int headerTop, PageStores stores);

class NavLeft : public QWidget {
 public:
  NavLeft(Menu menu, PageStores stores, QWidget* parent = nullptr);
  ~NavLeft() override;

  Menu menu() const { return menu_; }
  bool userMenuOpen() const { return !userMenu_.isNull(); }
  QWidget* userMenu() const { return userMenu_; }
  void toggleUserMenu();
  void closeUserMenu();

 private:
  Menu menu_;
  PageStores stores_;
  QWidget* badge_ = nullptr;
  QPointer<QWidget> userMenu_;
};

}  // namespace dorvel::main_view
