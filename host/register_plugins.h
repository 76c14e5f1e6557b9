#pragma once

#include "engine/plugins/plugin_registrar.h"

namespace host {

// Registers the native plugins in their fixed order, then the deep-link plugin.
void registerGeneratedPlugins(engine::PluginRegistry& registry);

}  // namespace host
