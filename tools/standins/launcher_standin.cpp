// A stand-in for the game launcher: connects to the pipe in ZYN_PIPE_NAME, sends bridge calls as
// frames and prints the replies and pushes it receives.
//
//   VellixLauncher --call zyn_current_user_id '[]' [--call …] [--wait-ms 3000]
//       sends the calls, then exits once every call was answered or nothing arrived for --wait-ms.
//   VellixLauncher
//       reads "<name> [<JSON array of arguments>]" lines from standard input; given a display, it
//       also shows a window with its launch and Close, which ends it.
// It exits on the "Logout" notice or when the application goes away.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dorvel/utils/zyn/packet.h"
#include "platform/zyn/zyn.h"
#include "tools/standins/standin_pipe.h"
#include "tools/standins/standin_window.h"

#include <QApplication>

namespace {

using vellix::standin::printLine;

std::mutex stateMutex;
std::condition_variable stateChanged;
std::set<int32_t> awaitedReplies;
auto lastMessage = std::chrono::steady_clock::now();

// The launch URI carries the launcher token: only the other parts are shown.
std::string describeLaunchUri() {
  const char* uri = std::getenv("VELLIX_LAUNCH_URI");
  if (uri == nullptr) return "no VELLIX_LAUNCH_URI";
  static const std::regex shape(R"(^vellix://([^:@/]*):[^@]*@([^/]*)/game/([^?]*)(\?status=draft)?$)");
  std::cmatch parts;
  if (!std::regex_match(uri, parts, shape)) return "VELLIX_LAUNCH_URI is not a launch URI";
  return "launch: user " + parts[1].str() + ", environment " + parts[2].str() + ", game " + parts[3].str() +
         (parts[4].matched ? ", draft" : "");
}

void onMessage(void* data, uint32_t length) {
  const auto* bytes = static_cast<const char*>(data);
  auto frame = dorvel::zyn::parseFrame(data, length);
  if (!frame) {
    std::string text(bytes, strnlen(bytes, length));
    printLine("notice " + text);
    auto notice = nlohmann::json::parse(text, nullptr, false);
    if (notice.is_object() && notice.value("name", "") == "Logout") {
      printLine("logout: exiting");
      std::_Exit(0);
    }
    return;
  }
  if (frame->type == dorvel::zyn::JsonData::reply) {
    printLine("reply id=" + std::to_string(frame->id) + " content=" + frame->content.dump());
  } else {
    printLine("push id=" + std::to_string(frame->id) + " content=" + frame->content.dump());
  }
  std::lock_guard lock(stateMutex);
  if (frame->type == dorvel::zyn::JsonData::reply) awaitedReplies.erase(frame->id);
  lastMessage = std::chrono::steady_clock::now();
  stateChanged.notify_all();
}

bool sendCall(const std::string& name, const std::string& argumentsText) {
  auto arguments = nlohmann::ordered_json::parse(argumentsText.empty() ? "[]" : argumentsText, nullptr, false);
  if (arguments.is_discarded() || !arguments.is_array()) {
    printLine("arguments must be a JSON array: " + argumentsText);
    return false;
  }
  dorvel::zyn::FunctionCall call{name, arguments};
  auto packet = dorvel::zyn::Packet::of(zyn_next_id(), {dorvel::zyn::JsonData::call, call.toJson()});
  {
    std::lock_guard lock(stateMutex);
    awaitedReplies.insert(packet.id);
  }
  auto block = packet.staple();
  zyn_exhale(0, block.get(), packet.size());
  printLine("call id=" + std::to_string(packet.id) + " name=" + name);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  vellix::standin::recordEnvironmentIfAsked();
  const std::string launch = describeLaunchUri();
  printLine(launch);
  std::vector<std::pair<std::string, std::string>> calls;
  auto wait = std::chrono::milliseconds(3000);
  for (int index = 1; index < argc; ++index) {
    std::string option = argv[index];
    if (option == "--call" && index + 1 < argc) {
      std::string name = argv[++index];
      std::string arguments = index + 1 < argc && argv[index + 1][0] != '-' ? argv[++index] : "[]";
      calls.emplace_back(name, arguments);
    } else if (option == "--wait-ms" && index + 1 < argc) {
      wait = std::chrono::milliseconds(std::atoi(argv[++index]));
    } else {
      printLine("unknown option " + option);
      return 2;
    }
  }
  if (std::string error = vellix::standin::connectToPipe(); !error.empty()) {
    printLine(error);
    return 2;
  }
  printLine("connected");
  std::thread reader([] {
    zyn_inhale(0, onMessage);
    printLine("the application went away: exiting");
    std::_Exit(0);
  });
  reader.detach();

  if (!calls.empty()) {
    for (const auto& [name, arguments] : calls) {
      if (!sendCall(name, arguments)) return 2;
    }
    std::unique_lock lock(stateMutex);
    lastMessage = std::chrono::steady_clock::now();
    while (!awaitedReplies.empty()) {
      if (stateChanged.wait_until(lock, lastMessage + wait) == std::cv_status::timeout &&
          std::chrono::steady_clock::now() >= lastMessage + wait) {
        break;
      }
    }
    printLine(awaitedReplies.empty() ? "all calls answered" : "gave up waiting");
    std::fflush(stdout);
    std::_Exit(awaitedReplies.empty() ? 0 : 1);
  }
  auto readCalls = [] {
    std::string line;
    while (std::getline(std::cin, line)) {
      auto space = line.find(' ');
      sendCall(line.substr(0, space), space == std::string::npos ? "" : line.substr(space + 1));
    }
  };
  if (!vellix::standin::canShowWindow()) {
    readCalls();
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  std::thread(readCalls).detach();
  QApplication application(argc, argv);
  vellix::standin::StandinWindow window("Vellix game launcher (stand-in)", {QString::fromStdString(launch)}, {}, [] {
    printLine("closed: exiting");
    std::_Exit(0);
  });
  window.show();
  // Ends on Close, "Logout" or when the application goes away.
  return QApplication::exec();
}
