#pragma once

// Addresses of the maker's website, opened in the system browser: https://www<prefix>.<domain><path>
// where the prefix follows the configured environment and the domain is VELLIX_WEBSITE_DOMAIN
// (default "vellix.com").

#include <optional>
#include <string>
#include <string_view>

namespace dorvel {

// "-stg" for "staging", "-int" for "integration", "" for every other environment.
std::string getPrefix(std::string_view environment);

// The website address of `pathAndQuery` (which starts with "/") for `environment`.
std::string websiteUrl(std::string_view environment, std::string_view pathAndQuery);

// The website address of `path` (which starts and ends with "/") followed by `id` percent-encoded
// as one component, so an id from outside can add no path, query or fragment.
std::string websiteUrlWithId(std::string_view environment, std::string_view path, std::string_view id);

// The community chat's invite link, VELLIX_COMMUNITY_INVITE_URL (default the Vellix Discord invite);
// nothing, with a log line, when the setting is not an https address.
std::optional<std::string> communityInviteUrl();

}  // namespace dorvel
