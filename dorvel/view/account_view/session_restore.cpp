/*
 * Tries to sign the user in at launch from a remembered session. The stored token is checked by
 * the gateway, then installed in the gateway and the global store, and only then is the user
 * fetched and the main page opened. A false result means the caller has no signed-in user. The
 * three references are used across waits, so they must outlive the coroutine.
 */
#include "dorvel/view/account_view/session_restore.h"

#include "dorvel/global/store/global_store.h"
#include "dorvel/utils/analytics.h"
#include "dorvel/utils/configuration.h"
#include "dorvel/utils/log.h"
#include "dorvel/utils/wrapper.h"
#include "dorvel/view/account_view/session_worker.h"
#include "dorvel/view/account_view/user_session.h"
#include "engine/async/async.h"
#include "korvan/src/account_gateway.h"
#include "korvan/src/gateway.pb.h"

namespace dorvel::account {

namespace {

void sendDesktopLaunch(bool signedIn, const std::optional<std::string>& userId) {
  GAEvent::Attributes attributes{{"login_status", signedIn ? "true" : "false"}};
  if (userId) attributes.emplace_back("user_id", *userId);
  GAEvent::custom("desktop_launch", std::move(attributes)).send();
}

}  // namespace

QCoro::Task<bool> recoverGlobalState(korvan::AccountGateway& gateway, GlobalStore& global, SessionScope& session) {
  const RememberedSession remembered = co_await recoverSessionInBackground();
  if (!remembered.accessToken || !remembered.userId) {
    sendDesktopLaunch(false, std::nullopt);
    co_return false;
  }
  const std::string token = *remembered.accessToken;
  const std::string userId = *remembered.userId;

  CheckTokenArgs checkArgs;
  checkArgs.set_accesstoken(token);
  const Wrapper<CheckTokenReply> checked = co_await gateway.checkToken(std::move(checkArgs));
  // A failed check says nothing about the token, so the stored session is kept for a later launch.
  if (checked.error) {
    log("check token failed: code=" + escapeForLog(*checked.error, 200));
    sendDesktopLaunch(false, std::nullopt);
    co_return false;
  }
  if (!checked.value->valid()) {
    // Here the gateway did answer and rejected the token, so the stored session is removed.
    co_await removeSessionInBackground();
    sendDesktopLaunch(false, std::nullopt);
    co_return false;
  }

  if (!gateway.useAccessToken(token)) {
    sendDesktopLaunch(false, userId);
    co_return false;
  }
  global.setAccessToken(token);
  GetUserArgs userArgs;
  userArgs.set_userid(userId);
  const Wrapper<GetUserReply> fetched = co_await gateway.getUser(std::move(userArgs));
  if (fetched.error) {
    log("get user failed: code=" + escapeForLog(*fetched.error, 200));
    // Undoes both earlier steps, so that neither the gateway nor the store keeps a token without a
    // user.
    gateway.useAccessToken(std::nullopt);
    global.setAccessToken(std::nullopt);
    sendDesktopLaunch(false, userId);
    co_return false;
  }
  global.setCurrentUser(fetched.value->value());
  // The user is set first, so the main page finds it in place.
  global.switchTo(Current::main);

  if (!(co_await openUserSession(session, global.currentUser().id(), token)).ok) co_return true;
  sendDesktopLaunch(true, userId);
  co_return true;
}

}  // namespace dorvel::account
