#pragma once

// A running development backend with its fixture, a gateway stub over TLS and an HTTPS client for
// its file server, for the tests of the backend itself.
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <QTemporaryDir>
#include <filesystem>
#include <memory>
#include <string>

#include "korvan/src/gateway.grpc.pb.h"
#include "tests/support/test_support.h"
#include "tools/devbackend/gateway_backend.h"

namespace vellix::test {

inline nlohmann::json fixture() {
  return std::get<nlohmann::json>(devbackend::GatewayBackend::loadFixture(VELLIX_DEVBACKEND_FIXTURE));
}

class DevBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tls_ = devcert::make();
    auto started = devbackend::GatewayBackend::start(options());
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<devbackend::GatewayBackend>>(started))
        << std::get<std::string>(started);
    backend_ = std::move(std::get<std::unique_ptr<devbackend::GatewayBackend>>(started));
    grpc::SslCredentialsOptions credentials;
    credentials.pem_root_certs = tls_.caCertificatePem;
    stub_ = Gateway::NewStub(
        grpc::CreateChannel("127.0.0.1:" + std::to_string(backend_->gatewayPort()), grpc::SslCredentials(credentials)));
    caFile_ = std::filesystem::path(dir_.path().toStdString()) / "ca.pem";
    writeFile(caFile_, tls_.caCertificatePem);
  }

  // What the backend starts with; a test changes the fixture or the limits here.
  virtual devbackend::GatewayOptions options() { return {fixture(), tls_}; }

  std::string signIn(const std::string& email, const std::string& password) {
    grpc::ClientContext context;
    SignInArgs args;
    args.set_email(email);
    args.set_password(password);
    SignInReply reply;
    EXPECT_TRUE(stub_->SignIn(&context, args, &reply).ok());
    return reply.accesstoken();
  }

  // One call with `token` as "authorization"; answers the status and fills `reply`.
  template <typename Request, typename Reply, typename Method>
  grpc::Status call(Method method, const std::string& token, const Request& request, Reply& reply) {
    grpc::ClientContext context;
    if (!token.empty()) context.AddMetadata("authorization", token);
    return ((*stub_).*method)(&context, request, &reply);
  }

  std::unique_ptr<httplib::SSLClient> files() const {
    auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", backend_->filesPort());
    client->set_ca_cert_path(caFile_.c_str());
    client->enable_server_certificate_verification(true);
    return client;
  }

  // The file server's origin as the presigned and public addresses carry it.
  std::string filesOrigin() const { return "https://127.0.0.1:" + std::to_string(backend_->filesPort()); }

  QTemporaryDir dir_;
  std::filesystem::path caFile_;
  devcert::Bundle tls_;
  std::unique_ptr<devbackend::GatewayBackend> backend_;
  std::unique_ptr<Gateway::Stub> stub_;
};

}  // namespace vellix::test
