// vellix-devbackend: the local development backend. Serves the gateway and the chat service over
// TLS on loopback with a certificate made at start, writes that certificate's CA to the file given with --ca-out so the
// application can trust it, and runs until interrupted. The file server also answers for the web
// sites' host names (tutorial.localhost, docs.localhost and www.localhost, which resolve to
// loopback in browsers and curl), so the application's website domain can be "localhost:<files port>".

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include "tools/devbackend/chat/chat_backend.h"
#include "tools/devbackend/gateway_backend.h"

namespace {

constexpr char kUsage[] =
    "usage: vellix-devbackend --ca-out FILE [--fixture FILE] [--release-root DIR] [--host 127.0.0.1]\n"
    "                         [--gateway-port 47010] [--chat-port 47011] [--health-port 47012]\n"
    "                         [--files-port 47013] [--generated-spaces 300] [--chat-fixture FILE]\n"
    "                         [--sessions-file FILE]\n"
    "--sessions-file: sign-ins outlive a restart; their tokens' digests are kept there (mode 0600).\n";

// A whole decimal number in `lowest`..`highest`, or -1.
int parseNumber(const std::string& text, int lowest, int highest) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return -1;
  const int number = std::stoi(text);
  return number >= lowest && number <= highest ? number : -1;
}

int parsePort(const std::string& text) { return parseNumber(text, 1, 65535); }

int fail(const std::string& message) {
  std::cerr << "vellix-devbackend: " << message << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> options = {
      {"--fixture", VELLIX_DEVBACKEND_FIXTURE},
      {"--release-root", ""},
      {"--host", "127.0.0.1"},
      {"--gateway-port", "47010"},
      {"--chat-port", "47011"},
      {"--health-port", "47012"},
      {"--files-port", "47013"},
      {"--ca-out", ""},
      {"--generated-spaces", "300"},
      {"--chat-fixture", VELLIX_DEVBACKEND_CHAT_FIXTURE},
      {"--sessions-file", ""},
  };
  for (int i = 1; i < argc; i += 2) {
    if (!options.count(argv[i]) || i + 1 >= argc) {
      std::cerr << kUsage;
      return 2;
    }
    options[argv[i]] = argv[i + 1];
  }
  if (options["--ca-out"].empty()) {
    std::cerr << kUsage;
    return 2;
  }

  vellix::devbackend::GatewayOptions gateway;
  gateway.host = options["--host"];
  gateway.sessionsFile = options["--sessions-file"];
  const std::pair<const char*, int*> ports[] = {{"--gateway-port", &gateway.gatewayPort},
                                                {"--health-port", &gateway.healthPort},
                                                {"--files-port", &gateway.filesPort}};
  for (const auto& [name, port] : ports) {
    *port = parsePort(options[name]);
    if (*port < 0) return fail(std::string("bad ") + name + ": " + options[name]);
  }
  const int chatPort = parsePort(options["--chat-port"]);
  if (chatPort < 0) return fail("bad --chat-port: " + options["--chat-port"]);

  auto fixture = vellix::devbackend::GatewayBackend::loadFixture(options["--fixture"]);
  if (auto* error = std::get_if<std::string>(&fixture)) return fail(*error);
  gateway.fixture = std::get<nlohmann::json>(std::move(fixture));
  gateway.releaseRoot = options["--release-root"].empty() ? std::filesystem::path(options["--fixture"]).parent_path()
                                                          : std::filesystem::path(options["--release-root"]);
  // Enough published spaces for the play page to page through, owned as the fixture says.
  const int generated = parseNumber(options["--generated-spaces"], 0, 5000);
  if (generated < 0) return fail("bad --generated-spaces (0 to 5000): " + options["--generated-spaces"]);
  if (gateway.fixture.contains("generatedSpaces") && gateway.fixture["generatedSpaces"].is_object()) {
    gateway.fixture["generatedSpaces"]["count"] = generated;
  }
  gateway.tls = vellix::devcert::make(
      {"localhost", "127.0.0.1", "::1", gateway.webHosts.tutorial, gateway.webHosts.docs, gateway.webHosts.website});
  const auto friends = gateway.fixture.value("friends", nlohmann::json::array());

  {
    std::ofstream ca(options["--ca-out"], std::ios::trunc);
    ca << gateway.tls.caCertificatePem;
    if (!ca) return fail("cannot write the CA to " + options["--ca-out"]);
  }

  // Block the stop signals before any server thread starts, then wait for one.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  vellix::devbackend::ChatOptions chatOptions{gateway.tls, {}, gateway.host, chatPort};
  auto started = vellix::devbackend::GatewayBackend::start(std::move(gateway));
  if (auto* error = std::get_if<std::string>(&started)) return fail(*error);
  auto& backend = std::get<std::unique_ptr<vellix::devbackend::GatewayBackend>>(started);

  // The chat service accepts the tokens the gateway's sign-in issued.
  chatOptions.userForToken = [&backend](const std::string& token) { return backend->userForToken(token); };
  auto chatStarted = vellix::devbackend::ChatBackend::start(std::move(chatOptions));
  if (auto* error = std::get_if<std::string>(&chatStarted)) return fail(*error);
  auto& chat = std::get<std::unique_ptr<vellix::devbackend::ChatBackend>>(chatStarted);
  for (const auto& pair : friends) chat->addFriends(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
  // Group channels, messages, requests and presence for a person trying the chat by hand.
  if (!options["--chat-fixture"].empty()) {
    auto chatFixture = vellix::devbackend::GatewayBackend::loadFixture(options["--chat-fixture"]);
    if (auto* error = std::get_if<std::string>(&chatFixture)) return fail(*error);
    if (auto error = chat->seed(std::get<nlohmann::json>(chatFixture))) {
      return fail(options["--chat-fixture"] + ": " + *error);
    }
  }

  std::cout << "gateway on " << options["--host"] << ":" << backend->gatewayPort() << ", chat on port " << chat->port()
            << ", files on https://" << options["--host"] << ":" << backend->filesPort() << ", health on http://"
            << options["--host"] << ":" << backend->healthPort() << "/health, CA in " << options["--ca-out"]
            << std::endl;

  int signal = 0;
  sigwait(&stopSignals, &signal);
  std::cout << "stopping" << std::endl;
  return 0;
}
