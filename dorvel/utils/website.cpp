/*
 * Builds website addresses from an environment name, a configurable domain and a path, and checks
 * the configurable community link before handing it out.
 */
#include "dorvel/utils/website.h"

#include <QByteArray>
#include <QUrl>

#include "dorvel/utils/log.h"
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
  // Encoding the id keeps it one path segment: "a/b?" becomes "a%2Fb%3F", adding no folder or
  // query.
  const QByteArray encoded = QByteArray(id.data(), static_cast<qsizetype>(id.size())).toPercentEncoding();
  return websiteUrl(environment, std::string(path) + encoded.toStdString());
}

std::optional<std::string> communityInviteUrl() {
  const std::string link = settings::text("VELLIX_COMMUNITY_INVITE_URL", "https://discord.gg/vellix");
  const QUrl url(QString::fromStdString(link), QUrl::StrictMode);
  // An override must parse strictly, use https and name a host; otherwise callers get no link.
  if (!url.isValid() || url.scheme() != "https" || url.host().isEmpty()) {
    log("The community invite link is not an https address: " + escapeForLog(link, 200), LogLevel::warning);
    return std::nullopt;
  }
  return link;
}

}  // namespace dorvel
