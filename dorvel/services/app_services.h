#pragma once

// The running application's stores and services, owned by one object: the root state
// (GlobalStore), the main window's store (MainPageStore), the sign-in store, the user's session
// scope with its chat store (MurmelStore) and forced logout, and the own presence the profile pages
// use. Start-up builds it before anything reads a store and keeps it for the life of the process,
// so it outlives every page and every coroutine that touches a store.
//
//   auto* services = new dorvel::AppServices;        // start-up, first step
//   services->globalStore().switchTo(dorvel::Current::account);
//   auto* root = new MainWindow(services->globalStore(), services->accountStore(),
//                               applicationPages(context, *services));
//
// Everything else is handed what it uses of it: a page its stores, a free function the store it
// reads. One at a time. UI loop only.

#include "dorvel/global/murmel/user_session.h"
#include "dorvel/global/store/global_store.h"
#include "dorvel/view/account_view/account_store.h"
#include "dorvel/view/main_view/mobx/main_page_store.h"
#include "dorvel/view/main_view/mobx/page_stores.h"
#include "dorvel/view/main_view/mobx/user_presence.h"

#include <memory>

namespace dorvel {

class AppServices {
 public:
  AppServices();
  AppServices(const AppServices&) = delete;
  AppServices& operator=(const AppServices&) = delete;

  GlobalStore& globalStore() { return global_; }
  main_view::MainPageStore& mainPageStore() { return mainPage_; }
  account::AccountStore& accountStore() { return accounts_; }
  UserSession& userSession() { return session_; }

  // The own presence: offline and unchangeable until one is set. The reference stays valid when
  // another is set.
  main_view::UserPresence& ownPresence() { return ownPresence_; }
  // Null puts the offline one back.
  void setOwnPresence(std::shared_ptr<main_view::UserPresence> presence) {
    ownPresence_.setSource(std::move(presence));
  }

  // What the pages of the signed-in window are handed.
  main_view::PageStores pageStores() { return {global_, mainPage_, accounts_, ownPresence_}; }

 private:
  // In the order they are built: each takes those above it.
  GlobalStore global_;
  UserSession session_;
  main_view::MainPageStore mainPage_;
  account::AccountStore accounts_;
  main_view::SwappablePresence ownPresence_;
};

}  // namespace dorvel
