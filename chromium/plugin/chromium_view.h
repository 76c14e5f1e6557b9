#pragma once

#include <QPoint>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "chromium/kit/browser_kit.h"
#include "chromium/plugin/chromium_texture.h"
#include "chromium/plugin/embedded_client.h"
#include "engine/channels/method_channel.h"
#include "engine/plugins/plugin_registrar.h"

namespace chromium {

// One embedded browser as the plugin sees it: its client, its texture registered with the
// engine, and the page-request bridge on its own channel "vellix/chromium/<texture id in hex>".
//
// The bridge is a long poll: the application parks a "next_call", which the next page request
// answers with {"id", "method", "arguments"}; the application then calls again carrying
// {"id", "reply"}, which goes back to the page. A request that finds no parked call waits, in
// order, for the next one.
//
// The plugin calls the application on the same channel with "load_end" (no arguments, answer
// not awaited) each time the page's load ends.
class ChromiumView : public std::enable_shared_from_this<ChromiumView> {
 public:
  static std::shared_ptr<ChromiumView> create(engine::PluginRegistrar& registrar, kit::Backend& backend,
                                              BrowserContext context);
  ~ChromiumView();
  ChromiumView(const ChromiumView&) = delete;
  ChromiumView& operator=(const ChromiumView&) = delete;

  static std::string channelName(int64_t textureId);

  int64_t textureId() const { return textureId_; }
  bool isFocused() const { return focused_; }
  void setFocused(bool focused) { focused_ = focused; }
  bool isEventsEnabled() const { return eventsEnabled_; }
  void setEventsEnabled(bool enabled) { eventsEnabled_ = enabled; }
  EmbeddedClient& client() { return *client_; }
  // Whether the page is what the window shows at `windowPoint` (in the main window's logical
  // pixels): a widget of this view's texture is there, and nothing of the application's (a menu,
  // a dialog, another view) lies over it.
  bool showsPageAt(QPoint windowPoint) const;

 private:
  struct WaitingRequest {
    kit::PageRequest request;
    kit::PageReply reply;
  };

  explicit ChromiumView(engine::PluginRegistrar& registrar);
  void handleMethodCall(const engine::MethodCall& call, std::unique_ptr<engine::MethodReply> reply);
  void showCursor(Qt::CursorShape cursor);
  void emitPageRequest(WaitingRequest request);
  void answerParkedCall();

  engine::PluginRegistrar& registrar_;
  std::shared_ptr<EmbeddedClient> client_;
  int64_t textureId_ = 0;
  std::unique_ptr<engine::MethodChannel> channel_;
  bool focused_ = false;
  bool eventsEnabled_ = true;
  std::unique_ptr<engine::MethodReply> pendingResult_;
  kit::PageReply pendingCallback_;
  std::deque<WaitingRequest> waitingRequests_;
};

}  // namespace chromium
