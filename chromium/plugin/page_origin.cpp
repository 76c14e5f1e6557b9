/*
 * Reduces a page's URL to a lower-case host and compares it with a list of hosts. callingHost
 * holds the scheme rules for both public functions, so a default list only comes from a URL that
 * could pass the check itself. An empty host means refusal throughout.
 */
#include "chromium/plugin/page_origin.h"

#include <QString>
#include <QUrl>

#include <algorithm>

namespace chromium {
namespace {

bool isLoopback(const QString& host) {
  return host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1") || host == QLatin1String("::1");
}

// The page's host when its scheme lets it call at all, else nothing.
QString callingHost(std::string_view url) {
  // Strict mode makes malformed text invalid where QUrl would otherwise repair it.
  const QUrl parsed(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())), QUrl::StrictMode);
  if (!parsed.isValid()) return {};
  const QString host = parsed.host().toLower();
  if (host.isEmpty()) return {};
  const QString scheme = parsed.scheme();
  if (scheme == QLatin1String("https")) return host;
  if (scheme == QLatin1String("http") && isLoopback(host)) return host;
  return {};
}

}  // namespace

bool isAllowedPageOrigin(std::string_view url, const std::vector<std::string>& allowedHosts) {
  const QString host = callingHost(url);
  if (host.isEmpty()) return false;
  return std::ranges::any_of(allowedHosts, [&host](const std::string& allowed) {
    return !allowed.empty() && QString::fromStdString(allowed).toLower() == host;
  });
}

std::vector<std::string> defaultAllowedHosts(std::string_view firstUrl) {
  const QString host = callingHost(firstUrl);
  if (host.isEmpty()) return {};
  return {host.toStdString()};
}

}  // namespace chromium
