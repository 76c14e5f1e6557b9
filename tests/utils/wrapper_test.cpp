/*
 * Checks how a gRPC call becomes an awaitable task with a time bound, and how its failures become
 * error texts. A TLS server on a loopback port answers as the request's fields ask: with a reply,
 * with a chosen status, or not at all until the call is cancelled. The helpers wrap the stub's
 * callback call and drive the resulting task on the event loop, keeping its value or its
 * exception. Failures of the call thus arrive inside the value, while unrelated exceptions pass
 * through.
 */
#include "dorvel/utils/wrapper.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <thread>

#include "tests/support/test_servers.h"
#include "tests/support/test_support.h"
#include "tests/utils/ping_service.grpc.pb.h"
#include "tools/devcert/devcert.h"

namespace {

using namespace std::chrono_literals;
using vellix::services_test::PingReply;
using vellix::services_test::PingRequest;
using vellix::services_test::PingService;

class PingServer final : public PingService::Service {
 public:
  grpc::Status Ping(grpc::ServerContext* context, const PingRequest* request, PingReply* reply) override {
    // Holding wins over a failure code. The flag is raised before the loop, so a test can tell
    // that the call arrived, and the loop ends only once the server sees the cancellation.
    if (request->hold()) {
      holding_ = true;
      while (!context->IsCancelled()) std::this_thread::sleep_for(5ms);
      sawCancellation_ = true;
      return grpc::Status::CANCELLED;
    }
    if (request->fail_code() != 0) {
      return grpc::Status(static_cast<grpc::StatusCode>(request->fail_code()), request->fail_message());
    }
    reply->set_text("pong " + request->text());
    return grpc::Status::OK;
  }

  // Atomic because a gRPC server thread sets the flags while the test thread reads them.
  std::atomic<bool> holding_{false};
  std::atomic<bool> sawCancellation_{false};
};

// A client call in the form the gateway client builds.
dorvel::RpcCall<PingReply> ping(PingService::Stub& stub, PingRequest request) {
  // The stub is captured by reference and must outlive the call; the request is moved into it.
  return dorvel::RpcCall<PingReply>(
      std::move(request),
      [&stub](grpc::ClientContext* context, const PingRequest* req, PingReply* reply,
              std::function<void(grpc::Status)> done) { stub.async()->Ping(context, req, reply, std::move(done)); });
}

// Runs `task` on the event loop until it ends; a failure comes back as the exception.
template <typename T>
struct Outcome {
  // A finished run sets one of the two members: the value if the task returned, the exception if
  // it threw.
  std::optional<T> value;
  std::exception_ptr failure;
};

template <typename T>
Outcome<T> run(QCoro::Task<T> task) {
  Outcome<T> outcome;
  bool done = false;
  // Everything reaches this coroutine as a parameter, not as a capture. The lambda object is a
  // temporary that dies at the end of this statement, and captures would die with it while the
  // coroutine is still suspended.
  auto runner = [](QCoro::Task<T> inner, Outcome<T>& out, bool& finished) -> QCoro::Task<> {
    try {
      out.value = co_await std::move(inner);
    } catch (...) {
      out.failure = std::current_exception();
    }
    finished = true;
  }(std::move(task), outcome, done);
  EXPECT_TRUE(vellix::test::waitUntil([&] { return done; }));
  return outcome;
}

class WrapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    certificates_ = vellix::devcert::make();
    grpc::SslServerCredentialsOptions options;
    options.pem_key_cert_pairs.push_back({certificates_.serverKeyPem, certificates_.serverCertificatePem});
    grpc::ServerBuilder builder;
    // Port 0 lets the system pick a free port. It is written to port_ by BuildAndStart, so the
    // stub can only be made after that.
    builder.AddListeningPort("127.0.0.1:0", grpc::SslServerCredentials(options), &port_);
    builder.RegisterService(&service_);
    server_ = builder.BuildAndStart();
    ASSERT_NE(server_, nullptr);
    stub_ = stubFor(port_);
  }

  // Calls still running after one second are cancelled, which also releases a handler that is
  // holding. The server is null if it failed to start.
  void TearDown() override {
    if (server_) server_->Shutdown(std::chrono::system_clock::now() + 1s);
  }

  std::unique_ptr<PingService::Stub> stubFor(int port) {
    grpc::SslCredentialsOptions options;
    options.pem_root_certs = certificates_.caCertificatePem;
    auto channel = grpc::CreateChannel("localhost:" + std::to_string(port), grpc::SslCredentials(options));
    return PingService::NewStub(channel);
  }

  vellix::devcert::Bundle certificates_;
  // Declared before server_, so it is destroyed after the server that keeps a pointer to it.
  PingServer service_;
  int port_ = 0;
  std::unique_ptr<grpc::Server> server_;
  std::unique_ptr<PingService::Stub> stub_;
};

TEST_F(WrapperTest, SuccessGivesTheReplyAndNoError) {
  PingRequest request;
  request.set_text("hello");
  auto outcome = run(ping(*stub_, request).withTimeout(10s).withError());
  ASSERT_TRUE(outcome.value);
  EXPECT_FALSE(outcome.value->error);
  ASSERT_TRUE(outcome.value->value);
  EXPECT_EQ(outcome.value->value->text(), "pong hello");
}

TEST_F(WrapperTest, StatusesBecomeErrorTexts) {
  struct Case {
    grpc::StatusCode code;
    std::string message;
    std::string error;
  };
  // A message from the service is passed on as the error, such as "1023". UNKNOWN and UNAVAILABLE
  // become the network error whatever their message says, and an empty message falls back to the
  // name of the status.
  const std::vector<Case> cases = {
      {grpc::StatusCode::PERMISSION_DENIED, "1023", "1023"},
      {grpc::StatusCode::UNKNOWN, "whatever", dorvel::kNetworkError},
      {grpc::StatusCode::UNAVAILABLE, "down", dorvel::kNetworkError},
      {grpc::StatusCode::NOT_FOUND, "", "NOT_FOUND"},
  };
  for (const auto& c : cases) {
    PingRequest request;
    request.set_fail_code(static_cast<int>(c.code));
    request.set_fail_message(c.message);
    auto outcome = run(ping(*stub_, request).withTimeout(10s).withError());
    ASSERT_TRUE(outcome.value) << c.error;
    EXPECT_FALSE(outcome.value->value) << c.error;
    EXPECT_EQ(outcome.value->error, c.error);
  }
}

TEST_F(WrapperTest, RefusedConnectionIsANetworkError) {
  auto deadStub = stubFor(vellix::test::refusedPort());

  auto outcome = run(ping(*deadStub, PingRequest()).withTimeout(10s).withError());
  ASSERT_TRUE(outcome.value);
  EXPECT_EQ(outcome.value->error, dorvel::kNetworkError);
  EXPECT_FALSE(outcome.value->value);
}

TEST_F(WrapperTest, ExpiredBoundIsATimeoutAndCancelsTheCallAtTheServer) {
  // Connect first, so the held call reaches the server well within the bound even on slow builds.
  ASSERT_TRUE(run(ping(*stub_, PingRequest()).withTimeout(10s).withError()).value);
  PingRequest request;
  request.set_hold(true);
  auto outcome = run(ping(*stub_, request).withTimeout(300ms).withError());
  ASSERT_TRUE(outcome.value);
  EXPECT_EQ(outcome.value->error, dorvel::kTimeoutError);
  EXPECT_FALSE(outcome.value->value);
  EXPECT_TRUE(service_.holding_);
  // The cancellation still has to travel to the server, whose handler polls every 5 ms, so it is
  // waited for.
  EXPECT_TRUE(vellix::test::waitUntil([&] { return service_.sawCancellation_.load(); }));
  // The cancelled call's late completion is discarded without trouble.
  vellix::test::pumpFor(50ms);
}

TEST_F(WrapperTest, OtherFailuresPassThrough) {
  auto failing = []() -> QCoro::Task<int> {
    throw std::logic_error("reply handler fault");
    // Never reached, but it makes the lambda a coroutine: the exception is then thrown when the
    // task is awaited, not when the lambda is called.
    co_return 0;
  };
  auto outcome = run(dorvel::withError(failing()));
  EXPECT_FALSE(outcome.value);
  ASSERT_TRUE(outcome.failure);
  EXPECT_THROW(std::rethrow_exception(outcome.failure), std::logic_error);
}

TEST_F(WrapperTest, WithErrorOverAnyTaskKeepsItsValue) {
  auto succeeding = []() -> QCoro::Task<int> { co_return 42; };
  auto outcome = run(dorvel::withError(succeeding()));
  ASSERT_TRUE(outcome.value);
  EXPECT_EQ(outcome.value->value, 42);
  EXPECT_FALSE(outcome.value->error);
}

}  // namespace
