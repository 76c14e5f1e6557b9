#pragma once

#include <grpcpp/support/status.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/devcert/devcert.h"

// The gateway half of the local development backend: the service `Gateway` over TLS on loopback,
// answering from an in-memory store seeded from a JSON fixture, plus an HTTPS file server (media
// uploads and downloads, release files of the desktop manifest, placeholder pictures) and a plain
// HTTP "/health" endpoint. Tests script any method's answer and read what every call received.
namespace vellix::devbackend {

struct GatewayOptions {
  nlohmann::json fixture;
  devcert::Bundle tls;
  // Loopback only: "127.0.0.1", "localhost" or "::1".
  std::string host = "127.0.0.1";
  // 0 picks a free port.
  int gatewayPort = 0;
  int filesPort = 0;
  int healthPort = 0;
  // Folder that a manifest file's "source" is read from.
  std::filesystem::path releaseRoot;
};

// How one method answers instead of the store. Without `status` and `reply` the store answers,
// after `delay` or, with `hold`, once released.
struct Script {
  std::optional<grpc::Status> status;
  // A serialized reply of the method's reply type.
  std::optional<std::string> reply;
  std::chrono::milliseconds delay{0};
  bool hold = false;
};

// What one call received.
struct ReceivedCall {
  std::string method;  // "SignIn"
  std::string request;  // serialized request
  std::multimap<std::string, std::string> metadata;
  bool cancelled = false;

  template <typename Request>
  Request requestAs() const {
    Request parsed;
    parsed.ParseFromString(request);
    return parsed;
  }
};

class GatewayBackend;
using GatewayStart = std::variant<std::unique_ptr<GatewayBackend>, std::string>;

class GatewayBackend {
 public:
  // Starts all three servers, or answers why not (bad fixture, port in use).
  static GatewayStart start(GatewayOptions options);
  // Reads a fixture file; answers the JSON or why it cannot be read.
  static std::variant<nlohmann::json, std::string> loadFixture(const std::filesystem::path& path);
  // Stops the servers; held and delayed calls end with UNAVAILABLE.
  ~GatewayBackend();
  GatewayBackend(const GatewayBackend&) = delete;
  GatewayBackend& operator=(const GatewayBackend&) = delete;

  int gatewayPort() const;
  int filesPort() const;
  int healthPort() const;

  // The signed-in user a token was issued to, if it was (also serves the chat service).
  std::optional<std::string> userForToken(const std::string& token) const;

  void script(const std::string& method, Script script);
  template <typename Reply>
  void scriptReply(const std::string& method, const Reply& reply) {
    script(method, Script{std::nullopt, reply.SerializeAsString()});
  }
  void clearScripts();
  // Answers the calls of `method` held so far; returns how many.
  std::size_t release(const std::string& method);

  // Calls received, oldest first; all methods when `method` is empty.
  std::vector<ReceivedCall> calls(const std::string& method = {}) const;
  // Bytes uploaded to a presigned address, by file name.
  std::optional<std::string> uploaded(const std::string& fileName) const;

  struct Impl;

 private:
  explicit GatewayBackend(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vellix::devbackend
