#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vellix::net {

// Whether bytes may be fetched from `url`: https anywhere, plain http only to a loopback host
// (127.0.0.1, localhost, ::1), where nothing on the path can read or change them.
bool isSecureTransportUrl(std::string_view url);

// The PEM bundle that replaces the system trust roots for TLS (VELLIX_CA_FILE, outside a release
// build); none means the system roots.
std::optional<std::string> trustRootsFile();

}  // namespace vellix::net
