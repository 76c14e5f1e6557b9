#pragma once

#include <chrono>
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
// A failed start is remembered: the application goes on without browser views, and Terminate
// then does nothing.
extern "C" {
// Loads the kit backend beside the application and starts it. Answers 0 when the backend was
// loaded, 1 when it could not be (the reason goes to the standard error stream).
__attribute__((visibility("default"))) int ChromiumPluginInitialize(int argc, const char* const* argv);
// Stops the pump, disposes every view, drains the kit and shuts it down.
__attribute__((visibility("default"))) void ChromiumPluginTerminate();
}

namespace chromium {

class ChromiumPlugin;
class MessagePump;

enum class KitState { notStarted, running, failed, shutDown };

// The file name of the backend library that ChromiumPluginInitialize loads from `<exe>/../lib`.
inline constexpr const char* kBackendLibraryName = "libvellix_kit_webengine.so";

// The second half of ChromiumPluginInitialize, once a backend is at hand (tests give the fake).
// Answers 0; a backend that does not start leaves the kit in the failed state. Does nothing and
// answers 0 while the kit is running.
int startKit(std::shared_ptr<kit::Backend> backend, const std::vector<std::string>& arguments);

// The second half of ChromiumPluginTerminate: stops the pump, disposes every view, runs the kit's
// work ten times `drainPause` apart and shuts the kit down. Does nothing unless the kit is running.
void stopKit(std::chrono::milliseconds drainPause);

KitState kitState();
// The running kit and its pump, or null when the kit is not running.
kit::Backend* runningKit();
MessagePump* runningPump();

// The registered plugin that ChromiumPluginTerminate disposes (set and cleared by the plugin).
void setPluginInstance(ChromiumPlugin* plugin);
ChromiumPlugin* pluginInstance();

}  // namespace chromium
