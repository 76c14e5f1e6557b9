/*
 * Turns a message key into display text for a locale through a chain of map lookups. i18n asks the
 * shared login table through find, find asks message, and message tries up to three locale keys
 * through entry. A miss travels up as nullopt, and find alone turns it into text.
 */
#include "dorvel/view/account_view/bundle.h"

namespace dorvel::account {

std::optional<std::string> Bundle::entry(std::string_view localeKey, std::string_view key) const {
  const auto messages = table_.find(localeKey);
  if (messages == table_.end()) return std::nullopt;
  const auto text = messages->second.find(key);
  if (text == messages->second.end()) return std::nullopt;
  return text->second;
}

std::optional<std::string> Bundle::message(const Locale& locale, std::string_view key) const {
  // A locale of de and DE tries de_DE, then de_DE@mt, then en_US; the login table holds just the
  // last, so that one answers.
  const std::string localeKey = locale.languageCode + "_" + locale.countryCode;
  if (auto text = entry(localeKey, key)) return text;
  if (auto text = entry(localeKey + "@mt", key)) return text;
  return entry("en_US", key);
}

std::string Bundle::find(const Locale& locale, std::string_view key) const {
  return message(locale, key).value_or(std::string(key));
}

const Bundle& loginBundle() {
  // A function-local static is built once, even under concurrent first calls, so the returned
  // reference stays valid until the program exits.
  static const Bundle bundle(Bundle::Table{
      {"en_US",
       {
           {"title", "Log in to Vellix"},
           {"email", "Email Address"},
           {"password", "Password"},
           {"required", "REQUIRED"},
           {"remember", "Remember me"},
           {"forget", "Forgot Your Password?"},
           {"login", "Login"},
           {"privacy-policy", "Privacy Policy"},
           {"sign-up", "Sign Up"},
           {"sign-up-later", "Sign Up Later"},
           {"remind", "Don't have an account?"},
           {"register-remind", "Already have a Vellix account?"},
           {"or", "or"},
       }},
  });
  return bundle;
}

QString i18n(const Locale& locale, std::string_view key) {
  return QString::fromStdString(loginBundle().find(locale, key));
}

}  // namespace dorvel::account
