/*
 * Remembers a signed-in session across runs, split over two places: the access token goes to the
 * Secret Service through libsecret, the user id and the per-user flags to the preferences. The
 * user id is the gate: recovery looks at it first, saving writes it last and removal deletes it
 * first. A token found only in the preferences is moved to the Secret Service during recovery. The
 * libsecret calls are synchronous, so the calling thread waits for them.
 */
#include "dorvel/session/session_store.h"

#include <libsecret/secret.h>

#include <memory>
#include <string_view>

#include "dorvel/utils/log.h"
#include "dorvel/utils/metadata_text.h"
#include "dorvel/utils/shared_preference.h"

namespace dorvel::session {
namespace {

const PreferenceKey kUserIdKey{"SOFTWARE", "vellix", "Desktop", "USERID"};
const PreferenceKey kTokenKey{"SOFTWARE", "vellix", "Desktop", "TOKEN"};
// The Secret Service item is found by this attribute value: the token key's components joined.
constexpr char kTokenName[] = "SOFTWARE.vellix.Desktop.TOKEN";
constexpr char kFlagPrefix[] = "vellix.user.murmel.initialized.";

// Built once and kept for the life of the process, so the pointer stays valid for every call. The
// zeroed value leaves the attribute after "key" without a name, which is how libsecret finds the
// end of the list.
const SecretSchema* tokenSchema() {
  static const SecretSchema schema = [] {
    SecretSchema value{};
    value.name = "com.vellix.Desktop.Session";
    value.flags = SECRET_SCHEMA_NONE;
    value.attributes[0] = {"key", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return value;
  }();
  return &schema;
}

// Logs the failure (never the secret) and frees the error.
void logSecretFailure(std::string_view what, GError* error) {
  // The error may be null, since a store can report failure without setting one. When there is one
  // it is freed below, so callers must not touch it afterwards.
  log(std::string(what) + ": " + escapeForLog(error != nullptr ? error->message : "unknown failure", 200),
      LogLevel::warning);
  if (error != nullptr) g_error_free(error);
}

// Owners of GLib references, released on every path out.
struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct ObjectListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct SecretValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using OwnedService = std::unique_ptr<SecretService, ObjectUnref>;
using OwnedCollection = std::unique_ptr<SecretCollection, ObjectUnref>;
using OwnedItems = std::unique_ptr<GList, ObjectListFree>;
using OwnedAttributes = std::unique_ptr<GHashTable, HashTableUnref>;
using OwnedValue = std::unique_ptr<SecretValue, SecretValueUnref>;

// The Secret Service with a session for moving secrets, or null (logged) when there is none.
OwnedService connectService() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (service == nullptr) logSecretFailure("Secret Service unavailable", error);
  return OwnedService(service);
}

// Search, store and clear all use this one attribute set, which is what makes them reach the same
// item. The null ends the variadic list.
OwnedAttributes tokenAttributes() {
  return OwnedAttributes(secret_attributes_build(tokenSchema(), "key", kTokenName, nullptr));
}

// Separates "no token stored" from "could not look". Only the first, available with no token, lets
// recoverSession go on to the plain copy in the preferences.
struct Lookup {
  bool available = false;  // the Secret Service answered and the token's item, if any, is unlocked
  std::optional<std::string> token;
};

// Never asks to unlock: a locked keyring reads as no token instead of prompting at start-up.
Lookup lookUpToken() {
  const OwnedService service = connectService();
  if (!service.get()) return {};
  GError* error = nullptr;
  const OwnedAttributes attributes = tokenAttributes();
  // Without the flag for all matches the search returns at most one item, and without the unlock
  // flag a locked item comes back locked, with no prompt.
  const OwnedItems items(secret_service_search_sync(service.get(), tokenSchema(), attributes.get(),
                                                    SECRET_SEARCH_LOAD_SECRETS, nullptr, &error));
  // The error decides, not the list: a null list is also the normal answer when nothing matches.
  if (error != nullptr) {
    logSecretFailure("Secret Service lookup failed", error);
    return {};
  }
  if (items.get() == nullptr) return {true, std::nullopt};
  auto* item = static_cast<SecretItem*>(items.get()->data);
  if (secret_item_get_locked(item)) {
    log("Secret Service keyring is locked; no remembered session", LogLevel::info);
    return {};
  }
  // The text belongs to the value, so it is copied into a string before the value is released on
  // return. A missing secret, or one that is not text, reads as no token.
  const OwnedValue value(secret_item_get_secret(item));
  const gchar* text = value.get() != nullptr ? secret_value_get_text(value.get()) : nullptr;
  return {true, text != nullptr ? std::optional<std::string>(text) : std::nullopt};
}

// Stores only into an unlocked default keyring, so storing never prompts either.
bool storeToken(const std::string& token) {
  const OwnedService service = connectService();
  if (!service.get()) return false;
  GError* error = nullptr;
  const OwnedCollection collection(secret_collection_for_alias_sync(service.get(), SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_NONE, nullptr, &error));
  if (error != nullptr) {
    logSecretFailure("Secret Service keyring unavailable", error);
    return false;
  }
  // The lookup can give no collection without setting an error, when no keyring has the default
  // alias, so null is tested apart from the error.
  if (!collection.get() || secret_collection_get_locked(collection.get())) {
    log("Secret Service keyring is missing or locked; session not remembered", LogLevel::warning);
    return false;
  }
  const OwnedAttributes attributes = tokenAttributes();
  // A length of -1 makes libsecret measure the text up to its terminating null.
  const OwnedValue value(secret_value_new(token.c_str(), -1, "text/plain"));
  const gboolean stored =
      secret_service_store_sync(service.get(), tokenSchema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                "Vellix Desktop session", value.get(), nullptr, &error);
  if (error != nullptr || !stored) {
    logSecretFailure("Secret Service store failed", error);
    return false;
  }
  return true;
}

// A failure is logged but not returned, so removeSession carries on with its remaining step either
// way.
void clearToken() {
  const OwnedService service = connectService();
  if (!service.get()) return;
  GError* error = nullptr;
  const OwnedAttributes attributes = tokenAttributes();
  secret_service_clear_sync(service.get(), tokenSchema(), attributes.get(), nullptr, &error);
  if (error != nullptr) logSecretFailure("Secret Service clear failed", error);
}

// A token kept by earlier versions in the plain preferences, as one byte per character.
std::optional<std::string> migratePlainToken(SharedPreference& preferences) {
  const auto bytes = preferences.getBytes(kTokenKey);
  if (!bytes) return std::nullopt;
  std::string token(bytes->begin(), bytes->end());
  if (!isValidAccessToken(token)) {
    log("Stored session token is not printable text; ignored", LogLevel::warning);
    return std::nullopt;
  }
  // Only once it is safe in the Secret Service does it leave the preferences.
  if (!storeToken(token)) return std::nullopt;
  preferences.remove(kTokenKey);
  return token;
}

std::string flagName(const std::string& userId) { return kFlagPrefix + userId; }

}  // namespace

// The one rule for tokens, applied before saving, after reading from the Secret Service and before
// migrating. The empty string is refused here explicitly.
bool isValidAccessToken(std::string_view token) { return !token.empty() && canTravelAsMetadata(token); }

bool persistSession(const std::string& userId, const std::string& accessToken) {
  if (!isValidAccessToken(accessToken)) {
    log("Session not remembered: the token is not printable text", LogLevel::warning);
    return false;
  }
  // The token goes first: if it cannot be stored, the function returns before any new user id is
  // written.
  if (!storeToken(accessToken)) return false;
  return SharedPreference::getInstance()->setString(kUserIdKey, userId);
}

std::optional<std::string> recoverSession() {
  auto preferences = SharedPreference::getInstance();
  if (!preferences->getString(kUserIdKey)) return std::nullopt;
  const Lookup lookup = lookUpToken();
  // Stops here when the keyring is locked or unreachable, so the plain copy is neither used nor
  // moved while the state of the stored token is unknown.
  if (!lookup.available) return std::nullopt;
  if (lookup.token) {
    if (isValidAccessToken(*lookup.token)) return lookup.token;
    log("Stored session token is not printable text; ignored", LogLevel::warning);
    return std::nullopt;
  }
  return migratePlainToken(*preferences);
}

std::optional<std::string> storedUserId() { return SharedPreference::getInstance()->getString(kUserIdKey); }

void removeSession() {
  auto preferences = SharedPreference::getInstance();
  // Once the user id is gone recoverSession answers none, even if clearing the token then fails.
  // The plain copy is removed too, or a later recovery could migrate it back.
  preferences->remove(kUserIdKey);
  clearToken();
  preferences->remove(kTokenKey);
}

bool hasUserMurmelInitialized(const std::string& userId) {
  // Only the presence of the entry counts, not its number. For user "42" the key is
  // "vellix.user.murmel.initialized.42"; removeSession leaves it alone, so the flag outlasts a
  // sign-out.
  return SharedPreference::getInstance()->getInt64({flagName(userId)}).has_value();
}

void markUserMurmelInitialized(const std::string& userId) {
  SharedPreference::getInstance()->setInt64({flagName(userId)}, 1);
}

void clearUserMurmelInitialized(const std::string& userId) {
  SharedPreference::getInstance()->remove({flagName(userId)});
}

}  // namespace dorvel::session
