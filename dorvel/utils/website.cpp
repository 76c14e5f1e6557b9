#include "dorvel/utils/website.h"

#include <QByteArray>

#include "dorvel/utils/settings.h"

namespace dorvel {

std::string getPrefix(std::string_view environment) {
  if (environment == "staging") return "-stg";
  if (environment == "integration") return "-int";
  return "";
}

std::string websiteUrl(std::string_view environment, std::string_view pathAndQuery) {
  return "https://www" + getPrefix(environment) + "." + settings::text("VELLIX_WEBSITE_DOMAIN", "vellix.com") +
         std::string(pathAndQuery);
}

std::string websiteUrlWithId(std::string_view environment, std::string_view path, std::string_view id) {
  const QByteArray encoded = QByteArray(id.data(), static_cast<qsizetype>(id.size())).toPercentEncoding();
  return websiteUrl(environment, std::string(path) + encoded.toStdString());
}

}  // namespace dorvel
