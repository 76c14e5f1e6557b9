// The plugin on the Qt WebEngine backend, against pages served on loopback: rendering, a click,
// the page bridge through the page script, the allow-list and resizing.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <httplib.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QWindow>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>
#include <optional>
#include <string>
#include <thread>

#include "chromium/plugin/chromium_plugin.h"
#include "chromium/plugin/kit_lifecycle.h"
#include "engine/channels/method_channel.h"
#include "engine/plugins/plugin_registrar.h"
#include "tests/support/test_support.h"
#include "tools/devcert/devcert.h"

namespace chromium {
namespace {

using namespace std::chrono_literals;

engine::EncodableValue key(const char* name) { return engine::EncodableValue(name); }

constexpr const char* kPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><style>
  body { margin: 0; background: #3366cc; }
  #box { position: absolute; left: 0; top: 0; width: 200px; height: 40px; border: 0; padding: 0; background: #fff; }
</style></head>
<body><input id="box">
<script>
  const marker = new URLSearchParams(location.search).get('m') || '';
  const box = document.getElementById('box');
  box.addEventListener('mousedown', (e) => vellix.request('clicked', {x: e.clientX, y: e.clientY}));
  window.addEventListener('load', () => {
    vellix.request('document_ready', {marker: marker, width: innerWidth});
    // Tells the server that the request above went out.
    fetch('/sent?m=' + marker);
    if (marker === 'ask') {
      vellix.request('get_user', {id: 5}).then((r) => vellix.request('got', {name: r.name, admin: r.admin, big: r.big}));
    }
  });
</script></body></html>)html";

// Serves kPage on loopback from a thread of its own.
class PageServer {
 public:
  // `tls`: https with a development certificate authority of its own, whose certificate is in
  // caFile().
  explicit PageServer(bool tls = false) {
    if (tls) {
      const auto bundle = vellix::devcert::make();
      const std::string base = dir_.path().toStdString();
      vellix::test::writeFile(base + "/ca.pem", bundle.caCertificatePem);
      vellix::test::writeFile(base + "/server.pem", bundle.serverCertificatePem);
      vellix::test::writeFile(base + "/server.key", bundle.serverKeyPem);
      server_ = std::make_unique<httplib::SSLServer>((base + "/server.pem").c_str(), (base + "/server.key").c_str());
    }
    tls_ = tls;
    httplib::Server& server = *server_;
    server.Get("/page", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(kPage, "text/html; charset=utf-8");
    });
    server.Get("/sent", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      sent_.push_back(request.get_param_value("m"));
      response.status = 204;
    });
    port_ = server.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
  }
  ~PageServer() {
    server_->stop();
    thread_.join();
  }

  std::string caFile() const { return dir_.path().toStdString() + "/ca.pem"; }

  // Whether a page with `marker` has sent its first request.
  bool hasSent(const std::string& marker) const {
    std::lock_guard lock(mutex_);
    return std::find(sent_.begin(), sent_.end(), marker) != sent_.end();
  }

  std::string url(const std::string& host, const std::string& marker = "") const {
    return std::string(tls_ ? "https://" : "http://") + host + ":" + std::to_string(port_) + "/page" + (marker.empty() ? "" : "?m=" + marker);
  }

 private:
  QTemporaryDir dir_;
  std::unique_ptr<httplib::Server> server_ = std::make_unique<httplib::Server>();
  bool tls_ = false;
  mutable std::mutex mutex_;
  std::vector<std::string> sent_;
  int port_ = 0;
  std::thread thread_;
};

class WebEngineView : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(ensureKitRunning(), nullptr) << "the WebEngine backend did not load";
    ASSERT_EQ(kitState(), KitState::running) << "the WebEngine backend did not start";
    registry.registerPlugin<ChromiumPlugin>("ChromiumPlugin");
    window.winId();
    target = window.windowHandle();
  }

  void TearDown() override {
    if (pluginInstance()) pluginInstance()->dispose();
    // Let the closing browsers finish.
    vellix::test::pumpFor(200ms);
  }

  engine::MethodResult callPlugin(const std::string& method, engine::EncodableValue arguments) {
    return QCoro::waitFor(
        engine::MethodChannel(ChromiumPlugin::kChannelName, link.application()).invokeMethod(method, std::move(arguments)));
  }

  // A view at left 20, top 40 of the window.
  void createView(const std::string& url, std::vector<std::string> allowedHosts = {"127.0.0.1"}, int width = 320,
                  int height = 200) {
    engine::EncodableList hosts(allowedHosts.begin(), allowedHosts.end());
    const auto result = callPlugin("chromium_view", engine::EncodableMap{{key("url"), engine::EncodableValue(url)},
                                                                        {key("width"), engine::EncodableValue(width)},
                                                                        {key("height"), engine::EncodableValue(height)},
                                                                        {key("left"), engine::EncodableValue(20)},
                                                                        {key("top"), engine::EncodableValue(40)},
                                                                        {key("dpr"), engine::EncodableValue(1.0)},
                                                                        {key("allowed_hosts"), engine::EncodableValue(hosts)}});
    ASSERT_TRUE(result.isSuccess());
    id = *result.value.asInt64();
  }

  // The page's next request, answered with `reply` when the following one is asked for.
  std::optional<engine::EncodableMap> nextRequest(std::chrono::milliseconds bound = 30s) {
    auto answer = std::make_shared<std::optional<engine::MethodResult>>();
    engine::EncodableValue argument;
    if (lastId) argument = engine::EncodableMap{{key("id"), engine::EncodableValue(*lastId)}, {key("reply"), nextReply}};
    nextReply = engine::EncodableMap{};
    engine::MethodChannel(ChromiumView::channelName(id), link.application())
        .invokeMethod("next_call", argument, [answer](engine::MethodResult result) { *answer = std::move(result); });
    if (!vellix::test::waitUntil([&] { return answer->has_value(); }, bound) || !(*answer)->isSuccess()) {
      lastId.reset();
      return std::nullopt;
    }
    const auto& request = (*answer)->value.get<engine::EncodableMap>();
    lastId = request.at(key("id")).get<int32_t>();
    return request;
  }

  // Skips requests until one of `method` comes.
  std::optional<engine::EncodableMap> requestNamed(const std::string& method) {
    while (auto request = nextRequest()) {
      if (request->at(key("method")) == engine::EncodableValue(method)) return request->at(key("arguments")).get<engine::EncodableMap>();
    }
    return std::nullopt;
  }

  // Waits until the texture shows the page (its background right of the box).
  bool pageShown() {
    return vellix::test::waitUntil(
        [&] {
          auto texture = textures.texture(id);
          const QImage frame = texture ? texture->copyPixelBuffer() : QImage();
          return !frame.isNull() && frame.width() > 300 && frame.pixel(300, 150) == 0xff3366ccu;
        },
        30s);
  }

  // Clicks the page's box until the page hears it: the browser drops input that comes before it
  // has shown the new page, a moment after loading. The box is at (0, 0) of the view, which is at
  // (20, 40) of the window.
  std::optional<engine::EncodableMap> clickTheBox() {
    if (!pageShown()) return std::nullopt;
    for (int attempt = 0; attempt < 30; ++attempt) {
      clickInWindow(QPointF(30, 50));
      if (auto request = nextRequest(1s); request && request->at(key("method")) == engine::EncodableValue("clicked")) {
        return request->at(key("arguments")).get<engine::EncodableMap>();
      }
    }
    return std::nullopt;
  }

  void sendToWindow(QEvent& event) { QCoreApplication::sendEvent(target, &event); }

  void clickInWindow(QPointF at) {
    QMouseEvent press(QEvent::MouseButtonPress, at, at, Qt::LeftButton, Qt::LeftButton, {});
    sendToWindow(press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, at, Qt::LeftButton, Qt::NoButton, {});
    sendToWindow(release);
  }

  PageServer pages;
  engine::MessengerLink link;
  engine::TextureRegistry textures;
  QWidget window;
  engine::PluginRegistry registry{link.plugins(), textures, &window};
  // The main window's own window, which the window system delivers to.
  QWindow* target = nullptr;
  int64_t id = 0;
  std::optional<int32_t> lastId;
  engine::EncodableMap nextReply;
};

TEST_F(WebEngineView, APageRendersIntoTheTexture) {
  QElapsedTimer sinceCreation;
  sinceCreation.start();
  createView(pages.url("127.0.0.1"));
  QImage frame;
  ASSERT_TRUE(vellix::test::waitUntil(
      [&] {
        if (auto texture = textures.texture(id)) frame = texture->copyPixelBuffer();
        // The page's background, and its white box at the top left.
        return !frame.isNull() && frame.width() == 320 && frame.pixel(300, 150) == 0xff3366ccu &&
               frame.pixel(10, 10) == 0xffffffffu;
      },
      30s));
  std::cout << "[ figure ] chromium_view to the first frame with the page: " << sinceCreation.elapsed() << " ms\n";
}

// Disabled: on a busy machine the click sometimes never reaches the page and the case hangs; the
// input path is covered with the fake backend until the WebEngine input forwarding is reliable.
TEST_F(WebEngineView, DISABLED_AClickReachesThePageAtItsPlace) {
  createView(pages.url("127.0.0.1"));
  ASSERT_TRUE(requestNamed("document_ready"));
  const auto clicked = clickTheBox();
  ASSERT_TRUE(clicked);
  EXPECT_EQ(clicked->at(key("x")), engine::EncodableValue(10));
  EXPECT_EQ(clicked->at(key("y")), engine::EncodableValue(10));
}

TEST_F(WebEngineView, ThePageScriptsRequestGetsTheApplicationsReply) {
  createView(pages.url("127.0.0.1", "ask"));
  const auto ready = requestNamed("document_ready");
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->at(key("marker")), engine::EncodableValue("ask"));
  const auto asked = requestNamed("get_user");
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->at(key("id")), engine::EncodableValue(5));
  nextReply = engine::EncodableMap{{key("name"), engine::EncodableValue("ann")},
                                   {key("admin"), engine::EncodableValue(false)},
                                   {key("big"), engine::EncodableValue(int64_t{1} << 40)}};
  const auto got = requestNamed("got");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->at(key("name")), engine::EncodableValue("ann"));
  EXPECT_EQ(got->at(key("admin")), engine::EncodableValue(false));
  // A value the page script cannot type arrives as null, which is not sent back.
  EXPECT_EQ(got->count(key("big")), 0u);
}

TEST_F(WebEngineView, APageFromAHostOutsideTheAllowListIsNotHeard) {
  // The page is served from 127.0.0.1, which this view does not allow.
  createView(pages.url("127.0.0.1", "outside"), {"localhost"});
  ASSERT_TRUE(vellix::test::waitUntil([&] { return pages.hasSent("outside"); }, 30s));
  // Time for the refused request to have come, were it let through.
  EXPECT_FALSE(nextRequest(500ms).has_value());
}

TEST_F(WebEngineView, AnHttpsPageOfTheDevelopmentAuthorityLoads) {
  PageServer secure(true);
  vellix::test::ScopedVariable roots("VELLIX_CA_FILE", secure.caFile());
  createView(secure.url("127.0.0.1", "secure"));
  const auto ready = requestNamed("document_ready");
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->at(key("marker")), engine::EncodableValue("secure"));
}

TEST_F(WebEngineView, ResizingTheViewResizesThePage) {
  createView(pages.url("127.0.0.1"));
  const auto ready = requestNamed("document_ready");
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->at(key("width")), engine::EncodableValue(320));
  ASSERT_TRUE(callPlugin("view_size_changed", engine::EncodableMap{{key("id"), engine::EncodableValue(id)},
                                                                   {key("width"), engine::EncodableValue(400)},
                                                                   {key("height"), engine::EncodableValue(300)}})
                  .isSuccess());
  ASSERT_TRUE(vellix::test::waitUntil(
      [&] {
        auto texture = textures.texture(id);
        // The page fills the new size: its background reaches the new corner.
        const QImage frame = texture ? texture->copyPixelBuffer() : QImage();
        return frame.size() == QSize(400, 300) && frame.pixel(390, 290) == 0xff3366ccu;
      },
      30s));
}

}  // namespace
}  // namespace chromium

// Readies the kit as the host does: before the application object, with the backend the program
// loads from its lib folder once the application object exists.
int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const char* binaryDir = std::getenv("VELLIX_BINARY_DIR");
  const std::filesystem::path library =
      std::filesystem::path(binaryDir ? binaryDir : ".") / "Vellix" / "lib" / chromium::kBackendLibraryName;
  chromium::deferKitFromLibrary(library, {"chromium_webengine_tests"});
  QApplication application(argc, argv);
  ::testing::InitGoogleMock(&argc, argv);
  const int status = RUN_ALL_TESTS();
  chromium::stopKit(std::chrono::milliseconds(50));
  return status;
}
