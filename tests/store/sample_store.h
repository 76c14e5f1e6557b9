#pragma once

// A small store written the way the application's stores are: named observables, one action
// controller, a synchronous and an asynchronous action, and a stream of one-off events.

#include "engine/async/completer.h"
#include "engine/store/store.h"

#include <optional>
#include <stdexcept>
#include <string>

namespace vellix::test {

enum class Current { loading, account, main, update };

inline std::string toString(Current current) {
  switch (current) {
    case Current::loading: return "Current.loading";
    case Current::account: return "Current.account";
    case Current::main: return "Current.main";
    case Current::update: return "Current.update";
  }
  return {};
}

class SampleGlobalStore {
 public:
  Current current() const { return current_.get(); }
  void setCurrent(Current value) { current_.set(value); }
  const std::string& currentUser() const { return currentUser_.get(); }
  void setCurrentUser(std::string value) { currentUser_.set(std::move(value)); }
  const std::optional<std::string>& accessToken() const { return accessToken_.get(); }
  void setAccessToken(std::optional<std::string> value) { accessToken_.set(std::move(value)); }

  void switchTo(Current value) {
    actions_.run("_GlobalStore.switchTo", [&] { setCurrent(value); });
  }

  // Writes the user, then fails: the write must still reach the observers.
  void switchToAndFail(Current value) {
    actions_.run("_GlobalStore.switchTo", [&] {
      setCurrent(value);
      throw std::runtime_error("refused");
    });
  }

  // Sets the token, waits for the user record, then sets user and page: two steps.
  QCoro::Task<bool> signIn(std::string token, engine::async::Future<std::string> user) {
    return signIn_.run(signInBody(std::move(token), std::move(user)));
  }

  // A toast to show: an event, not state, so a screen built later never shows an old one.
  engine::store::EventStream<std::string>& toasts() { return toasts_; }

  // Refuses an empty user name with a toast; changes nothing then.
  void rename(std::string name) {
    if (name.empty()) {
      toasts_.publish("The name must not be empty");
      return;
    }
    actions_.run("_GlobalStore.rename", [&] { setCurrentUser(std::move(name)); });
  }

  engine::store::ActionController& actions() { return actions_; }

 private:
  engine::store::ActionTask<bool> signInBody(std::string token, engine::async::Future<std::string> user) {
    setAccessToken(token);
    std::string name = co_await user;
    if (name.empty()) throw std::runtime_error("no user");
    setCurrentUser(name);
    setCurrent(Current::main);
    co_return true;
  }

  engine::store::Observable<Current> current_{"_GlobalStore.current", Current::loading};
  engine::store::Observable<std::string> currentUser_{"_GlobalStore.currentUser"};
  engine::store::Observable<std::optional<std::string>> accessToken_{"_GlobalStore.accessToken"};
  engine::store::AsyncAction signIn_{"_GlobalStore.signIn"};
  engine::store::ActionController actions_{"_GlobalStore"};
  engine::store::EventStream<std::string> toasts_{"_GlobalStore.toasts"};
};

}  // namespace vellix::test
