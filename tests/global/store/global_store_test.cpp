/*
 * Checks the application-wide store: its values at the start, how a page switch reaches observers,
 * and what its text form gives away. Most tests build a GlobalStore of their own, so they start
 * from fresh values. The last one asks the running application instead and compares addresses.
 */
#include "dorvel/global/store/global_store.h"
#include "tests/support/app_test.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

using dorvel::Current;
using dorvel::GlobalStore;
using engine::store::autorun;

class GlobalStoreTest : public vellix::test::AppTest {};

TEST_F(GlobalStoreTest, StartsSignedOutOnTheLoadingPage) {
  GlobalStore store;
  EXPECT_EQ(store.current(), Current::loading);
  EXPECT_EQ(store.currentUser().id(), "");
  EXPECT_FALSE(store.accessToken().has_value());
  EXPECT_FALSE(store.forceLogout());
  EXPECT_EQ(store.locale(), (dorvel::Locale{"en", "US"}));
  EXPECT_EQ(store.updateFilesManager(), nullptr);
}

TEST_F(GlobalStoreTest, SwitchToNotifiesOnceAlsoForTheSamePage) {
  GlobalStore store;
  std::vector<Current> seen;
  // The autorun runs at once, which puts `loading` first in `seen`. Three switches then add three
  // entries, including the repeated `account`.
  auto disposer = autorun([&] { seen.push_back(store.current()); });
  store.switchTo(Current::account);
  store.switchTo(Current::account);
  store.switchTo(Current::main);
  EXPECT_EQ(seen, (std::vector<Current>{Current::loading, Current::account, Current::account, Current::main}));
}

TEST_F(GlobalStoreTest, AtomsCarryTheStoreNames) {
  GlobalStore store;
  EXPECT_EQ(store.actions().name(), "_GlobalStore");
  EXPECT_EQ(dorvel::toString(Current::update), "Current.update");
}

TEST_F(GlobalStoreTest, TextFormMasksTheToken) {
  GlobalStore store;
  store.setAccessToken("secret-token-value");
  const std::string text = store.toString();
  EXPECT_EQ(text.find("secret-token-value"), std::string::npos);
  // Searching backwards from position 0 can only match at the start, so this checks the prefix.
  EXPECT_EQ(text.rfind("current: Current.loading,\ncurrentUser: ", 0), 0u);
  EXPECT_NE(text.find(",\naccessToken: <hidden>,\nupdateFilesManager: null\n    "), std::string::npos);
}

// The pages are handed the owner's stores, not copies.
TEST_F(GlobalStoreTest, TheGlobalIsOneInstance) {
  EXPECT_EQ(&app().pageStores().global, &app().globalStore());
  EXPECT_EQ(&app().pageStores().mainPage, &app().mainPageStore());
}

}  // namespace
