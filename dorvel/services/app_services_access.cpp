// The free accessors of the stores, answering the running application object. Apart from its
// constructor, so that the store libraries link this without linking each other.
#include "dorvel/services/app_services.h"

#include "dorvel/view/account_view/user_session.h"

#include <cassert>

namespace dorvel {

namespace {

AppServices* runningServices = nullptr;

}  // namespace

void AppServices::setRunning(AppServices* services) {
  assert(services == nullptr || runningServices == nullptr);  // one at a time
  runningServices = services;
}

AppServices& AppServices::running() {
  assert(runningServices != nullptr);
  return *runningServices;
}

GlobalStore& globalStore() { return AppServices::running().globalStore(); }

namespace main_view {

MainPageStore& mainPageStore() { return AppServices::running().mainPageStore(); }

UserPresence& ownPresence() { return AppServices::running().ownPresence(); }

}  // namespace main_view

namespace account {

AccountStore& accountStore() { return AppServices::running().accountStore(); }

SessionScope& userSession() { return AppServices::running().userSession().scope(); }

}  // namespace account

}  // namespace dorvel
