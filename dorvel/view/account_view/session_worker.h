#pragma once

// The remembered session's calls, which talk to the Secret Service over D-Bus and may hang with a
// stuck keyring, run one after another on a worker thread of their own, so the UI loop never
// waits on them and a removal always finishes before a later store or read. A keyring that does
// not answer within VELLIX_KEYRING_TIMEOUT_MS (5 s) counts as no keyring: no session, nothing
// stored.

#include <QCoro/QCoroTask>

#include <optional>
#include <string>

namespace dorvel::account {

QCoro::Task<bool> persistSessionInBackground(std::string userId, std::string accessToken);

struct RememberedSession {
  std::optional<std::string> accessToken;
  std::optional<std::string> userId;
};
QCoro::Task<RememberedSession> recoverSessionInBackground();

QCoro::Task<void> removeSessionInBackground();

}  // namespace dorvel::account
