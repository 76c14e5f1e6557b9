/*
 * Brings up the gateway and chat servers in this process, points the configuration at their
 * loopback ports and builds the gateway client. The order matters: the chat server resolves tokens
 * through the gateway, and the configuration needs the ports of both. Signing in is a separate
 * step that builds the client again with a token, so a case may also start signed out.
 */
#include "tests/view/account_view/backend_fixture.h"

#include "dorvel/utils/configuration.h"
#include "dorvel/utils/paths.h"
#include "korvan/src/backend_client.h"
#include "korvan/src/identity.pb.h"

namespace vellix::test {

void BackendFixture::SetUp() {
  ASSERT_TRUE(dorvel::paths::initialize());
  tls_ = devcert::make();
  auto fixture = devbackend::GatewayBackend::loadFixture(VELLIX_DEVBACKEND_FIXTURE);
  ASSERT_TRUE(std::holds_alternative<nlohmann::json>(fixture));
  auto gateway = devbackend::GatewayBackend::start({std::get<nlohmann::json>(fixture), tls_});
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<devbackend::GatewayBackend>>(gateway));
  gateway_ = std::move(std::get<std::unique_ptr<devbackend::GatewayBackend>>(gateway));
  // The callback reads gateway_ at each call, so gateway_ must be filled before a token is
  // checked. The header declares chat_ after gateway_, so chat_ is destroyed first.
  auto chat = devbackend::ChatBackend::start(
      devbackend::ChatOptions{tls_, [this](const std::string& token) { return gateway_->userForToken(token); }});
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<devbackend::ChatBackend>>(chat));
  chat_ = std::move(std::get<std::unique_ptr<devbackend::ChatBackend>>(chat));

  std::filesystem::create_directories(home_.root() / "resources" / "assets");
  writeFile(home_.root() / "resources" / "assets" / "cacert.pem", tls_.caCertificatePem);
  // Names the parent of "assets", not the folder itself. The certificate is already written there
  // when loadPem() runs below.
  assets_.emplace("VELLIX_ASSETS_DIR", (home_.root() / "resources").string());
  greetingBound_.emplace("VELLIX_CHAT_GREETING_TIMEOUT_MS", "1500");
  dorvel::Configuration::load("development", "eu", "127.0.0.1", gateway_->gatewayPort(), "127.0.0.1", chat_->port());
  ASSERT_TRUE(await(dorvel::loadPem()));
  ASSERT_TRUE(korvan::initializeBackendClient());
}

void BackendFixture::TearDown() {
  // While the chat backend still runs.
  app().userSession().scope().close();
}

void BackendFixture::signInAnn() {
  SignInArgs credentials;
  credentials.set_email("ann@example.test");
  credentials.set_password("vellix-dev-ann");
  const auto signedIn = await(korvan::ProcessGateway().signIn(credentials));
  ASSERT_FALSE(signedIn.error) << *signedIn.error;
  // Replaces the client built without a token, so the getUser request below goes out as Ann.
  ASSERT_TRUE(korvan::initializeBackendClient(signedIn.value->accesstoken()));
  GetUserArgs who;
  who.set_userid(signedIn.value->userid());
  const auto user = await(korvan::ProcessGateway().getUser(who));
  ASSERT_FALSE(user.error) << *user.error;
  app().globalStore().setCurrentUser(user.value->value());
}

std::string BackendFixture::caFile() const { return (home_.root() / "resources" / "assets" / "cacert.pem").string(); }

void BackendFixture::withholdGreeting() {
  // Changes just the chat port; gateway requests still succeed.
  dorvel::Configuration::load("development", "eu", "127.0.0.1", gateway_->gatewayPort(), "127.0.0.1", 1);
}

}  // namespace vellix::test
