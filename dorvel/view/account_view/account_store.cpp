/*
 * Drives the sign-in and the two ways a session ends. onLogin runs signIn as an action, which
 * takes a token from the gateway, fetches the user, opens the session and only then shows the main
 * page. Once the token is in use, a failed step passes through rollBack. signOut and onKickedOut
 * each clear the state within one action and publish `signedOut` after it.
 */
#include "dorvel/view/account_view/account_store.h"

#include "dorvel/global/session/session_scope.h"
#include "dorvel/global/store/global_store.h"
#include "dorvel/session/session_store.h"
#include "dorvel/utils/analytics.h"
#include "dorvel/utils/log.h"
#include "dorvel/utils/zyn/pushes.h"
#include "dorvel/utils/zyn/sdk.h"
#include "dorvel/view/account_view/session_worker.h"
#include "dorvel/view/account_view/user_session.h"
#include "dorvel/view/main_view/mobx/main_page_store.h"
#include "engine/async/async.h"
#include "korvan/src/backend_client.h"
#include "korvan/src/gateway.pb.h"

namespace dorvel::account {

namespace {

// The analytics value is cut to 100 bytes: a 140-byte error is sent as its first 100, a shorter
// one whole.
void sendLoginFailed(const std::string& errorText) {
  GAEvent::custom("login_failed", {{"errorcode", errorText.substr(0, 100)}}).send();
}

void reportLoginFailure(const std::string& operation, const std::string& errorText) {
  sendLoginFailed(errorText);
  log(operation + " failed: code=" + escapeForLog(errorText, 200));
}

// A missing key gives an empty text, so a sign-in without "email" still reaches the gateway and
// fails or passes there.
std::string valueOr(const std::map<std::string, std::string>& entries, const std::string& key) {
  auto it = entries.find(key);
  return it == entries.end() ? std::string() : it->second;
}

}  // namespace

std::string toString(AccountPage) { return "AccountPage.login"; }

std::string toString(LoginError error) {
  switch (error) {
    case LoginError::non: return "LoginError.non";
    case LoginError::invalidAccount: return "LoginError.invalidAccount";
    case LoginError::internalError: return "LoginError.internalError";
    case LoginError::noAuthorization: return "LoginError.noAuthorization";
    case LoginError::timeout: return "LoginError.timeout";
  }
  // Reached only by a value outside the enumerators, since each of them returns in the switch.
  return "LoginError.unknown";
}

// valueOr returns copies, so signIn owns its texts and can outlive `credentials`, which is gone
// soon after this returns.
QCoro::Task<LoginError> AccountStore::onLogin(std::map<std::string, std::string> credentials) {
  return onLogin_.run(signIn(valueOr(credentials, "email"), valueOr(credentials, "password")));
}

QCoro::Task<void> AccountStore::onLogout() {
  // Started first and awaited last: the other steps do not wait for the Secret Service.
  QCoro::Task<void> removal = removeSessionInBackground();
  signOut();
  co_await std::move(removal);
}

// The free function needs its `account::` here, because the member of the same name hides it.
std::string AccountStore::toString() const {
  return "accountPage: " + account::toString(accountPage_.get()) + "\n    ";
}

// Also runs when fetching the user failed, before openUserSession was called, so session_.close()
// has to accept a session that was not opened.
void AccountStore::rollBack() {
  global_.setAccessToken(std::nullopt);
  global_.setCurrentUser(User{});
  gateway_.useAccessToken(std::nullopt);
  session_.close();
  // Not awaited, so the login's answer does not wait for the Secret Service. signIn stores a
  // session only near its end, so an entry removed here stems from an earlier sign-in.
  engine::async::fireAndForget(removeSessionInBackground());
}

engine::store::ActionTask<LoginError> AccountStore::signIn(std::string email, std::string password) {
  SignInArgs signInArgs;
  signInArgs.set_email(std::move(email));
  signInArgs.set_password(std::move(password));
  const Wrapper<SignInReply> signedIn = co_await gateway_.signIn(std::move(signInArgs));
  if (signedIn.error) {
    reportLoginFailure("login", *signedIn.error);
    // The codes are compared as whole texts: "1023" gives invalidAccount, while "10230" gives
    // internalError.
    co_return (*signedIn.error == "1023" || *signedIn.error == "1000") ? LoginError::invalidAccount
                                                                       : LoginError::internalError;
  }
  const std::string accessToken = signedIn.value->accesstoken();
  const std::string userId = signedIn.value->userid();
  if (!gateway_.useAccessToken(accessToken)) {
    // A token that cannot travel as metadata: nothing was changed yet.
    reportLoginFailure("login", "unusable token");
    co_return LoginError::internalError;
  }
  // Set only after the gateway took the token, which is why the returns above need no rollBack.
  // From here on a failure must call it, as both the gateway and the global store hold the token.
  global_.setAccessToken(accessToken);

  GetUserArgs getUserArgs;
  getUserArgs.set_userid(userId);
  const Wrapper<GetUserReply> fetched = co_await gateway_.getUser(std::move(getUserArgs));
  if (fetched.error) {
    reportLoginFailure("get user", *fetched.error);
    rollBack();
    co_return LoginError::internalError;
  }
  global_.setCurrentUser(fetched.value->value());

  const SessionOpened opened = co_await openUserSession(session_, userId, accessToken);
  if (!opened.ok) {
    sendLoginFailed(opened.error);  // openUserSession logged which step failed
    rollBack();
    co_return LoginError::internalError;
  }
  // Read after the waits, so a change of the setting during the sign-in still counts. When it is
  // off nothing is stored, and a failed store is only logged: the login succeeds all the same.
  if (rememberMe_.get() && !co_await persistSessionInBackground(userId, accessToken)) {
    log("Session not remembered: the Secret Service did not store it", LogLevel::warning);
  }
  GAEvent::custom("login_success", {{"user_id", global_.currentUser().id()}}).send();
  // Comes last, so the main page is not shown before the token, the user and the session are in
  // place.
  global_.switchTo(Current::main);
  co_return LoginError::non;
}

void AccountStore::signOut() {
  actions_.run("_AccountStore.onLogout", [this] {
    global_.setAccessToken(std::nullopt);
    global_.setCurrentUser(User{});
    gateway_.useAccessToken(std::nullopt);
    global_.switchTo(Current::account);
    session_.close();
    zyn::sendLogoutMessage();
  });
  // Published after the action has ended, so listeners find the user cleared and the session
  // closed.
  signedOut_.publish(SignOut::logout);
}

void AccountStore::onKickedOut() {
  actions_.run("_AccountStore.onKickedOut", [this] {
    global_.setAccessToken(std::nullopt);
    global_.setCurrentUser(User{});
    global_.switchTo(Current::account);
    mainPage_.switchTo(main_view::PageEnum::mySpace);
    // Stands where signOut calls gateway_.useAccessToken(std::nullopt): this path does not go
    // through `gateway_`.
    korvan::initializeBackendClient();
    session_.close();
    zyn::accountSingleSignOn();
  });
  signedOut_.publish(SignOut::kickedOut);
}

}  // namespace dorvel::account
