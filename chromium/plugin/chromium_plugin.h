#pragma once

#include <QEvent>
#include <QObject>

#include <cstdint>
#include <map>
#include <memory>

#include "chromium/channel/channel_names.h"
#include "chromium/plugin/chromium_view.h"
#include "chromium/plugin/input_events.h"
#include "engine/channels/method_channel.h"
#include "engine/plugins/plugin_registrar.h"

namespace chromium {

// The browser plugin's entry towards the application: the channel "vellix/chromium", on which
// the application creates, resizes, focuses, redirects, enables and destroys browser views, and
// the table of live views keyed by their texture ids.
class ChromiumPlugin : public engine::Plugin {
 public:
  static constexpr const char* kChannelName = kPluginChannelName;

  // The host registers the plugin under the key "ChromiumPlugin", after ChromiumPluginInitialize.
  static void registerWithRegistrar(engine::PluginRegistrar& registrar);

  explicit ChromiumPlugin(engine::PluginRegistrar& registrar);
  ~ChromiumPlugin() override;
  ChromiumPlugin(const ChromiumPlugin&) = delete;
  ChromiumPlugin& operator=(const ChromiumPlugin&) = delete;

  // Closes every view's browser, unregisters every texture and empties the table (at quit).
  void dispose();

  std::size_t viewCount() const { return views_.size(); }

  // The main window's input, seen before the application's widgets get it: every pointer and
  // wheel event goes to every view with events on and then on to the application, but a press
  // goes only to the view whose page the window shows under the pointer (and its release with
  // it); a key or input-method event goes to the first such view and stops there. Answers whether
  // the event stops.
  bool forwardInput(QObject* receiver, QEvent& event);
  // The view of `textureId`, or null.
  std::shared_ptr<ChromiumView> view(int64_t textureId) const;

 private:
  void handleMethodCall(const engine::MethodCall& call, std::unique_ptr<engine::MethodReply> reply);
  void createView(const engine::MethodCall& call, engine::MethodReply& reply);
  void destroyView(int64_t textureId);
  bool isMainWindow(const QObject* receiver) const;
  bool isInMainWindow(const QObject* receiver) const;

  engine::PluginRegistrar& registrar_;
  engine::MethodChannel channel_;
  std::map<int64_t, std::shared_ptr<ChromiumView>> views_;
  input::ClickCounter clicks_;
  std::unique_ptr<QObject> eventMonitor_;
};

}  // namespace chromium
