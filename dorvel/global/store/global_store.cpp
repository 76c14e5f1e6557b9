/*
 * Changes the root state and renders it as text: page switches run inside a named action, while
 * user edits reach the record that pages already hold.
 */
#include "dorvel/global/store/global_store.h"

namespace dorvel {

std::string toString(Current current) {
  switch (current) {
    case Current::loading: return "Current.loading";
    case Current::account: return "Current.account";
    case Current::main: return "Current.main";
    case Current::update: return "Current.update";
  }
  // Reached only by a value outside the enumeration, such as one made by a cast.
  return "Current.unknown";
}

void GlobalStore::switchTo(Current value) {
  actions_.run("_GlobalStore.switchTo", [&] { setCurrent(value); });
}

void GlobalStore::editCurrentUser(const std::function<void(User&)>& change) {
  // The same pointer is edited and set again, so holders of currentUserRecord() see the change;
  // setCurrentUser would leave them with the old record.
  std::shared_ptr<User> record = currentUser_.get();
  change(*record);
  currentUser_.set(std::move(record));
}

std::string GlobalStore::toString() const {
  // A token is a credential: its text form never shows it.
  const auto& token = accessToken_.get();
  const auto& locale = locale_.get();
  return "current: " + dorvel::toString(current_.get()) + ",\ncurrentUser: User(" +
         currentUser_.get()->ShortDebugString() + ")" + ",\nforceLogout: " + (forceLogout_.get() ? "true" : "false") +
         ",\nlocale: " + locale.languageCode + "_" + locale.countryCode +
         ",\naccessToken: " + (token ? "<hidden>" : "null") +
         ",\nupdateFilesManager: " + (updateFilesManager_.get() ? "Instance of 'UpdateFilesManager'" : "null") +
         "\n    ";
}

}  // namespace dorvel
