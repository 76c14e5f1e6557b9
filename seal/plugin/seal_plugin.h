#pragma once

#include <memory>

#include "engine/channels/method_channel.h"
#include "engine/plugins/plugin_registrar.h"

// The plugin that travels with libseal: linking this library loads libseal.so with it. It never
// calls libseal (the application reaches libseal through seal/src/seal_binding.h); its channel
// "seal" answers every call as not implemented. Registered by the host under "SealPlugin".
class SealPlugin : public engine::Plugin {
 public:
  static constexpr char kChannel[] = "seal";

  static void registerWithRegistrar(engine::PluginRegistrar& registrar);

  explicit SealPlugin(engine::BinaryMessenger& messenger);
  // Takes the channel's handler away, so no call reaches a plugin that is gone.
  ~SealPlugin() override;
  SealPlugin(const SealPlugin&) = delete;
  SealPlugin& operator=(const SealPlugin&) = delete;

  void handleMethodCall(const engine::MethodCall& call, std::unique_ptr<engine::MethodReply> reply);

 private:
  engine::BinaryMessenger& messenger_;
};
