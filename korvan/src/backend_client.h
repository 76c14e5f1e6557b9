#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "dorvel/utils/configuration.h"
#include "korvan/src/account_gateway.h"
#include "korvan/src/gateway_client.h"

// The process-wide gateway client. Built at start-up without a token and rebuilt whenever the
// session's token changes; callers read it when they start a call, so a call started after a
// rebuild carries the new token while calls already started finish on their own channel.
// UI loop only.
namespace korvan {

// Builds a client for the configured gateway host and port, trusting exactly `dorvel::certPem()`,
// with "authorization" = `accessToken` when one is given, and makes it the current one. Logs
// "Korvan client initialization completed.". When the client cannot be built (no configuration,
// empty certPem, a token that is not printable text) the previous client stays and the failure
// is logged and answered.
dorvel::LoadResult initializeBackendClient(std::optional<std::string> accessToken = std::nullopt);

// The current client. Asking before the first successful build is a programming error
// (std::logic_error).
std::shared_ptr<const GatewayClient> backendClient();

// The account calls on the current client (backendClient), each bounded by gatewayCallBound(); the token
// is switched by initializeBackendClient.
class ProcessGateway final : public AccountGateway {
 public:
  QCoro::Task<dorvel::Wrapper<SignInReply>> signIn(SignInArgs request) override;
  QCoro::Task<dorvel::Wrapper<CheckTokenReply>> checkToken(CheckTokenArgs request) override;
  QCoro::Task<dorvel::Wrapper<GetUserReply>> getUser(GetUserArgs request) override;
  dorvel::LoadResult useAccessToken(std::optional<std::string> accessToken) override;
};

// The process-wide ProcessGateway, for the stores and screens that sign in, restore and log out.
AccountGateway& processGateway();

// The bound of one gateway call made by the screens and stores: 10 s, or
// VELLIX_GATEWAY_TIMEOUT_MS.
std::chrono::milliseconds gatewayCallBound();

}  // namespace korvan
