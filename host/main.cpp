// The host program: one instance per user, a frameless main window that stays hidden until the
// application shows it, the native plugins, and the application library started in it.

#include "chromium/plugin/kit_lifecycle.h"
#include "engine/async/guarded_application.h"
#include "engine/channels/binary_messenger.h"
#include "engine/embedding/application_library.h"
#include "engine/plugins/plugin_registrar.h"
#include "engine/textures/texture_registry.h"
#include "engine/window_frame/window_frame.h"
#include "host/bring_forward.h"
#include "host/concomitance_plugin.h"
#include "host/link_handoff.h"
#include "host/register_plugins.h"
#include "host/session_bus.h"
#include "host/shut_down.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <fontconfig/fontconfig.h>
#include <unistd.h>

namespace {

std::filesystem::path executableFolder() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : self.parent_path();
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const std::optional<std::string> startLink = host::linkFromArguments(arguments);
  if (std::ranges::any_of(arguments, [](const std::string& argument) {
        return argument.size() > host::kMaxLinkBytes && host::hasLinkScheme(argument);
      })) {
    std::fprintf(stderr, "Vellix: a link longer than %zu bytes is ignored\n", host::kMaxLinkBytes);
  }

  // A start while an instance runs only hands its link over; it touches nothing else (no log, no
  // window), so the running instance's files stay as they are.
  const std::filesystem::path socketPath = host::linkSocketPath();
  if (socketPath.empty()) {
    std::fprintf(stderr, "Vellix: no private folder for the link socket; links from later starts will not arrive\n");
  } else {
    switch (host::handOverLink(socketPath, {startLink.value_or(""), host::startupIdFromEnvironment()})) {
      case host::Handoff::handedOver: return 0;
      case host::Handoff::failed:
        std::fprintf(stderr, "Vellix: cannot hand over or clear %s; not starting\n", socketPath.c_str());
        return 2;
      case host::Handoff::noRunningInstance: break;
    }
  }

  // Before anything in the process asks for the session bus.
  host::keepSessionBusUnlaunched();

  // The browser kit starts before the application object and any window; its engine loads with
  // the first browser view. A kit that does not start leaves the application without browser
  // views; it runs all the same.
  ChromiumPluginInitialize(argc, argv);

  // The browser engine takes whatever follows "--webEngineArgs" as its own switches; only the
  // kit's known switches may reach it, so the toolkit never sees that part.
  int toolkitArgc = static_cast<int>(std::find(argv, argv + argc, std::string_view("--webEngineArgs")) - argv);
  engine::async::GuardedApplication<QApplication> application(toolkitArgc, argv);
  QApplication::setQuitOnLastWindowClosed(true);

  // Fontconfig reads its configuration and font caches, which the window's first text needs, on a
  // thread of its own while the application library loads: a seventh of the work before the
  // window, taken off the way to it. Started after the application object, whose set-up may still
  // change the environment fontconfig reads; fontconfig's own set-up is safe to race.
  std::thread fontConfiguration([] { FcInit(); });

  QWidget window;
  window.setObjectName("HostMainWindow");
  engine::window_frame::makeFrameless(&window);

  engine::MessengerLink link;
  engine::TextureRegistry textures;
  engine::PluginRegistry registry(link.plugins(), textures, &window);
  host::registerGeneratedPlugins(registry);
  host::ConcomitancePlugin* deepLinks = host::ConcomitancePlugin::registered();
  if (startLink) deepLinks->receiveLink(*startLink);

  // A later start, with a link or without, brings the window forward as well.
  host::LinkReceiver receiver([deepLinks, &window](host::HandedOver handed) {
    if (!handed.link.empty()) deepLinks->receiveLink(std::move(handed.link));
    host::bringForward(window, handed.startupId);
  });
  if (!socketPath.empty() && !receiver.listen(socketPath)) {
    std::fprintf(stderr, "Vellix: cannot listen on %s; links from later starts will not arrive\n", socketPath.c_str());
  }

  engine::EngineContext context{&link.application(), &textures, &window,
                                [](int status) { QCoreApplication::exit(status); }};
  const auto loaded = engine::loadApplication(executableFolder().parent_path() / "lib" / "libApp.so");
  fontConfiguration.join();
  if (const auto* failure = std::get_if<std::string>(&loaded)) {
    std::fprintf(stderr, "Vellix: %s\n", failure->c_str());
    return 1;
  }
  // Started from inside the loop, so the application can end it with a status at any step.
  QTimer::singleShot(0, &window, [entry = std::get<engine::ApplicationEntry>(loaded), &context] { entry(&context); });

  const int status = QApplication::exec();

  // While the application object still exists.
  host::shutDown();
  return status;
}
