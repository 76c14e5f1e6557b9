// A small application side for trying the stand-ins by hand: starts the pipe listeners with a few
// bridge handlers of its own and prints the pipe names to hand over as ZYN_PIPE_NAME.
//
//   vellix_bridge_host                 then, in another terminal:
//   ZYN_PIPE_NAME=<launcher pipe> VellixLauncher --call echo '[1,"two"]' --call echo_later '[3]'
//
// Handlers: "echo" answers its arguments at once, "echo_later" after 100 ms, "push_back" sends its
// arguments back as a push named "echo_push" and answers nothing. A "logout" line on standard
// input sends the logout notice to both pipes.
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <iostream>
#include <string>

#include "dorvel/utils/log.h"
#include "dorvel/utils/paths.h"
#include "dorvel/utils/zyn/pushes.h"
#include "dorvel/utils/zyn/sdk.h"
#include "zyn_vellix/src/zyn_binding.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (!dorvel::paths::initialize()) {
    std::cerr << "no home folder\n";
    return 2;
  }
  if (auto error = zyn::openLibrary()) {
    std::cerr << *error << "\n";
    return 2;
  }
  dorvel::zyn::BridgeMethods methods;
  methods["echo"] = [](const nlohmann::json& arguments, dorvel::zyn::BridgeResponder responder) {
    responder.reply(arguments);
  };
  methods["echo_later"] = [](const nlohmann::json& arguments, dorvel::zyn::BridgeResponder responder) {
    QTimer::singleShot(100, [arguments, responder] { responder.reply(arguments); });
  };
  methods["push_back"] = [](const nlohmann::json& arguments, dorvel::zyn::BridgeResponder) {
    dorvel::zyn::sendPush("echo_push", arguments);
  };
  dorvel::zyn::startSdk(std::move(methods));
  auto saves = dorvel::zyn::saveNotifier().listen([](bool) { std::cout << "studio saved" << std::endl; });
  auto gameIds = dorvel::zyn::gameIdNotifier().listen(
      [](const std::string& gameId) { std::cout << "game id: \"" << gameId << "\"" << std::endl; });
  std::cout << "studio pipe: " << zyn::contextGet("zyn.pipes.beta.0.name") << "\n"
            << "launcher pipe: " << zyn::contextGet("zyn.pipes.beta.1.name") << std::endl;

  QSocketNotifier input(0, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&input] {
    std::string line;
    if (!std::getline(std::cin, line)) {
      input.setEnabled(false);
      return;
    }
    if (line == "logout") dorvel::zyn::sendLogoutMessage();
    if (line == "quit") QCoreApplication::quit();
  });
  int status = app.exec();
  dorvel::zyn::stopPipeListeners();
  return status;
}
