#pragma once

#include <QCoro/QCoroTask>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The signed configuration (seal.json): service endpoints and the environment, one current
// instance per process; and the trusted root certificates (certPem) of the gateway and chat
// connections.
namespace dorvel {

// Success, or what went wrong.
struct LoadResult {
  std::optional<std::string> error;
  explicit operator bool() const { return !error; }
};

class Configuration {
 public:
  // Makes a configuration of these values the current one, replacing any earlier one.
  static void load(std::string environment, std::string region, std::string backendRpcHost, int backendRpcPort,
                   std::string murmelRpcHost, int murmelRpcPort);
  static bool isLoaded();

  const std::string& environment() const { return environment_; }
  const std::string& region() const { return region_; }
  const std::string& backendRpcHost() const { return backendRpcHost_; }
  int backendRpcPort() const { return backendRpcPort_; }
  const std::string& murmelRpcHost() const { return murmelRpcHost_; }
  int murmelRpcPort() const { return murmelRpcPort_; }

  // "Configuration{region=eu,environment=production,backendRpcEndpoint=host:443,murmelRpcEndpoint=host:443}"
  std::string toString() const;

 private:
  Configuration() = default;

  std::string environment_;
  std::string region_;
  std::string backendRpcHost_;
  int backendRpcPort_ = 0;
  std::string murmelRpcHost_;
  int murmelRpcPort_ = 0;
};

// A copy of the current configuration. Asking before any load is a programming error
// (std::logic_error). Thread-safe.
Configuration configuration();

// "china" for the environment "staging", "eu" for every other.
std::string parseRegion(std::string_view environment);

// Parses seal.json's bytes (already checked by the seal binding) and makes the result the current
// configuration. Strict: "environment" and the four endpoint entries of "configuration" must be
// JSON strings, endpoints host names or IP addresses, and ports whole decimal text in 1..65535. On
// failure nothing changes.
LoadResult loadConfiguration(std::string_view sealJson);

// A configured host as it stands before ":<port>" in a target or URL: an IPv6 address in brackets,
// anything else as it is.
std::string hostInAddress(std::string_view host);

// Where seal.json is: the setting VELLIX_SEAL_FILE when set, else the install's
// Resources/seal.json (the install folder is the parent of the executable's folder). Empty when
// the executable's path cannot be read.
std::filesystem::path _getSealFilePath();

// The trusted root certificates, PEM text; empty until loadPem has succeeded. The connections
// refuse to build with an empty certPem.
std::string certPem();

// Loads the asset "assets/cacert.pem" into certPem and logs "local cacert file load completed.". A
// bundle holding no PEM certificate is an error and leaves certPem as it was.
QCoro::Task<LoadResult> loadPem();

}  // namespace dorvel
