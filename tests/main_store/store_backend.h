#pragma once

// The main store's actions against the development gateway on a free port: the application
// configured for it in this process (folders in a temporary HOME, the gateway client, analytics to
// a recording collector, the companion pipes named), Ann signed in as the current user, and the
// gateway bound short, so a held call times out in a fraction of a second. Tests script the answers.

#include "tests/support/test_servers.h"
#include "tests/support/test_support.h"
#include "tools/devbackend/gateway_backend.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellix::test {

class StoreBackendTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  // The messages of the log lines written since the test started.
  std::vector<std::string> newLogLines() const;
  // Whether an analytics event of this name was collected since the test started (waits for it).
  bool eventCollected(const std::string& eventName) const;
  // Whether any analytics event of this name was collected since the test started, without waiting.
  bool eventCollectedNow(const std::string& eventName) const;

  static constexpr std::chrono::milliseconds kGatewayBound{300};

  std::unique_ptr<devbackend::GatewayBackend> gateway_;

 private:
  struct Shared {
    std::unique_ptr<TempHome> home;
    std::unique_ptr<RecordingServer> collector;
  };
  static Shared& shared();

  devcert::Bundle tls_;
  std::optional<ScopedVariable> assets_;
  std::optional<ScopedVariable> gatewayBound_;
  std::size_t logStart_ = 0;
  std::size_t eventsStart_ = 0;
};

}  // namespace vellix::test
