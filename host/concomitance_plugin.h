#pragma once

// The deep-link plugin: hands the links the desktop opens with this program to the application
// over "dorvel/concomitance" by long polling. The application calls "listen_next_deeplink"; the
// call is answered with the next link. A link that arrives while no call waits is kept for the
// next call; only the latest such link is kept.

#include "engine/channels/method_channel.h"
#include "engine/plugins/plugin_registrar.h"

#include <memory>
#include <optional>
#include <string>

namespace host {

class ConcomitancePlugin : public engine::Plugin {
 public:
  static constexpr char kChannel[] = "dorvel/concomitance";
  static constexpr char kRegistrarKey[] = "DorvelConcomitancePlugin";

  static void registerWithRegistrar(engine::PluginRegistrar& registrar);
  // The instance made by the latest registration (the registrar keeps it), or null.
  static ConcomitancePlugin* registered();

  explicit ConcomitancePlugin(engine::BinaryMessenger& messenger);
  ~ConcomitancePlugin() override;
  ConcomitancePlugin(const ConcomitancePlugin&) = delete;
  ConcomitancePlugin& operator=(const ConcomitancePlugin&) = delete;

  // A link handed over by the desktop (or none: an open request without one). A waiting call gets
  // it at once; otherwise it replaces the kept link. None clears a kept link and leaves a waiting
  // call waiting.
  void receiveLink(std::optional<std::string> link);

  void handleMethodCall(const engine::MethodCall& call, std::unique_ptr<engine::MethodReply> reply);

  bool hasWaitingCall() const { return pendingDeeplinkResolver_ != nullptr; }
  const std::optional<std::string>& keptLink() const { return startupArgument_; }

 private:
  engine::BinaryMessenger& messenger_;
  std::unique_ptr<engine::MethodReply> pendingDeeplinkResolver_;
  std::optional<std::string> startupArgument_;
};

}  // namespace host
