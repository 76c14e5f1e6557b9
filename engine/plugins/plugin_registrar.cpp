/*
 * Gives each plugin key its own registrar, which lends the plugin the shared messenger, textures
 * and window and owns the instances it hands over. The registry owns the registrars, so those
 * instances live until it is destroyed.
 */
#include "engine/plugins/plugin_registrar.h"

#include <algorithm>
#include <stdexcept>

namespace engine {

PluginRegistrar::PluginRegistrar(std::string key, BinaryMessenger& messenger, TextureRegistry& textures,
                                 QWidget* window)
    : key_(std::move(key)), messenger_(messenger), textures_(textures), window_(window) {}

void PluginRegistrar::addPlugin(std::unique_ptr<Plugin> plugin) {
  if (plugin) plugins_.push_back(std::move(plugin));
}

PluginRegistry::PluginRegistry(BinaryMessenger& pluginMessenger, TextureRegistry& textures, QWidget* window)
    : messenger_(pluginMessenger), textures_(textures), window_(window) {}

// Plugins go in the reverse order of registration, so a later plugin may rely on an earlier one.
PluginRegistry::~PluginRegistry() {
  while (!registrars_.empty()) registrars_.pop_back();
}

PluginRegistrar& PluginRegistry::registrarForPlugin(const std::string& key) {
  // Checked before anything is stored, so a repeated key throws and leaves the registry as it was.
  if (hasPlugin(key)) throw std::logic_error("plugin registered twice: " + key);
  registrars_.push_back(std::make_unique<PluginRegistrar>(key, messenger_, textures_, window_));
  // Each registrar has its own heap allocation, so this reference stays valid when later
  // registrations make the vector reallocate.
  return *registrars_.back();
}

std::vector<std::string> PluginRegistry::registeredKeys() const {
  std::vector<std::string> keys;
  keys.reserve(registrars_.size());
  for (const auto& registrar : registrars_) keys.push_back(registrar->key());
  return keys;
}

bool PluginRegistry::hasPlugin(const std::string& key) const {
  return std::any_of(registrars_.begin(), registrars_.end(),
                     [&key](const auto& registrar) { return registrar->key() == key; });
}

}  // namespace engine
