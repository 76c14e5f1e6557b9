#include "host/register_plugins.h"

#include "chromium/plugin/chromium_plugin.h"
#include "host/concomitance_plugin.h"
#include "seal/plugin/seal_plugin.h"
#include "zyn_vellix/plugin/zyn_plugin.h"

namespace host {

void registerGeneratedPlugins(engine::PluginRegistry& registry) {
  // The window frame, package information, path and URL facilities are linked engine code here,
  // not plugins with channels, so they have no registration; the browser plugin comes where it
  // would follow the window frame.
  registry.registerPlugin<chromium::ChromiumPlugin>("ChromiumPlugin");
  registry.registerPlugin<SealPlugin>("SealPlugin");
  registry.registerPlugin<ZynPlugin>("ZynPlugin");
  registry.registerPlugin<ConcomitancePlugin>(ConcomitancePlugin::kRegistrarKey);
}

}  // namespace host
