/*
 * Judges an address by its parsed form, not its raw text, and looks the trust bundle's override up
 * afresh on each call.
 */
#include "platform/net/transport_rule.h"

#include <QString>
#include <QUrl>

#include "platform/release/file_overrides.h"

namespace vellix::net {

bool isSecureTransportUrl(std::string_view url) {
  const QUrl parsed(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())), QUrl::StrictMode);
  if (!parsed.isValid() || parsed.host().isEmpty()) return false;
  const QString scheme = parsed.scheme().toLower();
  if (scheme == "https") return true;
  const QString host = parsed.host().toLower();
  // The whole host must match, so a name that merely starts with localhost is refused.
  return scheme == "http" && (host == "127.0.0.1" || host == "localhost" || host == "::1");
}

std::optional<std::string> trustRootsFile() { return vellix::release::fileOverride("VELLIX_CA_FILE"); }

}  // namespace vellix::net
