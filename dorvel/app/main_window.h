#pragma once

// The root view: exactly one of the four top-level pages, chosen by the application object's
// GlobalStore::current(), and the environment banner around it.
//
//   auto* root = new MainWindow(services.globalStore(), services.accountStore(),
//                               applicationPages(context, services));

#include "dorvel/global/store/global_store.h"
#include "engine/store/event_stream.h"
#include "engine/store/observer.h"

#include <QWidget>

#include <functional>
#include <string>

namespace dorvel {

namespace account {
class AccountStore;
}  // namespace account

// How each top-level page is made; a new page is made when `current` changes to another value and the
// old one disposed. A write of the shown value, and every other write of the stores, keeps the shown
// page with its state.
struct RootPages {
  std::function<QWidget*()> loading;
  std::function<QWidget*()> account;
  std::function<QWidget*()> main;
  std::function<QWidget*()> update;
};

class MainWindow : public engine::store::ObserverWidget {
 public:
  // `global` and `accounts` outlive the window. When a session ends (a logout or a kick-out) every
  // menu, dialog and popup over the window closes before the login page is built, so nothing of
  // the signed-in window is left over it; after a kick-out the kicked-out dialog then shows, alone,
  // over this window (never over another one that happens to be active).
  MainWindow(const GlobalStore& global, account::AccountStore& accounts, RootPages pages, QWidget* parent = nullptr);

 private:
  engine::store::EventSubscription signedOut_;
};

// The corner ribbon over the top-left corner of its child: upper-case white bold text on the
// toolkit's banner red.
class EnvironmentBanner : public QWidget {
 public:
  EnvironmentBanner(QString message, QWidget* child, QWidget* parent = nullptr);
  QString message() const { return message_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QString message_;
  QWidget* child_;
  QWidget* ribbon_;
};

using WrapFn = std::function<QWidget*(QWidget* view)>;

// "STG" for "staging", "INTG" for "integration"; every other environment shows the view unwrapped.
WrapFn getWrapFn(const std::string& environment);

}  // namespace dorvel
