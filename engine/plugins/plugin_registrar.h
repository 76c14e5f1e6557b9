#pragma once

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "engine/channels/binary_messenger.h"
#include "engine/textures/texture_registry.h"

// Native plugins and their registration. A plugin is a plain class with a static entry
//
//   static void registerWithRegistrar(engine::PluginRegistrar& registrar);
//
// that makes its channels on registrar.messenger() and, when it keeps state, hands its instance to
// registrar.addPlugin(). The host puts the parts together and registers plugins in a fixed order:
//
//   engine::MessengerLink link;               // link.application() is the application's side
//   engine::TextureRegistry textures;
//   engine::PluginRegistry registry(link.plugins(), textures, &mainWindow);
//   registry.registerPlugin<SealPlugin>("SealPlugin");
namespace engine {

// Base of plugin instances that the registry keeps alive.
class Plugin {
 public:
  virtual ~Plugin() = default;
};

class PluginRegistrar {
 public:
  PluginRegistrar(std::string key, BinaryMessenger& messenger, TextureRegistry& textures, QWidget* window);
  PluginRegistrar(const PluginRegistrar&) = delete;
  PluginRegistrar& operator=(const PluginRegistrar&) = delete;

  const std::string& key() const { return key_; }
  // The plugins' side of the messenger.
  BinaryMessenger& messenger() const { return messenger_; }
  TextureRegistry& textures() const { return textures_; }
  // The host's main window (may be null in tests).
  QWidget* window() const { return window_; }

  // Keeps `plugin` alive as long as the registry.
  void addPlugin(std::unique_ptr<Plugin> plugin);

 private:
  std::string key_;
  BinaryMessenger& messenger_;
  TextureRegistry& textures_;
  QWidget* window_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
};

class PluginRegistry {
 public:
  PluginRegistry(BinaryMessenger& pluginMessenger, TextureRegistry& textures, QWidget* window);
  ~PluginRegistry();
  PluginRegistry(const PluginRegistry&) = delete;
  PluginRegistry& operator=(const PluginRegistry&) = delete;

  // A new registrar for `key`. A key may be registered once (a repeat is a programming error and
  // throws std::logic_error).
  PluginRegistrar& registrarForPlugin(const std::string& key);

  template <typename PluginClass>
  void registerPlugin(const std::string& key) {
    PluginClass::registerWithRegistrar(registrarForPlugin(key));
  }

  // The keys in the order they were registered.
  std::vector<std::string> registeredKeys() const;
  bool hasPlugin(const std::string& key) const;

 private:
  BinaryMessenger& messenger_;
  TextureRegistry& textures_;
  QWidget* window_;
  std::vector<std::unique_ptr<PluginRegistrar>> registrars_;
};

}  // namespace engine
