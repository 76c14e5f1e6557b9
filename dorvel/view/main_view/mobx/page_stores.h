#pragma once

// The stores a page of the signed-in window reads and changes, handed to it by the page table
// (dorvel/main/pages.cpp) from the application object. Pages that use one store take that store
// alone; pages that frame themselves with the navigation column take these, which it needs.
//
//   auto* page = new MyProjectView(stores, editSpaceInfo);
//   stores.mainPage.switchTo(PageEnum::space);
//
// References into the application object, which outlives every page.

namespace dorvel {
class GlobalStore;
namespace account {
class AccountStore;
}  // namespace account
}  // namespace dorvel

namespace dorvel::main_view {

class MainPageStore;
class UserPresence;

struct PageStores {
  GlobalStore& global;
  MainPageStore& mainPage;
  account::AccountStore& accounts;
  // The signed-in user's own presence (offline until the chat is set up).
  UserPresence& ownPresence;
};

}  // namespace dorvel::main_view
