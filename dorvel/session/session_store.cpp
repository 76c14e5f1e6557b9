#include "dorvel/session/session_store.h"

#include <libsecret/secret.h>

#include <algorithm>
#include <string_view>

#include "dorvel/utils/log.h"
#include "dorvel/utils/shared_preference.h"

namespace dorvel::session {
namespace {

const PreferenceKey kUserIdKey{"SOFTWARE", "vellix", "Desktop", "USERID"};
const PreferenceKey kTokenKey{"SOFTWARE", "vellix", "Desktop", "TOKEN"};
// The Secret Service item is found by this attribute value: the token key's components joined.
constexpr char kTokenName[] = "SOFTWARE.vellix.Desktop.TOKEN";
constexpr char kFlagPrefix[] = "vellix.user.murmel.initialized.";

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
  log(std::string(what) + ": " + escapeForLog(error != nullptr ? error->message : "unknown failure", 200),
      LogLevel::warning);
  if (error != nullptr) g_error_free(error);
}

struct Lookup {
  bool available = false;  // the Secret Service answered
  std::optional<std::string> token;
};

Lookup lookUpToken() {
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(tokenSchema(), nullptr, &error, "key", kTokenName, nullptr);
  if (error != nullptr) {
    logSecretFailure("Secret Service lookup failed", error);
    return {};
  }
  Lookup lookup{true, std::nullopt};
  if (secret != nullptr) {
    lookup.token = secret;
    secret_password_free(secret);
  }
  return lookup;
}

bool storeToken(const std::string& token) {
  GError* error = nullptr;
  const gboolean stored = secret_password_store_sync(tokenSchema(), SECRET_COLLECTION_DEFAULT, "Vellix Desktop session",
                                                     token.c_str(), nullptr, &error, "key", kTokenName, nullptr);
  if (error != nullptr || !stored) {
    logSecretFailure("Secret Service store failed", error);
    return false;
  }
  return true;
}

void clearToken() {
  GError* error = nullptr;
  secret_password_clear_sync(tokenSchema(), nullptr, &error, "key", kTokenName, nullptr);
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

bool isValidAccessToken(std::string_view token) {
  return !token.empty() && std::all_of(token.begin(), token.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

bool persistSession(const std::string& userId, const std::string& accessToken) {
  if (!isValidAccessToken(accessToken)) {
    log("Session not remembered: the token is not printable text", LogLevel::warning);
    return false;
  }
  if (!storeToken(accessToken)) return false;
  return SharedPreference::getInstance()->setString(kUserIdKey, userId);
}

std::optional<std::string> recoverSession() {
  auto preferences = SharedPreference::getInstance();
  if (!preferences->getString(kUserIdKey)) return std::nullopt;
  const Lookup lookup = lookUpToken();
  if (!lookup.available) return std::nullopt;
  if (lookup.token) {
    if (isValidAccessToken(*lookup.token)) return lookup.token;
    log("Stored session token is not printable text; ignored", LogLevel::warning);
    return std::nullopt;
  }
  return migratePlainToken(*preferences);
}

void removeSession() {
  auto preferences = SharedPreference::getInstance();
  preferences->remove(kUserIdKey);
  clearToken();
  preferences->remove(kTokenKey);
}

bool hasUserMurmelInitialized(const std::string& userId) {
  return SharedPreference::getInstance()->getInt64({flagName(userId)}).has_value();
}

void markUserMurmelInitialized(const std::string& userId) {
  SharedPreference::getInstance()->setInt64({flagName(userId)}, 1);
}

}  // namespace dorvel::session
