#pragma once

// The main store's actions against the development gateway on a free port: the application
// configured for it in this process (folders in a temporary HOME, the gateway client, analytics to
// a recording collector, the companion pipes named), Ann as the current user, and a gateway bound
// that a test may shorten, so a held call times out in a fraction of a second. Tests script the
// answers.

#include "tests/support/app_test.h"
#include "tests/support/test_servers.h"
#include "tests/support/test_support.h"
#include "tools/devbackend/gateway_backend.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellix::test {

// A reply with the success flag set (`succeed` or `success`, whichever the schema names).
template <typename Reply>
std::string accepting() {
  Reply reply;
  if constexpr (requires { reply.set_succeed(true); }) {
    reply.set_succeed(true);
  } else {
    reply.set_success(true);
  }
  return reply.SerializeAsString();
}

class StoreBackendTest : public AppTest {
 public:
  // What every test of the program shares: the temporary HOME and the analytics collector.
  struct Shared {
    std::unique_ptr<TempHome> home;
    std::unique_ptr<RecordingServer> collector;
  };

 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  // The messages of the log lines written since the test started.
  std::vector<std::string> newLogLines() const;
  // Those of them that begin with `prefix`.
  std::vector<std::string> newLogLinesStartingWith(const std::string& prefix) const;
  // The collection request (path and query) of the first analytics event of this name sent since
  // the test started; waits for it a few seconds.
  std::optional<std::string> collectedEvent(const std::string& eventName) const;

  // Bounds the gateway calls started from now on by a fraction of a second, so a held call times
  // out at once. Otherwise the bound is long enough for a loaded machine.
  void boundGatewayCallsShort();

  std::unique_ptr<devbackend::GatewayBackend> gateway_;

 private:
  static Shared& shared();

  devcert::Bundle tls_;
  std::optional<ScopedVariable> assets_;
  std::optional<ScopedVariable> gatewayBound_;
  std::size_t logStart_ = 0;
  std::size_t eventsStart_ = 0;
};

}  // namespace vellix::test
