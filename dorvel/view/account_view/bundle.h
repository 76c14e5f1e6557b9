#pragma once

// The login screen's text table: locale key ("en_US") to message key to text, looked up for the
// store's locale.
//
//   QString title = dorvel::account::i18n(global.locale(), "title");  // "Log in to Vellix"

#include "dorvel/global/store/global_store.h"

#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace dorvel::account {

class Bundle {
 public:
  using Messages = std::map<std::string, std::string, std::less<>>;
  using Table = std::map<std::string, Messages, std::less<>>;

  explicit Bundle(Table table) : table_(std::move(table)) {}

  // The text of `key` for `locale`: from the locale key (language "_" country), else from that key
  // followed by "@mt", else from "en_US"; `key` itself when none of them has it.
  std::string find(const Locale& locale, std::string_view key) const;

 private:
  std::optional<std::string> message(const Locale& locale, std::string_view key) const;
  std::optional<std::string> entry(std::string_view localeKey, std::string_view key) const;

  Table table_;
};

// The one table of the login screen's texts ("en_US" only), made on first use.
const Bundle& loginBundle();

// `key` looked up in the login screen's table for `locale`.
QString i18n(const Locale& locale, std::string_view key);

}  // namespace dorvel::account
