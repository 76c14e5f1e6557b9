#pragma once

#include <string>
#include <string_view>
#include <vector>

// Which pages may call the application: only documents served from the view's allowed hosts, over
// https (plain http only from this machine's loopback, where the development backend serves).
namespace chromium {

// Whether a document at `url` may send page requests. Hosts compare case-insensitively and
// without the port; any other scheme (file:, data:, blob:, about:) is refused.
bool isAllowedPageOrigin(std::string_view url, const std::vector<std::string>& allowedHosts);

// The allowed hosts of a view that names none: the host of its first page, when that page could
// call at all.
std::vector<std::string> defaultAllowedHosts(std::string_view firstUrl);

}  // namespace chromium
