#pragma once

// The development backend for a bench: its gateway (with its web pages) and chat, on free ports,
// with a fresh authority, from the fixture the bench names in VELLIX_DEVBACKEND_FIXTURE.
//
//   vellix::bench::DevBackend backend;
//   connect to 127.0.0.1:backend.gateway->gatewayPort(), trusting backend.tls.caCertificatePem

#include <memory>
#include <string>
#include <variant>

#include "tools/devbackend/chat/chat_backend.h"
#include "tools/devbackend/gateway_backend.h"
#include "tools/devcert/devcert.h"

namespace vellix::bench {

struct DevBackend {
  DevBackend() {
    tls = vellix::devcert::make();
    auto fixture = vellix::devbackend::GatewayBackend::loadFixture(VELLIX_DEVBACKEND_FIXTURE);
    auto started = vellix::devbackend::GatewayBackend::start({std::get<nlohmann::json>(fixture), tls});
    gateway = std::move(std::get<std::unique_ptr<vellix::devbackend::GatewayBackend>>(started));
    auto chatStarted = vellix::devbackend::ChatBackend::start(vellix::devbackend::ChatOptions{
        tls, [this](const std::string& token) { return gateway->userForToken(token); }});
    chat = std::move(std::get<std::unique_ptr<vellix::devbackend::ChatBackend>>(chatStarted));
  }
  vellix::devcert::Bundle tls;
  std::unique_ptr<vellix::devbackend::GatewayBackend> gateway;
  std::unique_ptr<vellix::devbackend::ChatBackend> chat;
};

}  // namespace vellix::bench
