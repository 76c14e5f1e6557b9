#pragma once

// The development backend (gateway and chat) on free ports, with the application configured for it
// in this process: folders in a temporary HOME, the CA as the trusted bundle, the gateway client
// built without a token. Each case has its own application object (AppTest).

#include "tests/support/app_test.h"
#include "tests/support/test_support.h"
#include "tools/devbackend/chat/chat_backend.h"
#include "tools/devbackend/gateway_backend.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace vellix::test {

class BackendFixture : public AppTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Points the chat configuration at a port where nothing answers: no greeting ever comes.
  void withholdGreeting();
  // Signs Ann in through the gateway: the client carries her token and she is the current user.
  void signInAnn();
  // The CA bundle the backend's certificates are signed by (for VELLIX_CA_FILE).
  std::string caFile() const;

  TempHome home_;
  std::optional<ScopedVariable> assets_;
  std::optional<ScopedVariable> greetingBound_;
  devcert::Bundle tls_;
  std::unique_ptr<devbackend::GatewayBackend> gateway_;
  std::unique_ptr<devbackend::ChatBackend> chat_;
};

}  // namespace vellix::test
