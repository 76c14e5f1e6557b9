#include "dorvel/utils/website.h"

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

}  // namespace dorvel
