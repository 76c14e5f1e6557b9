#pragma once

// The plugin that carries libzyn into the process: its library links libzyn, so loading the plugin
// loads libzyn, which the application then opens by name. It registers nothing.
namespace engine {
class PluginRegistrar;
}

class ZynPlugin {
 public:
  ZynPlugin() = delete;
  static void registerWithRegistrar(engine::PluginRegistrar& registrar);
};
