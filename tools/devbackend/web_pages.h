#pragma once

#include <optional>
#include <string>

#include "tools/devbackend/gateway_backend.h"

// The development backend's stand-ins for the web sites the application opens: the tutorial page
// and the docs page shown in the embedded browser, and the website pages the login screen opens
// in the system browser. The embedded pages tell the application they are ready ("document_ready")
// and hand external links to it ("launch_url_external") through the request function that the
// browser's page script gives them: `window.vellix.request(method, arguments)`, answering a promise
// of the reply map.
namespace vellix::devbackend {

struct WebPage {
  std::string contentType;
  std::string body;
};

// Every page may run and show only what its own host serves.
inline constexpr char kWebPagePolicy[] =
    "default-src 'self'; img-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'; "
    "frame-ancestors 'none'; base-uri 'none'; form-action 'none'";

// The page for a request's "Host" header (with or without its port) and path, or none when the
// host is none of the sites or the site has no such page.
std::optional<WebPage> webPage(const WebHosts& hosts, const std::string& hostHeader, const std::string& path);

}  // namespace vellix::devbackend
