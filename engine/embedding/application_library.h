#pragma once

// How the host starts the application: the application is a shared library with one C entry,
// loaded by path and handed the engine's side of things the host owns.
//
//   host:         auto entry = engine::loadApplication(libDir / "libApp.so");
//                 if (auto* start = std::get_if<engine::ApplicationEntry>(&entry)) (*start)(&context);
//   application:  extern "C" VELLIX_APPLICATION_EXPORT void vellix_application_main(engine::EngineContext* context);
//
// The host program exports its symbols, so the engine code that host and application both carry
// runs as one copy in the process (one UI loop helper, one uncaught-error handler).

#include "engine/channels/binary_messenger.h"
#include "engine/textures/texture_registry.h"

#include <QWidget>

#include <filesystem>
#include <functional>
#include <string>
#include <variant>

#define VELLIX_APPLICATION_EXPORT __attribute__((visibility("default")))

namespace engine {

// What the host lends the application for the life of the process.
struct EngineContext {
  // The application's endpoint of the channels to the plugins.
  BinaryMessenger* messenger = nullptr;
  // The plugins' textures, which views of the application show (the browser view's pages).
  TextureRegistry* textures = nullptr;
  // The host's main window, frameless and hidden until the application shows it.
  QWidget* window = nullptr;
  // Ends the process's event loop with `status` (the start-up's way out when it cannot go on).
  std::function<void(int status)> exit;
};

using ApplicationEntry = void (*)(EngineContext* context);

inline constexpr char kApplicationEntrySymbol[] = "vellix_application_main";

// Opens the library at `path` for the life of the process and answers its entry, or why not.
std::variant<ApplicationEntry, std::string> loadApplication(const std::filesystem::path& path);

}  // namespace engine
