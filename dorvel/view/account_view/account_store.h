#pragma once

// The sign-in store behind the login screen: `onLogin` signs a user in and brings every per-user
// service up before it shows the main window; `onLogout` takes all of it down again.
//
// Sign-in either completes or leaves the signed-out state behind: a failure after the gateway
// accepted the credentials clears the token and user, removes the remembered session, rebuilds the
// gateway client without a token and closes the chat stream and the per-user database. The session
// is remembered only after everything succeeded. UI loop only.

#include "engine/store/store.h"

#include <QCoro/QCoroTask>

#include <map>
#include <string>

namespace korvan {
class AccountGateway;
}

namespace dorvel {
class GlobalStore;
class SessionScope;
namespace main_view {
class MainPageStore;
}  // namespace main_view
}  // namespace dorvel

namespace dorvel::account {

enum class AccountPage { login };
std::string toString(AccountPage page);

enum class LoginError { non, invalidAccount, internalError, noAuthorization, timeout };
// "LoginError.non" and so on.
std::string toString(LoginError error);

// How a signed-in session ended: the user logged out, or the account signed in elsewhere.
enum class SignOut { logout, kickedOut };

class AccountStore {
 public:
  // Every gateway call of the sign-in and the logout goes through `gateway`. The token, the user and
  // the shown page go to `global`, a forced logout resets `mainPage`, and `session` is the scope
  // that sign-in opens and logout closes. All of them outlive the store.
  AccountStore(korvan::AccountGateway& gateway, GlobalStore& global, main_view::MainPageStore& mainPage,
               SessionScope& session)
      : gateway_(gateway), global_(global), mainPage_(mainPage), session_(session) {}
  AccountStore(const AccountStore&) = delete;
  AccountStore& operator=(const AccountStore&) = delete;

  AccountPage accountPage() const { return accountPage_.get(); }
  bool rememberMe() const { return rememberMe_.get(); }
  void setRememberMe(bool value) { rememberMe_.set(value); }

  // `credentials` holds "email" and "password". Always answers: "1023" and "1000" from the
  // gateway are `invalidAccount`, every other failure `internalError`.
  QCoro::Task<LoginError> onLogin(std::map<std::string, std::string> credentials);
  // Signs out: the login screen shows and the chat stream and the per-user database are closed
  // before the first wait; the task ends once the remembered session is removed too.
  QCoro::Task<void> onLogout();

  // The forced logout when the account signed in elsewhere: the token and the user go, the login
  // screen shows, the chat stream and the per-user database close (the chat store empties) and the
  // game launcher is told; `signedOut` then asks for the kicked-out dialog. The remembered session
  // stays, and the companions get no logout message.
  void onKickedOut();

  // Published by a logout and by the forced logout once the session is closed, before the login
  // screen is built: the window closes everything it shows over its pages (work started there
  // drops its results by the session's tickets) and, after a kick-out, shows the kicked-out dialog.
  engine::store::EventStream<SignOut>& signedOut() { return signedOut_; }

  // "accountPage: AccountPage.login\n    "
  std::string toString() const;

 private:
  engine::store::ActionTask<LoginError> signIn(std::string email, std::string password);
  // The synchronous steps of onLogout, as one action.
  void signOut();
  void rollBack();

  korvan::AccountGateway& gateway_;
  GlobalStore& global_;
  main_view::MainPageStore& mainPage_;
  SessionScope& session_;
  engine::store::Observable<AccountPage> accountPage_{"_AccountStore.accountPage", AccountPage::login};
  engine::store::Observable<bool> rememberMe_{"_AccountStore.rememberMe", false};
  engine::store::AsyncAction onLogin_{"_AccountStore.onLogin"};
  engine::store::ActionController actions_{"_AccountStore"};
  engine::store::EventStream<SignOut> signedOut_{"_AccountStore.signedOut"};
};

}  // namespace dorvel::account
