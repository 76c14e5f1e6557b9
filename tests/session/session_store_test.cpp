/*
 * Checks that a session is kept in two halves, the user id in the preferences and the token in the
 * Secret Service, and that recovery needs both. The tests go through persistSession,
 * recoverSession and removeSession, then look at each half separately, the token through libsecret
 * itself. The keyring is not part of the temporary home, so the fixture removes the session before
 * and after each test to keep one test's token out of the next.
 */
#include "dorvel/session/session_store.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "dorvel/utils/shared_preference.h"
#include "tests/support/test_support.h"

namespace {

using dorvel::SharedPreference;

const dorvel::PreferenceKey kUserIdKey{"SOFTWARE", "vellix", "Desktop", "USERID"};
// Under this key the preferences only ever hold a plain token. The keyring item is found by the
// same four parts joined with dots.
const dorvel::PreferenceKey kTokenKey{"SOFTWARE", "vellix", "Desktop", "TOKEN"};

// Runs inside tools/with-keyring.sh: a private session bus with an unlocked keyring.
class SessionStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { dorvel::session::removeSession(); }
  // Runs while home_ still exists, because members are destroyed after TearDown.
  void TearDown() override { dorvel::session::removeSession(); }

  // The item as the Secret Service holds it, read directly.
  static std::optional<std::string> storedSecret() {
    // The zeroed schema matters: libsecret reads attributes until one without a name. With
    // SECRET_SCHEMA_NONE the schema name takes part in the match, so a different name would find
    // nothing.
    const SecretSchema schema = [] {
      SecretSchema value{};
      value.name = "com.vellix.Desktop.Session";
      value.flags = SECRET_SCHEMA_NONE;
      value.attributes[0] = {"key", SECRET_SCHEMA_ATTRIBUTE_STRING};
      return value;
    }();
    GError* error = nullptr;
    // A null result means either no item or a failed lookup, so the error is checked on its own.
    // The last nullptr ends the attribute list.
    gchar* secret =
        secret_password_lookup_sync(&schema, nullptr, &error, "key", "SOFTWARE.vellix.Desktop.TOKEN", nullptr);
    EXPECT_EQ(error, nullptr);
    if (error != nullptr) g_error_free(error);
    if (secret == nullptr) return std::nullopt;
    // Copied first, because secret_password_free wipes and releases the buffer.
    std::string text = secret;
    secret_password_free(secret);
    return text;
  }

  vellix::test::TempHome home_;
};

TEST_F(SessionStoreTest, PersistedSessionIsRecoveredLater) {
  ASSERT_TRUE(dorvel::session::persistSession("user-1", "token-abc"));
  EXPECT_EQ(dorvel::session::recoverSession(), "token-abc");
  EXPECT_EQ(SharedPreference::getInstance()->getString(kUserIdKey), "user-1");
  EXPECT_EQ(storedSecret(), "token-abc");
  // The token must not appear in the preferences file on disk in readable form.
  EXPECT_EQ(vellix::test::readFile(home_.root() / ".config/vellix/preferences.json").find("token-abc"),
            std::string::npos);

  // No removal in between: a second sign-in replaces both halves.
  ASSERT_TRUE(dorvel::session::persistSession("user-2", "token-def"));
  EXPECT_EQ(dorvel::session::recoverSession(), "token-def");
  EXPECT_EQ(SharedPreference::getInstance()->getString(kUserIdKey), "user-2");
}

TEST_F(SessionStoreTest, RemovedSessionIsGone) {
  ASSERT_TRUE(dorvel::session::persistSession("user-1", "token-abc"));
  dorvel::session::removeSession();
  EXPECT_FALSE(dorvel::session::recoverSession());
  EXPECT_FALSE(SharedPreference::getInstance()->getString(kUserIdKey));
  EXPECT_FALSE(storedSecret());
  dorvel::session::removeSession();  // again: nothing to remove, no error
}

TEST_F(SessionStoreTest, TokenWithoutAStoredUserIdIsNoSession) {
  ASSERT_TRUE(dorvel::session::persistSession("user-1", "token-abc"));
  // Leaves the token in the keyring, so only the missing user id can make the recovery fail.
  ASSERT_TRUE(SharedPreference::getInstance()->remove(kUserIdKey));
  EXPECT_FALSE(dorvel::session::recoverSession());
}

TEST_F(SessionStoreTest, TokenOutsidePrintableAsciiIsRefused) {
  // A control character, a letter of two UTF-8 bytes (0xC3 0xA9) and the empty token. A refusal
  // writes neither half, not even the valid user id.
  for (const std::string& token : {std::string("tok\nen"), std::string("t\xc3\xa9"), std::string()}) {
    EXPECT_FALSE(dorvel::session::persistSession("user-1", token));
    EXPECT_FALSE(storedSecret());
    EXPECT_FALSE(SharedPreference::getInstance()->getString(kUserIdKey));
  }
}

TEST_F(SessionStoreTest, PlainTokenOfEarlierVersionsMovesIntoTheSecretService) {
  auto preferences = SharedPreference::getInstance();
  ASSERT_TRUE(preferences->setString(kUserIdKey, "user-1"));
  ASSERT_TRUE(preferences->setBytes(kTokenKey, {'o', 'l', 'd', '-', 't', 'o', 'k'}));

  // Recovery does the move as a side effect: it returns the plain token, stores it in the keyring
  // and deletes the preference. The second recovery below can therefore only read the keyring.
  EXPECT_EQ(dorvel::session::recoverSession(), "old-tok");
  EXPECT_FALSE(SharedPreference::getInstance()->getBytes(kTokenKey));
  EXPECT_EQ(storedSecret(), "old-tok");
  EXPECT_EQ(dorvel::session::recoverSession(), "old-tok");
}

TEST_F(SessionStoreTest, RemoveAlsoDeletesAPlainTokenLeftInThePreferences) {
  auto preferences = SharedPreference::getInstance();
  ASSERT_TRUE(preferences->setString(kUserIdKey, "user-1"));
  ASSERT_TRUE(preferences->setBytes(kTokenKey, {'o', 'l', 'd'}));
  dorvel::session::removeSession();
  auto later = SharedPreference::getInstance();
  EXPECT_FALSE(later->getBytes(kTokenKey));
  EXPECT_FALSE(later->getString(kUserIdKey));
}

TEST_F(SessionStoreTest, FirstSyncFlagIsPerUser) {
  EXPECT_FALSE(dorvel::session::hasUserMurmelInitialized("u1"));
  dorvel::session::markUserMurmelInitialized("u1");
  EXPECT_TRUE(dorvel::session::hasUserMurmelInitialized("u1"));
  EXPECT_FALSE(dorvel::session::hasUserMurmelInitialized("u2"));
  // The flag is the integer 1 under a single-part key that ends in the user id, which keeps u1 and
  // u2 apart.
  EXPECT_EQ(SharedPreference::getInstance()->getInt64({"vellix.user.murmel.initialized.u1"}), 1);
  dorvel::session::removeSession();
  EXPECT_TRUE(dorvel::session::hasUserMurmelInitialized("u1"));  // a logout keeps it
  dorvel::session::markUserMurmelInitialized("u2");
  dorvel::session::clearUserMurmelInitialized("u1");
  EXPECT_FALSE(dorvel::session::hasUserMurmelInitialized("u1"));
  EXPECT_TRUE(dorvel::session::hasUserMurmelInitialized("u2"));
}

// Locks every collection of the Secret Service, as a screen lock or the user would.
void lockKeyring() {
  GError* error = nullptr;
  // Without the load flag, secret_service_get_collections would return null.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_NE(service, nullptr);
  GList* collections = secret_service_get_collections(service);
  ASSERT_NE(collections, nullptr);
  secret_service_lock_sync(service, collections, nullptr, nullptr, &error);
  EXPECT_EQ(error, nullptr);
  if (error != nullptr) g_error_free(error);
  // The caller owns the list and one reference to each collection. Nothing here unlocks the
  // collections again.
  g_list_free_full(collections, g_object_unref);
  g_object_unref(service);
}

TEST_F(SessionStoreTest, LockedKeyringReadsAsNoSessionAndStoresNothing) {
  ASSERT_TRUE(dorvel::session::persistSession("user-1", "token-abc"));
  lockKeyring();
  EXPECT_FALSE(dorvel::session::recoverSession());
  EXPECT_FALSE(dorvel::session::persistSession("user-2", "token-def"));
  // The failed persist left the first user id in place, so user-2 is not paired with the token of
  // user-1.
  EXPECT_EQ(SharedPreference::getInstance()->getString(kUserIdKey), "user-1");
}

}  // namespace
