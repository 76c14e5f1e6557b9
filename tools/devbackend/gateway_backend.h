#pragma once

#include <chrono>
#include <concepts>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "korvan/src/gateway.pb.h"
#include "tools/devcert/devcert.h"

// The gateway half of the local development backend: the service `Gateway` over TLS on loopback,
// answering from an in-memory store seeded from a JSON fixture, plus an HTTPS file server (media
// uploads and downloads, release files of the desktop manifest, placeholder pictures, the tutorial
// and docs pages) and a plain HTTP "/health" endpoint. Every changing call changes the store, so a
// later read sees it. Tests script any method's answer and read what every call received.
// The RPC library stays behind this header: users see protocol messages and plain values only.
namespace vellix::devbackend {

// The web sites the application opens, served by the file server and told apart by the request's
// host name (without the port). Their names must be among the certificate's names.
struct WebHosts {
  std::string tutorial = "tutorial.localhost";
  std::string docs = "docs.localhost";
  std::string website = "www.localhost";
};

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
  WebHosts webHosts;
  // The largest single upload, and all uploads together; the file server refuses what is more.
  std::size_t uploadMaxBytes = 64 << 20;
  std::size_t mediaMaxBytes = 512 << 20;
  // Where sign-ins outlive the backend: the issued tokens' SHA-256 digests with their users, read at
  // start and rewritten (mode 0600) at every token issued. Empty: the tokens end with the backend.
  std::filesystem::path sessionsFile;
  // The store's clock (the username change interval); tests move it.
  std::function<std::chrono::system_clock::time_point()> clock = [] { return std::chrono::system_clock::now(); };
};

// A call's final status: a status code number of the RPC library and its message. Converts from the
// library's own status type, so tests write `Script{.status = grpc::Status(...)}`.
struct CallStatus {
  int code = 0;
  std::string message;

  CallStatus() = default;
  CallStatus(int statusCode, std::string text) : code(statusCode), message(std::move(text)) {}
  template <typename Status>
  requires requires(const Status& status) {
    {status.error_code()};
    { status.error_message() } -> std::convertible_to<std::string>;
  }
  CallStatus(const Status& status)  // NOLINT(google-explicit-constructor): stands in for the library's type
      : code(static_cast<int>(status.error_code())), message(status.error_message()) {}
};

// How one method answers instead of the store. Without `status` and `reply` the store answers,
// after `delay` or, with `hold`, once released.
struct Script {
  std::optional<CallStatus> status;
  // A serialized reply of the method's reply type.
  std::optional<std::string> reply;
  std::chrono::milliseconds delay{0};
  bool hold = false;
};

// What one call received.
struct ReceivedCall {
  std::string method;   // "SignIn"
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
  // Feedback the store accepted, oldest first.
  std::vector<FeedbackArgs> feedback() const;
  // Placeholder pictures ("/images/<name>.png") the file server answered so far.
  std::size_t picturesServed() const;

  struct Impl;

 private:
  explicit GatewayBackend(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vellix::devbackend
