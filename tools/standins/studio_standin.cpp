// A stand-in for the studio editor: connects to the pipe in ZYN_PIPE_NAME, sends "Save" notices
// ("--save <gameId>" on the command line, or "save <gameId>" lines on standard input), prints the
// notices it receives and exits on "Logout" or when the application goes away. Given a display, it
// also shows a window with what it was started with, a Save button (the same notice for its game)
// and Close, which ends it.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "platform/zyn/zyn.h"
#include "tools/standins/standin_pipe.h"
#include "tools/standins/standin_window.h"

#include <QApplication>
#include <QStringList>

namespace {

using vellix::standin::printLine;

std::string environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string("<unset>") : std::string(value);
}

void sendSave(const std::string& gameId) {
  nlohmann::ordered_json notice;
  notice["name"] = "Save";
  notice["gameId"] = gameId;
  std::string text = notice.dump();
  zyn_exhale(0, text.c_str(), static_cast<int32_t>(text.size() + 1));
  printLine("sent " + text);
}

void onNotice(void* data, uint32_t length) {
  const auto* bytes = static_cast<const char*>(data);
  std::string text(bytes, strnlen(bytes, length));
  printLine("received " + text);
  auto notice = nlohmann::json::parse(text, nullptr, false);
  if (notice.is_object() && notice.value("name", "") == "Logout") {
    printLine("logout: exiting");
    std::_Exit(0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  vellix::standin::recordEnvironmentIfAsked();
  // The studio token is a credential: only whether it is there is shown.
  const QStringList facts = {QString::fromStdString("studio for game " + environmentValue("id")),
                             QString::fromStdString("user " + environmentValue("uid")),
                             QString::fromStdString("env " + environmentValue("env")),
                             QString::fromStdString("region " + environmentValue("region")),
                             QString::fromStdString("application pid " + environmentValue("pid")),
                             QString::fromStdString("desktop session " + environmentValue("desktopSession")),
                             QString::fromStdString("template " + environmentValue("templateId")),
                             QString::fromStdString("scene " + environmentValue("sceneId")),
                             QString("token ") + (std::getenv("token") != nullptr ? "given" : "missing")};
  printLine(facts.join(", ").toStdString());
  if (std::string error = vellix::standin::connectToPipe(); !error.empty()) {
    printLine(error);
    return 2;
  }
  printLine("connected");
  std::thread reader([] {
    zyn_inhale(0, onNotice);
    printLine("the application went away: exiting");
    std::_Exit(0);
  });
  reader.detach();
  for (int index = 1; index + 1 < argc; index += 2) {
    if (std::strcmp(argv[index], "--save") == 0) sendSave(argv[index + 1]);
  }
  auto readCommands = [] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.rfind("save ", 0) == 0) sendSave(line.substr(5));
    }
  };
  if (!vellix::standin::canShowWindow()) {
    readCommands();
    // Standard input closed: keep listening until "Logout" or the application goes away.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  std::thread(readCommands).detach();
  QApplication application(argc, argv);
  vellix::standin::StandinWindow window("Vellix Studio (stand-in)", facts,
                                        {{"saveButton", "Save", [] { sendSave(environmentValue("id")); }}}, [] {
                                          printLine("closed: exiting");
                                          std::_Exit(0);
                                        });
  window.show();
  // Ends on Close, "Logout" or when the application goes away.
  return QApplication::exec();
}
