// The whole development backend as the application meets it: sign in through the gateway, open the
// chat stream with the token the gateway issued, and receive a pushed message; a second backend on
// a port the first one holds is refused.
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <httplib.h>

#include <QCoro/QCoroTask>
#include <QTemporaryDir>

#include "dorvel/utils/paths.h"
#include "engine/async/uncaught_error.h"
#include "korvan/src/gateway.pb.h"
#include "korvan/src/gateway_client.h"
#include "murmel/src/client/murmel_client.h"
#include "tests/support/test_support.h"
#include "tools/devbackend/chat/chat_backend.h"
#include "tools/devbackend/gateway_backend.h"

namespace {

using namespace std::chrono_literals;
using vellix::devbackend::ChatBackend;
using vellix::devbackend::GatewayBackend;

using vellix::test::await;

// Starts a gateway and a chat service for each test, joined by the token lookup the chat service
// makes. The member order matters: destruction runs backwards, so client_ goes before the servers,
// and chat_ before gateway_, which its callback reads.
class DevelopmentBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dorvel::paths::initialize());
    tls_ = vellix::devcert::make();
    auto fixture = GatewayBackend::loadFixture(VELLIX_DEVBACKEND_FIXTURE);
    ASSERT_TRUE(std::holds_alternative<nlohmann::json>(fixture));
    // The result holds either the backend or a string saying why it refused. The text after << is
    // evaluated only when the assertion fails, so std::get<std::string> does not throw on success.
    auto gateway = GatewayBackend::start({std::get<nlohmann::json>(fixture), tls_});
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<GatewayBackend>>(gateway)) << std::get<std::string>(gateway);
    gateway_ = std::move(std::get<std::unique_ptr<GatewayBackend>>(gateway));

    // Tokens are mapped to users through this callback. The lambda captures this and reads
    // gateway_ at call time, so gateway_ must be set before a client connects.
    auto chat = ChatBackend::start(vellix::devbackend::ChatOptions{
        tls_, [this](const std::string& token) { return gateway_->userForToken(token); }});
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<ChatBackend>>(chat));
    chat_ = std::move(std::get<std::unique_ptr<ChatBackend>>(chat));
  }

  void TearDown() override {
    // client_ stays null in the port tests. Closing here, rather than leaving it to the
    // destructors, ends the stream while the chat service is still running.
    if (client_) client_->closeStream();
  }

  vellix::test::TempHome home_;
  vellix::devcert::Bundle tls_;
  std::unique_ptr<GatewayBackend> gateway_;
  std::unique_ptr<ChatBackend> chat_;
  std::unique_ptr<murmel::MurmelClient> client_;
};

TEST_F(DevelopmentBackendTest, SignInOpensTheChatStreamAndAPushedMessageArrives) {
  auto built = korvan::GatewayClient::create(
      korvan::ConnectionSettings{"127.0.0.1", gateway_->gatewayPort(), tls_.caCertificatePem}, std::nullopt);
  ASSERT_TRUE((std::holds_alternative<std::shared_ptr<const korvan::GatewayClient>>(built)));
  SignInArgs credentials;
  credentials.set_email("ann@example.test");
  credentials.set_password("vellix-dev-ann");
  // A failure comes back in the error field next to the value, so error is checked before value is
  // dereferenced.
  auto signedIn = await(
      std::get<std::shared_ptr<const korvan::GatewayClient>>(built)->signIn(credentials).withTimeout(10s).withError());
  ASSERT_FALSE(signedIn.error) << *signedIn.error;
  const std::string token = signedIn.value->accesstoken();

  std::vector<std::string> received;
  client_ = std::make_unique<murmel::MurmelClient>();
  // Installed before the stream opens, so a push sent right after connecting already has a
  // handler.
  client_->setPushHandlers(murmel::PushHandlers{
      .onMessageCreated =
          [&](const Murmel::Response& push) { received.push_back(push.messagecreated().message().content()); },
  });
  const bool connected =
      await(client_->initializeMurmel("u-ann", token, {"127.0.0.1", chat_->port(), tls_.caCertificatePem}));
  ASSERT_TRUE(connected);

  Murmel::Response push;
  push.mutable_messagecreated()->mutable_message()->set_content("welcome to the forest");
  const std::string pushId = chat_->pushTo("u-ann", push);
  ASSERT_TRUE(vellix::test::waitUntil([&] { return !received.empty(); }));
  EXPECT_EQ(received, std::vector<std::string>{"welcome to the forest"});
  // The handler having run does not prove that the acknowledgement has reached the service, so
  // that is waited for separately.
  ASSERT_TRUE(vellix::test::waitUntil([&] {
    const auto acknowledged = chat_->acknowledged("u-ann");
    return std::find(acknowledged.begin(), acknowledged.end(), pushId) != acknowledged.end();
  }));
}

TEST_F(DevelopmentBackendTest, TheChatServiceRefusesATokenTheGatewayNeverIssued) {
  client_ = std::make_unique<murmel::MurmelClient>();
  auto connecting = client_->initializeMurmel("u-ann", "made-up", {"127.0.0.1", chat_->port(), tls_.caCertificatePem});
  std::optional<bool> connected;
  // The task and the pointer go in as parameters because a coroutine keeps its parameters in its
  // frame, while captures would die with the temporary lambda once this statement ends.
  engine::async::fireAndForget([](QCoro::Task<bool> task, std::optional<bool>* out) -> QCoro::Task<> {
    *out = co_await std::move(task);
  }(std::move(connecting), &connected));
  vellix::test::pumpFor(500ms);
  // Both an attempt still pending and one that ended in false pass; only a successful connection
  // fails the test.
  EXPECT_NE(connected, std::optional<bool>(true));
  EXPECT_TRUE(chat_->connections().empty());
}

// An update fetches thousands of release files over a few connections: the file server keeps a
// connection open for as many requests as the client sends.
TEST_F(DevelopmentBackendTest, TheFileServerAnswersEveryRequestOverOneConnection) {
  QTemporaryDir folder;
  const std::string caFile = folder.filePath("ca.pem").toStdString();
  vellix::test::writeFile(caFile, tls_.caCertificatePem);
  const std::string url =
      "https://127.0.0.1:" + std::to_string(gateway_->filesPort()) + "/releases/updater/1.0.0/VERSION";
  // One handle serves all the requests, because libcurl keeps open connections in the handle
  // between transfers.
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.c_str());
  // The unary plus turns the lambda into a plain function pointer, which a variadic call needs.
  // Returning the full length tells libcurl the body was taken; a smaller count would abort the
  // transfer.
  curl_easy_setopt(
      easy, CURLOPT_WRITEFUNCTION, +[](char*, size_t, size_t length, void*) { return length; });
  curl_easy_setopt(easy, CURLOPT_TIMEOUT, 10L);
  long connections = 0;
  for (int request = 0; request < 12; ++request) {
    ASSERT_EQ(curl_easy_perform(easy), CURLE_OK) << "request " << request;
    long status = 0, opened = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &opened);
    EXPECT_EQ(status, 200);
    // CURLINFO_NUM_CONNECTS counts new connections made by the last transfer: 1 for the first and
    // 0 for a reused one. Twelve requests over one connection add up to 1; a server that closed
    // after every fifth request would give 3.
    connections += opened;
  }
  curl_easy_cleanup(easy);
  EXPECT_EQ(connections, 1);
}

// A second backend started on a port the first one holds, one server at a time.
enum class Server { gateway, files, health, chat };

struct TakenPortCase {
  const char* name;
  Server server;
  const char* named;  // how the refusal names the server
};

class TakenPortTest : public DevelopmentBackendTest, public ::testing::WithParamInterface<TakenPortCase> {};

TEST_P(TakenPortTest, ASecondBackendDoesNotStartAndTheFirstKeepsServing) {
  const TakenPortCase& c = GetParam();
  auto fixture = GatewayBackend::loadFixture(VELLIX_DEVBACKEND_FIXTURE);
  ASSERT_TRUE(std::holds_alternative<nlohmann::json>(fixture));
  vellix::devbackend::GatewayOptions second{std::get<nlohmann::json>(fixture), tls_};
  vellix::devbackend::ChatOptions secondChat{tls_, [](const std::string&) { return std::optional<std::string>(); }};
  int taken = 0;
  // The chained assignment gives the second backend the busy port and keeps the same number for
  // the expected message.
  switch (c.server) {
    case Server::gateway: taken = second.gatewayPort = gateway_->gatewayPort(); break;
    case Server::files: taken = second.filesPort = gateway_->filesPort(); break;
    case Server::health: taken = second.healthPort = gateway_->healthPort(); break;
    case Server::chat: taken = secondChat.port = chat_->port(); break;
  }
  auto started = GatewayBackend::start(std::move(second));
  std::string refusal;
  if (c.server == Server::chat) {
    // With the clash on the chat port, the second gateway must start, so the refusal can come from
    // the chat service alone.
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<GatewayBackend>>(started)) << std::get<std::string>(started);
    auto chat = ChatBackend::start(std::move(secondChat));
    ASSERT_TRUE(std::holds_alternative<std::string>(chat)) << "the chat port was shared";
    refusal = std::get<std::string>(chat);
  } else {
    ASSERT_TRUE(std::holds_alternative<std::string>(started)) << "the port was shared";
    refusal = std::get<std::string>(started);
  }
  EXPECT_NE(refusal.find(std::string("cannot listen for ") + c.named + " on 127.0.0.1:" + std::to_string(taken)),
            std::string::npos)
      << refusal;

  // Asked in each case, whichever port clashed, to show that the refused start left the first
  // backend working.
  httplib::Client health("127.0.0.1", gateway_->healthPort());
  const auto answer = health.Get("/health");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "ok");
}

INSTANTIATE_TEST_SUITE_P(Servers, TakenPortTest,
                         ::testing::Values(TakenPortCase{"Gateway", Server::gateway, "the gateway"},
                                           TakenPortCase{"Files", Server::files, "the file server"},
                                           TakenPortCase{"Health", Server::health, "the health endpoint"},
                                           TakenPortCase{"Chat", Server::chat, "the chat service"}),
                         vellix::test::CaseName());

TEST(DevelopmentBackendOptions, OnlyLoopbackHostsAreServed) {
  auto fixture = GatewayBackend::loadFixture(VELLIX_DEVBACKEND_FIXTURE);
  ASSERT_TRUE(std::holds_alternative<nlohmann::json>(fixture));
  vellix::devbackend::GatewayOptions options{std::get<nlohmann::json>(fixture), vellix::devcert::make()};
  // This address would listen on every network interface, so start must answer with a refusal
  // instead of a backend.
  options.host = "0.0.0.0";
  EXPECT_TRUE(std::holds_alternative<std::string>(GatewayBackend::start(std::move(options))));
}

}  // namespace
