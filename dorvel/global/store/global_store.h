#pragma once

// The application's root state: which of the four top-level pages is shown, who is signed in with
// which token, and the update manager the loading screen hands to the update screen.
//
//   global.switchTo(dorvel::Current::account);   // one change for the observers
//
// The application object owns the one the program runs on (AppServices::globalStore) and hands it
// to what reads or changes it. UI loop only.

#include "engine/store/store.h"
#include "korvan/src/identity.pb.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace dorvel {

namespace update {
class UpdateFilesManager;
}

// The top-level pages; `loading` is shown first.
enum class Current { loading, account, main, update };

// "Current.loading" and so on.
std::string toString(Current current);

// A fixed locale: language and country codes.
struct Locale {
  std::string languageCode;
  std::string countryCode;
  bool operator==(const Locale&) const = default;
};

class GlobalStore {
 public:
  GlobalStore() = default;
  GlobalStore(const GlobalStore&) = delete;
  GlobalStore& operator=(const GlobalStore&) = delete;

  Current current() const { return current_.get(); }
  void setCurrent(Current value) { current_.set(value); }

  // The empty User (every field unset) while nobody is signed in.
  const User& currentUser() const { return *currentUser_.get(); }
  // The signed-in user's record itself, for a page that shows it: edits written by editCurrentUser
  // show there when it is read again.
  std::shared_ptr<const User> currentUserRecord() const { return currentUser_.get(); }
  // Another user signed in (or none): a record of its own.
  void setCurrentUser(User value) { currentUser_.set(std::make_shared<User>(std::move(value))); }
  // Writes `change` into the signed-in user's record itself.
  void editCurrentUser(const std::function<void(User&)>& change);

  bool forceLogout() const { return forceLogout_.get(); }
  // English, United States.
  const Locale& locale() const { return locale_.get(); }

  const std::optional<std::string>& accessToken() const { return accessToken_.get(); }
  void setAccessToken(std::optional<std::string> value) { accessToken_.set(std::move(value)); }

  const std::shared_ptr<update::UpdateFilesManager>& updateFilesManager() const { return updateFilesManager_.get(); }
  void setUpdateFilesManager(std::shared_ptr<update::UpdateFilesManager> value) {
    updateFilesManager_.set(std::move(value));
  }

  // Shows another top-level page: the action "_GlobalStore.switchTo".
  void switchTo(Current value);

  // The fields in declaration order; the access token is masked.
  std::string toString() const;

  engine::store::ActionController& actions() { return actions_; }

 private:
  engine::store::Observable<Current> current_{"_GlobalStore.current", Current::loading};
  engine::store::Observable<std::shared_ptr<User>> currentUser_{"_GlobalStore.currentUser", std::make_shared<User>()};
  engine::store::Observable<bool> forceLogout_{"_GlobalStore.forceLogout", false};
  engine::store::Observable<Locale> locale_{"_GlobalStore.locale", Locale{"en", "US"}};
  engine::store::Observable<std::optional<std::string>> accessToken_{"_GlobalStore.accessToken"};
  engine::store::Observable<std::shared_ptr<update::UpdateFilesManager>> updateFilesManager_{
      "_GlobalStore.updateFilesManager"};
  engine::store::ActionController actions_{"_GlobalStore"};
};

}  // namespace dorvel
