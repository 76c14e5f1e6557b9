#include "host/shut_down.h"

#include "chromium/plugin/kit_lifecycle.h"

#include <cstdint>

#include <dlfcn.h>

namespace host {

namespace {

// Stops the application's reading of pipe 0 (studio) and then pipe 1 (game launcher).
void stopPipes() {
  void* zyn = ::dlopen("libzyn.so", RTLD_NOW | RTLD_NOLOAD);
  if (zyn == nullptr) return;
  using StopInhale = void (*)(std::int32_t);
  if (auto stop = reinterpret_cast<StopInhale>(::dlsym(zyn, "zyn_stop_inhale"))) {
    stop(0);
    stop(1);
  }
  ::dlclose(zyn);
}

}  // namespace

void shutDown() {
  ChromiumPluginTerminate();
  stopPipes();
}

}  // namespace host
