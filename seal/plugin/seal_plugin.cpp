/*
 * Ties a SealPlugin to its channel: registration installs a handler that forwards calls to the
 * plugin, and destruction replaces it with an empty one.
 */
#include "seal/plugin/seal_plugin.h"

void SealPlugin::registerWithRegistrar(engine::PluginRegistrar& registrar) {
  auto plugin = std::make_unique<SealPlugin>(registrar.messenger());
  engine::MethodChannel(kChannel, registrar.messenger())
      .setMethodCallHandler(
          [instance = plugin.get()](const engine::MethodCall& call, std::unique_ptr<engine::MethodReply> reply) {
            instance->handleMethodCall(call, std::move(reply));
          });
  // The handler keeps a raw pointer; moving the unique_ptr leaves the plugin's address unchanged.
  registrar.addPlugin(std::move(plugin));
}

SealPlugin::SealPlugin(engine::BinaryMessenger& messenger) : messenger_(messenger) {}

SealPlugin::~SealPlugin() { engine::MethodChannel(kChannel, messenger_).setMethodCallHandler({}); }

void SealPlugin::handleMethodCall(const engine::MethodCall&, std::unique_ptr<engine::MethodReply> reply) {
  reply->notImplemented();
}
