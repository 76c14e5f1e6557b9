#pragma once

#include <string_view>

namespace vellix::net {

// Whether bytes may be fetched from `url`: https anywhere, plain http only to a loopback host
// (127.0.0.1, localhost, ::1), where nothing on the path can read or change them.
bool isSecureTransportUrl(std::string_view url);

}  // namespace vellix::net
