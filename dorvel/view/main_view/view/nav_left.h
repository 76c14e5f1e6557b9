#pragma once

// The navigation column of the main window: logo, the CREATE, PLAY and TUTORIAL entries, the
// signed-in user's badge with its menu ("User Profile", "Feedback", "Log Out") and the version.

#include <QPointer>
#include <QWidget>

namespace dorvel::main_view {

enum class Menu { None, Create, Play, Tutorial };

// The name in the badge: the nickname when there is one, else the username.
QString getUserName();

// Frames a page of the Create section inside `page`: the navigation on the left and, on the right,
// `header` (`headerTop` pixels below the title strip) over a body host that fills the rest. Answers
// the body host, whose zero-margin column holds the page's content.
QWidget* frameCreatePage(QWidget* page, QWidget* header, int headerTop);

class NavLeft : public QWidget {
 public:
  explicit NavLeft(Menu menu, QWidget* parent = nullptr);
  ~NavLeft() override;

  Menu menu() const { return menu_; }
  bool userMenuOpen() const { return !userMenu_.isNull(); }
  QWidget* userMenu() const { return userMenu_; }
  void toggleUserMenu();
  void closeUserMenu();

 private:
  Menu menu_;
  QWidget* badge_ = nullptr;
  QPointer<QWidget> userMenu_;
};

}  // namespace dorvel::main_view
