/*
 * Keeps one shared gateway client for the process and sends the account calls through it. A
 * successful build swaps the shared pointer, and each account call fetches that pointer anew when
 * it is made. There is no lock around the pointer, so reads and rebuilds have to stay on one
 * thread.
 */
#include "korvan/src/backend_client.h"

#include <stdexcept>

#include "dorvel/utils/log.h"
#include "dorvel/utils/settings.h"
#include "korvan/src/gateway.pb.h"

namespace korvan {

namespace {

// Empty until the first successful build, which is what backendClient() tests for. The reference
// lets the one static be both read and replaced.
std::shared_ptr<const GatewayClient>& current() {
  static std::shared_ptr<const GatewayClient> client;
  return client;
}

}  // namespace

dorvel::LoadResult initializeBackendClient(std::optional<std::string> accessToken) {
  if (!dorvel::Configuration::isLoaded()) {
    dorvel::log("Korvan client initialization failed: no configuration", dorvel::LogLevel::error);
    return {"no configuration"};
  }
  const dorvel::Configuration configuration = dorvel::configuration();
  auto build = GatewayClient::create(
      ConnectionSettings{configuration.backendRpcHost(), configuration.backendRpcPort(), dorvel::certPem()},
      std::move(accessToken));
  // The variant holds text only when the build failed. Returning before the assignment to
  // current() keeps the earlier client, with its earlier token, in use.
  if (auto* error = std::get_if<std::string>(&build)) {
    dorvel::log("Korvan client initialization failed: " + *error, dorvel::LogLevel::error);
    return {*error};
  }
  // The replaced client is only dropped: its calls in flight hold their own channel.
  current() = std::get<std::shared_ptr<const GatewayClient>>(std::move(build));
  dorvel::log("Korvan client initialization completed.");
  return {};
}

std::shared_ptr<const GatewayClient> backendClient() {
  if (!current()) throw std::logic_error("the gateway client is read before it was built");
  return current();
}

QCoro::Task<dorvel::Wrapper<SignInReply>> ProcessGateway::signIn(SignInArgs request) {
  // This function is no coroutine itself, so the logic_error for a missing client leaves signIn
  // directly and not through the returned task. The other two account calls behave the same way.
  return backendClient()->signIn(std::move(request)).withTimeout(gatewayCallBound()).withError();
}

QCoro::Task<dorvel::Wrapper<CheckTokenReply>> ProcessGateway::checkToken(CheckTokenArgs request) {
  return backendClient()->checkToken(std::move(request)).withTimeout(gatewayCallBound()).withError();
}

QCoro::Task<dorvel::Wrapper<GetUserReply>> ProcessGateway::getUser(GetUserArgs request) {
  return backendClient()->getUser(std::move(request)).withTimeout(gatewayCallBound()).withError();
}

dorvel::LoadResult ProcessGateway::useAccessToken(std::optional<std::string> accessToken) {
  return initializeBackendClient(std::move(accessToken));
}

AccountGateway& processGateway() {
  static ProcessGateway gateway;
  return gateway;
}

std::chrono::milliseconds gatewayCallBound() {
  return dorvel::settings::duration("VELLIX_GATEWAY_TIMEOUT_MS", std::chrono::seconds(10));
}

}  // namespace korvan
