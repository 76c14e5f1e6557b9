#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chromium/view/chromium_controller.h"
#include "engine/channels/binary_messenger.h"
#include "engine/channels/encodable_value.h"
#include "engine/textures/texture_registry.h"

// The application's side of an embedded browser view: a widget that asks the browser plugin for a
// view of its size and place, shows the plugin's texture, reports size and focus changes, answers
// the page's requests with named handlers, and destroys the plugin's view when it goes away.
//
//   chromium::Chromium chromium(*context.messenger, *context.textures);
//   auto* view = chromium.buildChromiumView(
//       "https://tutorial.example.test/", {"tutorial.example.test", "docs.example.test"},
//       {{"launch_url_external", chromium::launchUrlExternal},
//        {"document_ready", [](const engine::EncodableMap&) { showPage(); return std::nullopt; }}},
//       [](chromium::ChromiumController controller) { store.setController(controller); });
//   layout->addWidget(view);
//
// UI loop only.
namespace chromium {

// Answers one page request, given its named arguments: a reply map, or nothing (the page then gets
// an empty map).
using PageHandler = std::function<std::optional<engine::EncodableMap>(const engine::EncodableMap& arguments)>;
using PageHandlers = std::map<std::string, PageHandler, std::less<>>;

using ControllerCallback = std::function<void(ChromiumController controller)>;

// One browser view. The first layout sends "chromium_view"; a later layout of another size sends
// "view_size_changed" (a move alone sends nothing); focus changes send "view_focus_changed"; a
// press on the view takes the focus. Once the plugin answered, the texture replaces the blank
// placeholder, the page-request loop runs and each end of the page's loads is signalled until the
// widget is destroyed, which sends "destroy_view".
class BrowserViewWidget : public QWidget {
  Q_OBJECT

 public:
  BrowserViewWidget(const engine::BinaryMessenger& messenger, engine::TextureRegistry& textures, std::string url,
                    std::vector<std::string> allowedHosts, PageHandlers handlers, ControllerCallback onCreated,
                    QWidget* parent = nullptr);
  ~BrowserViewWidget() override;
  BrowserViewWidget(const BrowserViewWidget&) = delete;
  BrowserViewWidget& operator=(const BrowserViewWidget&) = delete;

  // The plugin's texture id, once the plugin has made the view.
  std::optional<int64_t> textureId() const { return textureId_; }

 signals:
  // The page's load ended (its document, or the error page of a failed load, is there).
  void loadEnded();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  struct Bridge;

  void scheduleDimensionCheck();
  void onDimensionChanged();
  void onViewCreated(int64_t textureId);
  void reportFocus(bool focused);

  const engine::BinaryMessenger& messenger_;
  engine::TextureRegistry& textures_;
  std::string url_;
  std::vector<std::string> allowedHosts_;
  ControllerCallback onCreated_;
  std::shared_ptr<Bridge> bridge_;
  std::optional<int64_t> textureId_;
  std::optional<QSize> recordedSize_;
  bool checkScheduled_ = false;
};

// The page handler "launch_url_external": opens the argument "url" in the system browser when it is
// an http or https link, answering an empty map; any other link (file:, javascript:, a custom
// scheme) is not opened and the page gets {"error": "refused"}.
std::optional<engine::EncodableMap> launchUrlExternal(const engine::EncodableMap& arguments);

// Makes browser views on the application's side of the plugin channels.
class Chromium {
 public:
  Chromium(const engine::BinaryMessenger& messenger, engine::TextureRegistry& textures)
      : messenger_(messenger), textures_(textures) {}

  // A view that loads `url` first, answers the requests of pages from `allowedHosts` (over https;
  // none given: the first page's host) with `handlers`, and hands its controller to `onCreated`
  // once the plugin has made it. Requests from other pages never reach the handlers.
  BrowserViewWidget* buildChromiumView(std::string url, std::vector<std::string> allowedHosts, PageHandlers handlers,
                                       ControllerCallback onCreated, QWidget* parent = nullptr) const;

 private:
  const engine::BinaryMessenger& messenger_;
  engine::TextureRegistry& textures_;
};

}  // namespace chromium
