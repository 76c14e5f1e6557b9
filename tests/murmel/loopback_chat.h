#pragma once

// The development chat service on loopback as the chat tests run it: "token-<user id>" is that
// user's access token, any other token is refused.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "murmel/src/client/murmel_client.h"
#include "tools/devbackend/chat/chat_backend.h"

namespace vellix::test {

// Null when the service could not start.
inline std::unique_ptr<devbackend::ChatBackend> startLoopbackChat(const devcert::Bundle& tls) {
  auto started = devbackend::ChatBackend::start(
      devbackend::ChatOptions{tls, [](const std::string& token) -> std::optional<std::string> {
                                if (token.rfind("token-", 0) == 0) return token.substr(6);
                                return std::nullopt;
                              }});
  auto* backend = std::get_if<std::unique_ptr<devbackend::ChatBackend>>(&started);
  return backend ? std::move(*backend) : nullptr;
}

// The chat client, opening with the test's endpoint where the session asks for the configured one.
class LoopbackChat : public murmel::MurmelClient {
 public:
  explicit LoopbackChat(murmel::ChatEndpoint endpoint) : endpoint_(std::move(endpoint)) {}
  QCoro::Task<bool> initializeMurmel(std::string userId, std::string accessToken) override {
    const bool greeted = co_await MurmelClient::initializeMurmel(std::move(userId), std::move(accessToken), endpoint_);
    co_return greeted;
  }

 private:
  murmel::ChatEndpoint endpoint_;
};

}  // namespace vellix::test
