// A second user for the development backend, driven from a terminal: signs in through the gateway
// like the application, then acts once on the chat service.
//
//   vellix-chat-peer --ca "$XDG_STATE_HOME/vellix-dev/cacert.pem" --email bob@example.test
//       --password vellix-dev-bob channels                 # the channels with their members
//   vellix-chat-peer ... send CHANNEL_ID "hello"           # a message to a channel
//   vellix-chat-peer ... request-friend USER_ID            # a friend request
//   vellix-chat-peer ... presence online|invisible         # the presence friends see
//   vellix-chat-peer ... listen SECONDS                    # prints what the service pushes
#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QTimer>
#include <QUuid>

#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/async/uncaught_error.h"
#include "korvan/src/gateway.pb.h"
#include "korvan/src/gateway_client.h"
#include "tools/devbackend/chat/chat_peer.h"

namespace {

constexpr const char* kUsage =
    "usage: vellix-chat-peer --ca FILE --email EMAIL --password PASSWORD [--host 127.0.0.1]\n"
    "       [--gateway-port 47010] [--chat-port 47011] COMMAND\n"
    "commands: channels | send CHANNEL_ID TEXT | request-friend USER_ID | presence online|invisible |\n"
    "          listen SECONDS\n";

// The three defaults can be replaced on the command line. If an option is given twice, the last
// value stays.
struct Options {
  std::map<std::string, std::string> named{
      {"--host", "127.0.0.1"}, {"--gateway-port", "47010"}, {"--chat-port", "47011"}};
  std::vector<std::string> command;
};

// An option takes the next argument as its value, and everything else becomes a command word in
// order. So "--email a send c hi" gives the e-mail "a" and the command {send, c, hi}, and options
// may also follow the command.
std::optional<Options> parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind("--", 0) == 0) {
      // An option in last place has no value to take.
      if (i + 1 >= argc) return std::nullopt;
      options.named[argument] = argv[++i];
    } else {
      options.command.push_back(argument);
    }
  }
  // These three have no default. Checking them here is what lets main and run look them up without
  // a test of their own.
  for (const char* required : {"--ca", "--email", "--password"}) {
    if (options.named.count(required) == 0) return std::nullopt;
  }
  if (options.command.empty()) return std::nullopt;
  return options;
}

// Answers 0 for anything that is not a whole number in 1..65535. For "80x" stoi stops after two of
// three characters, so the length test rejects it; "70000" fails the range, and text without
// digits throws.
int portOf(const std::string& text) {
  try {
    std::size_t used = 0;
    const int port = std::stoi(text, &used);
    return used == text.size() && port > 0 && port < 65536 ? port : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

// Answers 0 when the command worked, 1 when a service failed or refused, and 2 for a bad port or
// command. The parameters are taken by value because the coroutine uses them after it was
// suspended.
QCoro::Task<int> run(Options options, std::string certPem) {
  const int gatewayPort = portOf(options.named["--gateway-port"]);
  const int chatPort = portOf(options.named["--chat-port"]);
  if (gatewayPort == 0 || chatPort == 0) {
    std::cerr << "ports are whole numbers in 1..65535\n";
    co_return 2;
  }
  // The result holds either the client or a text saying why there is none, so a null pointer here
  // means the text is present.
  auto built = korvan::GatewayClient::create({options.named["--host"], gatewayPort, certPem}, std::nullopt);
  auto* gateway = std::get_if<std::shared_ptr<const korvan::GatewayClient>>(&built);
  if (gateway == nullptr) {
    std::cerr << "gateway client: " << std::get<std::string>(built) << "\n";
    co_return 1;
  }
  SignInArgs args;
  args.set_email(options.named["--email"]);
  args.set_password(options.named["--password"]);
  // withError delivers a failure in the result, so the value may be read only after the error was
  // ruled out.
  const auto signedIn = co_await (*gateway)->signIn(std::move(args)).withTimeout(std::chrono::seconds(10)).withError();
  if (signedIn.error) {
    std::cerr << "sign-in failed: " << *signedIn.error << "\n";
    co_return 1;
  }
  vellix::devbackend::ChatPeer peer({options.named["--host"], chatPort, certPem});
  if (!co_await peer.signIn(signedIn.value->userid(), signedIn.value->accesstoken())) {
    std::cerr << "the chat service did not greet " << signedIn.value->userid() << "\n";
    co_return 1;
  }
  std::cout << "signed in as " << signedIn.value->userid() << std::endl;

  const auto& command = options.command;
  // The word count is part of each test: "send c" without a text matches no branch and ends in the
  // usage message. This is decided after signing in, so even a mistyped command opens a session
  // first.
  if (command[0] == "channels" && command.size() == 1) {
    Murmel::Request request;
    // The call matters although its result is unused: touching the field selects the request's
    // body case.
    request.mutable_getchannels();
    const Murmel::Response reply = co_await peer.ask(std::move(request));
    for (const auto& [id, channel] : reply.channels().channels()) {
      std::cout << id;
      for (const auto& [memberId, member] : channel.members()) std::cout << " " << member.userid();
      std::cout << "\n";
    }
  } else if (command[0] == "send" && command.size() == 3) {
    // A fresh UUID serves as the nonce, so sending the same text twice makes two distinct
    // messages.
    const std::string id =
        co_await peer.post(command[1], command[2], QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString());
    if (id.empty()) {
      std::cerr << "the service refused the message\n";
      co_return 1;
    }
    std::cout << "message " << id << std::endl;
  } else if (command[0] == "request-friend" && command.size() == 2) {
    const Murmel::Response reply = co_await peer.requestFriend(command[1]);
    // An empty id covers both an error reply and a request that got no reply; in the second case
    // the reason printed is empty too.
    if (reply.friendrequest().id().empty()) {
      std::cerr << "the service refused the request: " << reply.error().reason() << "\n";
      co_return 1;
    }
    std::cout << "friend request " << reply.friendrequest().id() << std::endl;
  } else if (command[0] == "presence" && command.size() == 2 && (command[1] == "online" || command[1] == "invisible")) {
    if (!co_await peer.setPresence(command[1] == "online")) co_return 1;
    std::cout << "presence " << command[1] << std::endl;
  } else if (command[0] == "listen" && command.size() == 2 && portOf(command[1]) != 0) {
    // The pushes are printed while the coroutine is suspended on the timer below, and this
    // variable lives until that wait is over.
    auto listening = peer.client().listenResponse(
        [](const Murmel::Response& response) { std::cout << "push " << response.ShortDebugString() << std::endl; });
    QTimer wait;
    wait.setSingleShot(true);
    // portOf doubles as the parser for the seconds, so the wait is between 1 and 65535 seconds.
    wait.start(std::chrono::seconds(portOf(command[1])));
    co_await wait;
  } else {
    std::cerr << kUsage;
    co_return 2;
  }
  co_return 0;
}

QCoro::Task<void> runAndQuit(Options options, std::string certPem) {
  const int code = co_await run(std::move(options), std::move(certPem));
  QCoreApplication::exit(code);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const auto options = parse(argc, argv);
  if (!options) {
    std::cerr << kUsage;
    return 2;
  }
  std::ifstream ca(options->named.at("--ca"));
  std::stringstream pem;
  pem << ca.rdbuf();
  // A file that cannot be opened fails the first test, an existing but empty one the second.
  // Whether the text is a certificate is not looked at here.
  if (!ca || pem.str().empty()) {
    std::cerr << "cannot read the CA certificate " << options->named.at("--ca") << "\n";
    return 2;
  }
  // Set before the coroutine is started, so an error that escapes it already finds this handler.
  engine::async::setUncaughtErrorHandler([](std::string_view error, std::string_view) {
    std::cerr << "failed: " << error << "\n";
    QCoreApplication::exit(1);
  });
  engine::async::fireAndForget(runAndQuit(*options, pem.str()));
  return QCoreApplication::exec();
}
