#pragma once

// What sign-in and session restore ask of the gateway, as a narrow interface: the real one
// (`ProcessGateway`, backend_client.h) goes through the process-wide client, and a store test may
// hand in a fake. Each call is bounded by 10 seconds and answers a Wrapper: the reply, or the error
// text ("__network__error__", "__timeout__", or the service's code).

#include <QCoro/QCoroTask>

#include <optional>
#include <string>

#include "korvan/src/gateway_messages.h"

namespace dorvel {
template <typename T>
struct Wrapper;
struct LoadResult;
}  // namespace dorvel

namespace korvan {

class AccountGateway {
 public:
  virtual ~AccountGateway() = default;

  virtual QCoro::Task<dorvel::Wrapper<SignInReply>> signIn(SignInArgs request) = 0;
  virtual QCoro::Task<dorvel::Wrapper<CheckTokenReply>> checkToken(CheckTokenArgs request) = 0;
  virtual QCoro::Task<dorvel::Wrapper<GetUserReply>> getUser(GetUserArgs request) = 0;
  // Rebuilds the client so that later calls carry `accessToken` (none: signed out); a client that
  // cannot be built leaves the previous one and answers why.
  virtual dorvel::LoadResult useAccessToken(std::optional<std::string> accessToken) = 0;
};

}  // namespace korvan
