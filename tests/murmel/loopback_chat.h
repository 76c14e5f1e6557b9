#pragma once

// The development chat service on loopback as the chat tests run it: "token-<user id>" is that
// user's access token, any other token is refused.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "tools/devbackend/chat/chat_backend.h"

namespace vellix::test {

// Null when the service could not start.
inline std::unique_ptr<devbackend::ChatBackend> startLoopbackChat(const devcert::Bundle& tls) {
  auto started = devbackend::ChatBackend::start(devbackend::ChatOptions{
      tls, [](const std::string& token) -> std::optional<std::string> {
        if (token.rfind("token-", 0) == 0) return token.substr(6);
        return std::nullopt;
      }});
  auto* backend = std::get_if<std::unique_ptr<devbackend::ChatBackend>>(&started);
  return backend ? std::move(*backend) : nullptr;
}

}  // namespace vellix::test
