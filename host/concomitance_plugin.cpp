/*
 * Pairs links with listening calls, whichever comes first: receiveLink answers a parked reply or
 * keeps the link, and handleMethodCall answers from the kept link or parks the reply. Each side
 * looks for the other before storing, so a link and a call are not both left waiting.
 */
#include "host/concomitance_plugin.h"

namespace host {

namespace {
ConcomitancePlugin* latestInstance = nullptr;
}

void ConcomitancePlugin::registerWithRegistrar(engine::PluginRegistrar& registrar) {
  auto plugin = std::make_unique<ConcomitancePlugin>(registrar.messenger());
  engine::MethodChannel(kChannel, registrar.messenger())
      .setMethodCallHandler(
          [instance = plugin.get()](const engine::MethodCall& call, std::unique_ptr<engine::MethodReply> reply) {
            instance->handleMethodCall(call, std::move(reply));
          });
  latestInstance = plugin.get();
  registrar.addPlugin(std::move(plugin));
}

ConcomitancePlugin* ConcomitancePlugin::registered() { return latestInstance; }

ConcomitancePlugin::ConcomitancePlugin(engine::BinaryMessenger& messenger) : messenger_(messenger) {}

ConcomitancePlugin::~ConcomitancePlugin() {
  // After a second registration, the older plugin must leave the newer one's pointer and handler
  // alone.
  if (latestInstance == this) {
    latestInstance = nullptr;
    engine::MethodChannel(kChannel, messenger_).setMethodCallHandler({});
  }
}

void ConcomitancePlugin::receiveLink(std::optional<std::string> link) {
  if (link && pendingDeeplinkResolver_) {
    // Moved out first, so the member is already empty if answering leads to a new listening call.
    std::unique_ptr<engine::MethodReply> waiting = std::move(pendingDeeplinkResolver_);
    waiting->success(engine::EncodableValue(*link));
    return;
  }
  startupArgument_ = std::move(link);
}

void ConcomitancePlugin::handleMethodCall(const engine::MethodCall& call, std::unique_ptr<engine::MethodReply> reply) {
  if (call.method != "listen_next_deeplink") {
    reply->notImplemented();
    return;
  }
  if (startupArgument_) {
    std::string link = std::move(*startupArgument_);
    // A moved-from optional still holds a value, so without the reset the next call would be
    // answered at once with a spent link.
    startupArgument_.reset();
    reply->success(engine::EncodableValue(link));
    return;
  }
  // A call parked before is dropped; the dropped reply answers for itself.
  pendingDeeplinkResolver_ = std::move(reply);
}

}  // namespace host
