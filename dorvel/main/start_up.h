#pragma once

// The application's start-up, run once in the host's window:
//
//   the application object (stores and services, AppServices) -> paths and analytics -> "page_view", "user_engagement" -> toolkit error hook
//   -> "Start load seal file from path <path>" -> seal check (a file that is not genuine:
//      "Seal file verification failed. Ready to exit", the process ends with status 1, no window)
//   -> configuration -> "device_info" -> certificates and package information -> shared database
//   -> gateway client without a token -> previous crash log -> native SDK and its pipes
//   -> "zyn has been initialized." -> deep links -> the root page switch
//   -> "Vellix window initialize succeed, ready to present." -> 600 x 500, centred, shown.
//
// A step that fails with an error ends the start-up there: the error and its stack are logged and
// the process ends with status 1, without a window.

#include "dorvel/app/main_window.h"
#include "engine/embedding/application_library.h"

namespace dorvel {

class AppServices;

// The top-level pages of the running application over the stores of `services`; the tutorial page
// shows its pages in browser views on the plugin channels of `context`.
RootPages applicationPages(engine::EngineContext& context, AppServices& services);

void startApplication(engine::EngineContext& context);

}  // namespace dorvel
