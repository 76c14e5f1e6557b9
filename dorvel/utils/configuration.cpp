/*
 * Parses and checks seal.json, then publishes the result as the process's one current
 * Configuration; it also loads the root certificates that certPem hands out. loadConfiguration
 * validates every entry before it calls Configuration::load, so a rejected file leaves the earlier
 * configuration in force. Readers get copies made under a shared mutex, so a later load does not
 * change what they hold. configuration() throws until a load has succeeded, whereas certPem() just
 * returns empty text until loadPem has.
 */
#include "dorvel/utils/configuration.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "dorvel/utils/json_limits.h"
#include "dorvel/utils/log.h"
#include "engine/assets/assets.h"
#include "platform/release/file_overrides.h"

namespace dorvel {
namespace {

// Guards both values below; held only to copy, test or replace them, not while parsing or reading
// files.
std::mutex stateMutex;
std::optional<Configuration> currentConfiguration;
std::string currentCertPem;

constexpr char kEndpoints[] = "configuration";

// The string at `key` of `object`, or nothing when it is missing or of another JSON type.
std::optional<std::string> stringAt(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Whole decimal text in 1..65535: digits only, no sign, space or point.
std::optional<int> parsePort(std::string_view text) {
  // from_chars alone would accept a leading '-' and stop quietly at the first non-digit. Leading
  // zeros pass, so "0443" gives 443, while a number too large for int is caught by the error check
  // below.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  int port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535) return std::nullopt;
  return port;
}

// A host for the gRPC target "host:port": a DNS name or IPv4 address (ASCII letters, digits, '.', '-',
// '_'), or a bare IPv6 address, which the connections bracket themselves. A URL, credentials, a port
// or a path is not a host.
bool isIpv6Address(std::string_view text) {
  in6_addr address{};
  return text.find(':') != std::string_view::npos && ::inet_pton(AF_INET6, std::string(text).c_str(), &address) == 1;
}

bool isHost(std::string_view text) {
  constexpr std::size_t kMaxHostLength = 253;
  if (text.empty() || text.size() > kMaxHostLength) return false;
  // Any colon means the text must be a complete IPv6 address: "::1" passes, but "example:443" and
  // "[::1]" do not.
  if (text.find(':') != std::string_view::npos) return isIpv6Address(text);
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
  });
}

std::string missingString(std::string_view where) {
  return "seal.json: " + std::string(where) + " is missing or not a JSON string";
}

}  // namespace

void Configuration::load(std::string environment, std::string region, std::string backendRpcHost, int backendRpcPort,
                         std::string murmelRpcHost, int murmelRpcPort) {
  // Built in full before the lock is taken, so readers see either the old configuration or the new
  // one, never a mix. Values are taken as given; the checks are in loadConfiguration.
  Configuration loaded;
  loaded.environment_ = std::move(environment);
  loaded.region_ = std::move(region);
  loaded.backendRpcHost_ = std::move(backendRpcHost);
  loaded.backendRpcPort_ = backendRpcPort;
  loaded.murmelRpcHost_ = std::move(murmelRpcHost);
  loaded.murmelRpcPort_ = murmelRpcPort;
  std::lock_guard lock(stateMutex);
  currentConfiguration = std::move(loaded);
}

bool Configuration::isLoaded() {
  std::lock_guard lock(stateMutex);
  return currentConfiguration.has_value();
}

std::string Configuration::toString() const {
  return "Configuration{region=" + region_ + ",environment=" + environment_ + ",backendRpcEndpoint=" + backendRpcHost_ +
         ":" + std::to_string(backendRpcPort_) + ",murmelRpcEndpoint=" + murmelRpcHost_ + ":" +
         std::to_string(murmelRpcPort_) + "}";
}

Configuration configuration() {
  std::lock_guard lock(stateMutex);
  if (!currentConfiguration) throw std::logic_error("the configuration is read before it was loaded");
  return *currentConfiguration;
}

// The match is exact and case-sensitive: "Staging" gives "eu".
std::string parseRegion(std::string_view environment) { return environment == "staging" ? "china" : "eu"; }

LoadResult loadConfiguration(std::string_view sealJson) {
  if (!jsonNestingWithin(sealJson)) return {"seal.json is nested too deeply"};
  // The final false turns parse exceptions off; malformed text yields a discarded value, tested on
  // the next line.
  const auto json = nlohmann::json::parse(sealJson.begin(), sealJson.end(), nullptr, false);
  if (json.is_discarded() || !json.is_object()) return {"seal.json is not a JSON object"};

  const auto environment = stringAt(json, "environment");
  if (!environment) return {missingString("\"environment\"")};
  const auto endpoints = json.find(kEndpoints);
  if (endpoints == json.end() || !endpoints->is_object()) {
    return {"seal.json: \"configuration\" is missing or not a JSON object"};
  }

  struct Entry {
    const char* key;
    std::optional<std::string> value;
  };
  // The order matters: the checks below take hosts from positions 0 and 2 and ports from 1 and 3.
  // The dotted names are literal keys of the "configuration" object, not paths into nested
  // objects.
  Entry entries[] = {{"korvan.endpoint", {}}, {"korvan.port", {}}, {"murmel.endpoint", {}}, {"murmel.port", {}}};
  for (Entry& entry : entries) {
    entry.value = stringAt(*endpoints, entry.key);
    if (!entry.value) return {missingString("\"configuration\".\"" + std::string(entry.key) + "\"")};
  }
  // The value is not quoted: it may carry credentials, and the error is logged.
  for (const Entry* host : {&entries[0], &entries[2]}) {
    if (!isHost(*host->value)) {
      return {"seal.json: \"configuration\".\"" + std::string(host->key) +
              "\" is not a host name or IP address (no scheme, credentials, port or path)"};
    }
  }
  const auto backendPort = parsePort(*entries[1].value);
  const auto murmelPort = parsePort(*entries[3].value);
  // Pairs each parsed port with its entry so that the error can name the key and show the rejected
  // text, escaped for the log.
  for (const auto& [port, entry] : {std::pair{backendPort, &entries[1]}, std::pair{murmelPort, &entries[3]}}) {
    if (!port) {
      return {"seal.json: \"configuration\".\"" + std::string(entry->key) + "\" is not a port in 1..65535: \"" +
              escapeForLog(*entry->value, 40) + "\""};
    }
  }

  // Reached only when every check has passed. The ports can be dereferenced here because the loop
  // above returned on an absent one.
  Configuration::load(*environment, parseRegion(*environment), std::move(*entries[0].value), *backendPort,
                      std::move(*entries[2].value), *murmelPort);
  return {};
}

std::string hostInAddress(std::string_view host) {
  return isIpv6Address(host) ? "[" + std::string(host) + "]" : std::string(host);
}

std::filesystem::path _getSealFilePath() {
  if (const auto configured = vellix::release::fileOverride("VELLIX_SEAL_FILE")) return *configured;
  std::error_code error;
  // The link gives the real location of the executable, whatever the working directory or start
  // command. For /opt/app/bin/desktop the result is /opt/app/Resources/seal.json.
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return executable.parent_path().parent_path() / "Resources" / "seal.json";
}

std::string certPem() {
  std::lock_guard lock(stateMutex);
  return currentCertPem;
}

// Contains no co_await, so the read and the check run within the call itself.
QCoro::Task<LoadResult> loadPem() {
  engine::assets::AssetBytes asset = engine::assets::read("assets/cacert.pem");
  if (!asset) co_return LoadResult{"cannot load assets/cacert.pem: " + asset.message};
  // A bundle without one (empty, an error page, a key) can never verify the gateway: refused here,
  // where its name is known, rather than as calls that all fail later.
  if (asset.bytes->find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    co_return LoadResult{"assets/cacert.pem holds no PEM certificate"};
  }
  {
    std::lock_guard lock(stateMutex);
    // Replaced only after the bundle has passed the check, so a failed reload keeps the
    // certificates already in use.
    currentCertPem = std::move(*asset.bytes);
  }
  log("local cacert file load completed.");
  co_return LoadResult{};
}

}  // namespace dorvel
