#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chromium/kit/browser_kit.h"

// The browser plugin's two entry points, for the host program:
//
//   int main(int argc, char** argv) {
//     ChromiumPluginInitialize(argc, argv);   // first thing, before the QApplication exists
//     QApplication app(argc, argv);
//     ...registry.registerPlugin<chromium::ChromiumPlugin>("ChromiumPlugin");  // second plugin
//     const int status = app.exec();
//     ChromiumPluginTerminate();               // first thing at quit, before the pipes stop
//   }
//
// The backend library is big (the whole browser engine): it is loaded when the first browser view
// is asked for, not at Initialize, so the first window does not wait for it.
// A failed start is remembered: the application goes on without browser views, and Terminate
// then does nothing.
extern "C" {
// Finds the kit backend beside the application and readies it to start on first use. Answers 0
// when the backend is there, 1 when it is not (the reason goes to the standard error stream).
__attribute__((visibility("default"))) int ChromiumPluginInitialize(int argc, const char* const* argv);
// Stops the pump, disposes every view, drains the kit and shuts it down.
__attribute__((visibility("default"))) void ChromiumPluginTerminate();
}

namespace chromium {

class ChromiumPlugin;
class MessagePump;

// `deferred`: ready to start on first use, nothing loaded yet.
enum class KitState { notStarted, deferred, running, failed, shutDown };

// The file name of the backend library that ChromiumPluginInitialize loads from `<exe>/../lib`.
inline constexpr const char* kBackendLibraryName = "libvellix_kit_webengine.so";

// The start of the kit, once a backend is at hand (on first use, or a fake from a test).
// Answers 0; a backend that does not start leaves the kit in the failed state. Does nothing and
// answers 0 while the kit is running.
int startKit(std::shared_ptr<kit::Backend> backend, const std::vector<std::string>& arguments);

// Readies the kit to start with `arguments` on first use: `load` makes the backend then (a null
// backend fails the start). Does nothing while the kit is deferred or running.
using BackendLoader = std::function<std::shared_ptr<kit::Backend>()>;
void deferKit(BackendLoader load, const std::vector<std::string>& arguments);

// deferKit with the backend library at `library`. The OpenGL context the engine shares with the
// toolkit is made on first use, just before the library loads.
void deferKitFromLibrary(const std::filesystem::path& library, const std::vector<std::string>& arguments);

// Starts a deferred kit; answers the running kit, or null when it is not running.
kit::Backend* ensureKitRunning();

// The second half of ChromiumPluginTerminate: stops the pump, disposes every view, runs the kit's
// work ten times `drainPause` apart and shuts the kit down. A deferred kit is shut down without
// being loaded. Does nothing unless the kit is deferred or running.
void stopKit(std::chrono::milliseconds drainPause);

KitState kitState();
// The running kit and its pump, or null when the kit is not running.
kit::Backend* runningKit();
MessagePump* runningPump();

// The registered plugin that ChromiumPluginTerminate disposes (set and cleared by the plugin).
void setPluginInstance(ChromiumPlugin* plugin);
ChromiumPlugin* pluginInstance();

}  // namespace chromium
