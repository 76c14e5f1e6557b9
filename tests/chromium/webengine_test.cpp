// The plugin on the Qt WebEngine backend, against pages served on loopback: rendering, a click,
// typed keys and an input-method commit, the page bridge through the page script, the allow-list,
// resizing, and a select list's popup.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QTemporaryDir>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "chromium/plugin/chromium_plugin.h"
#include "chromium/plugin/kit_lifecycle.h"
#include "engine/channels/method_channel.h"
#include "engine/plugins/plugin_registrar.h"
#include "engine/textures/texture_view.h"
#include "tests/chromium/recording_handler.h"
#include "tests/support/test_servers.h"
#include "tests/support/test_support.h"
#include "tools/devbackend/gateway_backend.h"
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
  box.addEventListener('input', () => vellix.request('typed', {value: box.value}));
  window.addEventListener('load', () => {
    vellix.request('document_ready', {marker: marker, width: innerWidth});
    // Tells the server that the request above went out.
    fetch('/sent?m=' + marker);
    if (marker === 'scheme') {
      // A press is a user gesture: what the page does next is what the browser's own defaults allow it.
      box.addEventListener('mousedown', () => { location.href = 'vellixprobe://opened'; });
    }
    if (marker === 'menu') {
      window.addEventListener('contextmenu', () => vellix.request('context_menu', {}));
    }
    if (marker === 'ask') {
      vellix.request('get_user', {id: 5}).then((r) => vellix.request('got', {name: r.name, admin: r.admin, big: r.big}));
    }
  });
</script></body></html>)html";

// A select list at the view's top left whose last option is painted in kOptionColour, which
// nothing else on the page has; the page reports each choice.
constexpr QRgb kOptionColour = 0xffff8800u;
constexpr const char* kSelectPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><style>
  body { margin: 0; background: #3366cc; }
  #list { position: absolute; left: 0; top: 0; width: 200px; height: 30px; font-size: 16px; }
  option { background: #ffcc00; color: #ffcc00; }
  option:last-child { background: #ff8800; color: #ff8800; }
</style></head>
<body><select id="list"><option>a</option><option>b</option><option>c</option><option>d</option></select>
<script>
  const list = document.getElementById('list');
  list.addEventListener('change', () => vellix.request('chosen', {value: list.value}));
  window.addEventListener('load', () => vellix.request('document_ready', {}));
</script></body></html>)html";

// A page drawn at once whose load ends only when its hidden picture, which the server holds back,
// has come: nothing on it renders after its load ends.
constexpr const char* kLatePage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><style>body { margin: 0; background: #3366cc; }</style></head>
<body><img src="/held" style="display: none"></body></html>)html";

// Changes its background at every animation frame for a second, then ends on kLastColour, which
// no frame before has; it tells the application when it starts and ends.
constexpr QRgb kLastColour = 0xff00ff00u;
constexpr const char* kAnimatedPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><style>body { margin: 0; background: #800000; }</style></head>
<body><script>
  window.addEventListener('load', () => {
    vellix.request('animating', {});
    let start = null;
    let steps = 0;
    function step(now) {
      if (start === null) start = now;
      if (now - start < 1000) {
        document.body.style.background = 'rgb(' + (100 + (steps++ % 100)) + ',0,0)';
        requestAnimationFrame(step);
        return;
      }
      document.body.style.background = '#00ff00';
      vellix.request('done', {steps: steps});
    }
    requestAnimationFrame(step);
  });
</script></body></html>)html";

// Serves kPage (and kSelectPage) on loopback (https with a development certificate authority of its own, whose
// certificate is in caFile(), when `tls`) and records the "/sent" requests of the pages.
class PageServer : public vellix::test::RecordingServer {
 public:
  explicit PageServer(bool tls = false) : RecordingServer(tls, 204) {
    script("/page", {.body = kPage, .contentType = "text/html; charset=utf-8"});
    script("/select", {.body = kSelectPage, .contentType = "text/html; charset=utf-8"});
    script("/late", {.body = kLatePage, .contentType = "text/html; charset=utf-8"});
    script("/held", {.status = 404, .delay = kHeldFor});
    script("/animated", {.body = kAnimatedPage, .contentType = "text/html; charset=utf-8"});
  }

  static constexpr std::chrono::milliseconds kHeldFor{4000};

  // Whether a page with `marker` has sent its first request.
  bool hasSent(const std::string& marker) const {
    const auto sent = requests();
    return std::any_of(sent.begin(), sent.end(), [&](const vellix::test::RecordedRequest& request) {
      const auto found = request.parameters.find("m");
      return request.path == "/sent" && found != request.parameters.end() && found->second == marker;
    });
  }

  std::string page(const std::string& marker = "") const {
    return url("/page" + (marker.empty() ? "" : "?m=" + marker));
  }
};

// Counts the links that the desktop would have opened for a scheme.
class OpenedLinks : public QObject {
  Q_OBJECT
 public:
  explicit OpenedLinks(const QString& scheme) : scheme_(scheme) {
    QDesktopServices::setUrlHandler(scheme_, this, "open");
  }
  ~OpenedLinks() override { QDesktopServices::unsetUrlHandler(scheme_); }
  Q_INVOKABLE void open(const QUrl& url) { opened.push_back(url); }
  std::vector<QUrl> opened;

 private:
  QString scheme_;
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
    return vellix::test::await(engine::MethodChannel(ChromiumPlugin::kChannelName, link.application())
                                   .invokeMethod(method, std::move(arguments)),
                               30s);
  }

  // A view at left 20, top 40 of the window.
  void createView(const std::string& url, std::vector<std::string> allowedHosts = {"127.0.0.1"}, int width = 320,
                  int height = 200) {
    engine::EncodableList hosts(allowedHosts.begin(), allowedHosts.end());
    const auto result =
        callPlugin("chromium_view", engine::EncodableMap{{key("url"), engine::EncodableValue(url)},
                                                         {key("width"), engine::EncodableValue(width)},
                                                         {key("height"), engine::EncodableValue(height)},
                                                         {key("left"), engine::EncodableValue(20)},
                                                         {key("top"), engine::EncodableValue(40)},
                                                         {key("dpr"), engine::EncodableValue(1.0)},
                                                         {key("allowed_hosts"), engine::EncodableValue(hosts)}});
    ASSERT_TRUE(result.isSuccess());
    id = *result.value.asInt64();
    // The view's texture where the application would show it: presses there land on the page.
    window.resize(std::max(window.width(), 20 + width), std::max(window.height(), 40 + height));
    auto* shown = new engine::TextureView(textures, id, &window);
    shown->setGeometry(20, 40, width, height);
  }

  // The page's next request, answered with `reply` when the following one is asked for.
  std::optional<engine::EncodableMap> nextRequest(std::chrono::milliseconds bound = 30s) {
    auto answer = std::make_shared<std::optional<engine::MethodResult>>();
    engine::EncodableValue argument;
    if (lastId)
      argument = engine::EncodableMap{{key("id"), engine::EncodableValue(*lastId)}, {key("reply"), nextReply}};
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
      if (request->at(key("method")) == engine::EncodableValue(method))
        return request->at(key("arguments")).get<engine::EncodableMap>();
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

  // Clicks the page's box once it shows, and answers what the page heard: a click on what the user
  // sees is never lost. The box is at (0, 0) of the view, which is at (20, 40) of the window.
  std::optional<engine::EncodableMap> clickTheBox() {
    if (!pageShown()) return std::nullopt;
    clickInWindow(QPointF(30, 50));
    return requestNamed("clicked");
  }

  void typeInWindow(Qt::Key key, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    sendToWindow(press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    sendToWindow(release);
  }

  // The value the page's field reports last, once it reports `value` or stops reporting.
  std::string typedValue(const std::string& value) {
    std::string last;
    while (auto typed = requestNamed("typed")) {
      if (const auto* reported = typed->at(key("value")).getIf<std::string>()) last = *reported;
      if (last == value) break;
    }
    return last;
  }

  void sendToWindow(QEvent& event) { QCoreApplication::sendEvent(target, &event); }

  // The rows [first, last] of the last option in the select list's popup as the texture shows it,
  // looked for below the select list (which is 30 pixels high); none while no popup shows.
  std::optional<std::pair<int, int>> lastOptionRows() {
    auto texture = textures.texture(id);
    const QImage frame = texture ? texture->copyPixelBuffer() : QImage();
    std::optional<std::pair<int, int>> rows;
    for (int y = 30; y < frame.height(); ++y) {
      if (frame.pixel(10, y) != kOptionColour) continue;
      if (rows && rows->second == y - 1) {
        rows->second = y;
      } else {
        rows = std::pair(y, y);
      }
    }
    return rows;
  }

  // Opens the select list with a click once the page shows, and answers where its last option is.
  std::optional<std::pair<int, int>> openTheSelectList() {
    if (!pageShown()) return std::nullopt;
    clickInWindow(QPointF(30, 55));
    std::optional<std::pair<int, int>> rows;
    vellix::test::waitUntil([&] { return (rows = lastOptionRows()).has_value(); }, 30s);
    return rows;
  }

  bool popupCloses() {
    return vellix::test::waitUntil([&] { return pageShown() && !lastOptionRows(); }, 30s);
  }

  void clickInWindow(QPointF at, Qt::MouseButton button = Qt::LeftButton) {
    QMouseEvent press(QEvent::MouseButtonPress, at, at, button, button, {});
    sendToWindow(press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, at, button, Qt::NoButton, {});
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

// Whether the toolkit had an OpenGL context to share, or was asked for one, once the application
// object existed (set by main).
bool sharedContextAtStart = false;

TEST(WebEngineStart, TheOpenGLContextSharedWithTheEngineIsMadeAtTheFirstBrowserViewNotAtStart) {
  EXPECT_FALSE(sharedContextAtStart);
  ASSERT_NE(ensureKitRunning(), nullptr) << "the WebEngine backend did not load";
  EXPECT_NE(QOpenGLContext::globalShareContext(), nullptr);
  EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts));
}

TEST_F(WebEngineView, APageRendersIntoTheTexture) {
  QElapsedTimer sinceCreation;
  sinceCreation.start();
  createView(pages.page());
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

// The page is drawn long before its load ends and renders nothing afterwards; what it drew shows.
TEST_F(WebEngineView, APageWhoseLoadEndsLateShowsWhatItDrew) {
  createView(pages.url("/late"));
  ASSERT_TRUE(pageShown());
}

TEST_F(WebEngineView, TheEndOfThePagesLoadReachesTheApplication) {
  createView(pages.url("/late"));
  int ends = 0;
  const engine::MethodChannel channel(ChromiumView::channelName(id), link.application());
  channel.setMethodCallHandler([&](const engine::MethodCall& call, std::unique_ptr<engine::MethodReply> reply) {
    if (call.method == "load_end") ++ends;
    reply->success();
  });
  QElapsedTimer sinceCreation;
  sinceCreation.start();
  ASSERT_TRUE(vellix::test::waitUntil([&] { return ends > 0; }, 30s));
  // Not before the held picture came.
  EXPECT_GE(sinceCreation.elapsed(), PageServer::kHeldFor.count());
  channel.setMethodCallHandler({});
}

// Rendering at every animation frame, the page still reaches the view at most 30 times a second
// (at most 4 frames in any 100 ms), and its last rendering is what the view shows in the end.
TEST_F(WebEngineView, AnAnimatedPageDeliversAtMostThirtyFramesASecondEndingOnItsLastRendering) {
  createView(pages.url("/animated"));
  QElapsedTimer clock;
  clock.start();
  std::vector<qint64> deliveredAt;
  QObject::connect(&textures, &engine::TextureRegistry::frameAvailable, &window, [&](qint64 frameOf) {
    if (frameOf == id) deliveredAt.push_back(clock.elapsed());
  });
  ASSERT_TRUE(requestNamed("animating"));
  const auto done = requestNamed("done");
  ASSERT_TRUE(done);
  ASSERT_TRUE(vellix::test::waitUntil(
      [&] {
        auto texture = textures.texture(id);
        const QImage frame = texture ? texture->copyPixelBuffer() : QImage();
        return !frame.isNull() && frame.pixel(100, 100) == kLastColour;
      },
      30s));
  std::size_t mostIn100Ms = 0;
  for (auto first = deliveredAt.begin(); first != deliveredAt.end(); ++first) {
    const auto past = std::upper_bound(first, deliveredAt.end(), *first + 100);
    mostIn100Ms = std::max(mostIn100Ms, static_cast<std::size_t>(past - first));
  }
  std::cout << "[ figure ] " << done->at(key("steps")).get<int32_t>() << " renderings, " << deliveredAt.size()
            << " frames delivered, at most " << mostIn100Ms << " in 100 ms\n";
  EXPECT_LE(mostIn100Ms, 4u);
}

TEST_F(WebEngineView, AClickReachesThePageAtItsPlace) {
  createView(pages.page());
  ASSERT_TRUE(requestNamed("document_ready"));
  const auto clicked = clickTheBox();
  ASSERT_TRUE(clicked);
  EXPECT_EQ(clicked->at(key("x")), engine::EncodableValue(10));
  EXPECT_EQ(clicked->at(key("y")), engine::EncodableValue(10));
}

TEST_F(WebEngineView, TypedKeysReachTheFocusedField) {
  createView(pages.page());
  ASSERT_TRUE(requestNamed("document_ready"));
  ASSERT_TRUE(clickTheBox());
  typeInWindow(Qt::Key_A, QStringLiteral("a"));
  typeInWindow(Qt::Key_B, QStringLiteral("b"));
  typeInWindow(Qt::Key_Eacute, QStringLiteral("\u00e9"));
  EXPECT_EQ(typedValue("ab\xC3\xA9"), "ab\xC3\xA9");
}

TEST_F(WebEngineView, AnInputMethodCommitReachesTheFocusedField) {
  createView(pages.page());
  ASSERT_TRUE(requestNamed("document_ready"));
  ASSERT_TRUE(clickTheBox());
  QInputMethodEvent composing(QStringLiteral("\u304b"), {});
  QCoreApplication::sendEvent(&window, &composing);
  QInputMethodEvent committing;
  committing.setCommitString(QStringLiteral("\u6f22\u5b57"));
  QCoreApplication::sendEvent(&window, &committing);
  EXPECT_EQ(typedValue("\xE6\xBC\xA2\xE5\xAD\x97"), "\xE6\xBC\xA2\xE5\xAD\x97");
}

TEST_F(WebEngineView, ThePageScriptsRequestGetsTheApplicationsReply) {
  createView(pages.page("ask"));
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
  createView(pages.page("outside"), {"localhost"});
  ASSERT_TRUE(vellix::test::waitUntil([&] { return pages.hasSent("outside"); }, 30s));
  // Time for the refused request to have come, were it let through.
  EXPECT_FALSE(nextRequest(500ms).has_value());
}

// A scheme the browser does not handle itself could start a program on behalf of the page; the page
// may only reach the application through its requests, whose handlers check what they open.
TEST_F(WebEngineView, APageNavigatingToAnotherSchemeOpensNothingOnTheDesktop) {
  OpenedLinks links("vellixprobe");
  createView(pages.page("scheme"));
  ASSERT_TRUE(clickTheBox());
  // Time for the navigation to have been handed to the desktop, were it let through.
  vellix::test::waitUntil([&] { return !links.opened.empty(); }, 2s);
  EXPECT_TRUE(links.opened.empty()) << links.opened.front().toString().toStdString();
}

// The page's context menu is a popup menu of the toolkit's.
QMenu* openContextMenu() { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }

TEST_F(WebEngineView, ARightClickOpensNoContextMenu) {
  {
    // The same click on a browser whose handler lets the menu open pops the menu up.
    auto allowing = std::make_shared<test::RecordingHandler>(true);
    runningKit()->createBrowser(pages.page("menu"), kit::BrowserSettings{}, allowing);
    ASSERT_TRUE(vellix::test::waitUntil(
        [&] { return allowing->browser && allowing->loadEnds > 0 && allowing->frames > 0; }, 30s));
    const kit::MouseEvent onThePage{150, 100, kit::event_flags::rightMouseButton};
    allowing->browser->sendMouseClickEvent(onThePage, kit::MouseButton::right, false, 1);
    allowing->browser->sendMouseClickEvent(onThePage, kit::MouseButton::right, true, 1);
    ASSERT_TRUE(vellix::test::waitUntil([] { return openContextMenu() != nullptr; }, 30s))
        << "no menu; the handler was asked " << allowing->contextMenuQuestions << " times";
    openContextMenu()->close();
    allowing->browser->close();
    ASSERT_TRUE(vellix::test::waitUntil([&] { return allowing->closed && !openContextMenu(); }, 30s));
  }

  createView(pages.page("menu"));
  ASSERT_TRUE(requestNamed("document_ready"));
  ASSERT_TRUE(pageShown());
  // The view is at (20, 40) of the window: this is (150, 100) of the page, as above.
  clickInWindow(QPointF(170, 140), Qt::RightButton);
  ASSERT_TRUE(requestNamed("context_menu")) << "the right click never reached the page";
  // Time for the menu to have popped up, were it let open.
  vellix::test::waitUntil([] { return openContextMenu() != nullptr; }, 2s);
  EXPECT_EQ(openContextMenu(), nullptr);
  if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
}

TEST_F(WebEngineView, AnHttpsPageOfTheDevelopmentAuthorityLoads) {
  PageServer secure(true);
  vellix::test::ScopedVariable roots("VELLIX_CA_FILE", secure.caFile());
  createView(secure.page("secure"));
  const auto ready = requestNamed("document_ready");
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->at(key("marker")), engine::EncodableValue("secure"));
}

TEST_F(WebEngineView, TheDevelopmentBackendsTutorialPageLoadsAndReportsReady) {
  using vellix::devbackend::GatewayBackend;
  auto fixture = GatewayBackend::loadFixture(VELLIX_DEVBACKEND_FIXTURE);
  ASSERT_TRUE(std::holds_alternative<nlohmann::json>(fixture));
  vellix::devbackend::GatewayOptions options{std::get<nlohmann::json>(fixture)};
  options.tls = vellix::devcert::make(
      {"localhost", "127.0.0.1", "::1", options.webHosts.tutorial, options.webHosts.docs, options.webHosts.website});
  auto started = GatewayBackend::start(options);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<GatewayBackend>>(started)) << std::get<std::string>(started);
  const auto backend = std::move(std::get<std::unique_ptr<GatewayBackend>>(started));
  QTemporaryDir folder;
  const std::string caFile = folder.filePath("ca.pem").toStdString();
  vellix::test::writeFile(caFile, options.tls.caCertificatePem);
  vellix::test::ScopedVariable roots("VELLIX_CA_FILE", caFile);

  createView("https://" + options.webHosts.tutorial + ":" + std::to_string(backend->filesPort()) + "/desktop/tutorial",
             {options.webHosts.tutorial}, 640, 400);
  EXPECT_TRUE(requestNamed("document_ready"));
  // And it shows: its background fills the view's corner.
  EXPECT_TRUE(vellix::test::waitUntil(
      [&] {
        auto texture = textures.texture(id);
        const QImage frame = texture ? texture->copyPixelBuffer() : QImage();
        return frame.size() == QSize(640, 400) && frame.pixel(5, 5) == 0xff16171cu;
      },
      30s));
}

TEST_F(WebEngineView, ResizingTheViewResizesThePage) {
  createView(pages.page());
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

TEST_F(WebEngineView, ASelectListOpensInTheTextureAndTakesAClickOnAnOption) {
  createView(pages.url("/select"));
  ASSERT_TRUE(requestNamed("document_ready"));
  const auto lastOption = openTheSelectList();
  ASSERT_TRUE(lastOption) << "the select list's popup never showed in the texture";
  // The popup hangs below the select list, at its left edge: its options are over the page.
  EXPECT_GE(lastOption->first, 30);
  clickInWindow(QPointF(30, 40 + (lastOption->first + lastOption->second) / 2));
  const auto chosen = requestNamed("chosen");
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->at(key("value")), engine::EncodableValue("d"));
  EXPECT_TRUE(popupCloses());
}

TEST_F(WebEngineView, KeysChooseInAnOpenSelectList) {
  createView(pages.url("/select"));
  ASSERT_TRUE(requestNamed("document_ready"));
  ASSERT_TRUE(openTheSelectList()) << "the select list's popup never showed in the texture";
  typeInWindow(Qt::Key_Down, {});
  typeInWindow(Qt::Key_Down, {});
  typeInWindow(Qt::Key_Return, QStringLiteral("\r"));
  const auto chosen = requestNamed("chosen");
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->at(key("value")), engine::EncodableValue("c"));
  EXPECT_TRUE(popupCloses());
}

TEST_F(WebEngineView, AClickOnThePageClosesAnOpenSelectList) {
  createView(pages.url("/select"));
  ASSERT_TRUE(requestNamed("document_ready"));
  ASSERT_TRUE(openTheSelectList()) << "the select list's popup never showed in the texture";
  // Right of the popup, on the page's background.
  clickInWindow(QPointF(20 + 300, 40 + 150));
  EXPECT_TRUE(popupCloses());
}

}  // namespace
}  // namespace chromium

// Readies the kit as the host does: before the application object, with the backend the program
// loads from its lib folder once the application object exists.
int main(int argc, char** argv) {
  // Read once when Qt starts, so it is set for the whole process; a platform the caller chose stays.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const char* binaryDir = std::getenv("VELLIX_BINARY_DIR");
  const std::filesystem::path library =
      std::filesystem::path(binaryDir ? binaryDir : ".") / "Vellix" / "lib" / chromium::kBackendLibraryName;
  chromium::deferKitFromLibrary(library, {"chromium_webengine_tests"});
  QApplication application(argc, argv);
  chromium::sharedContextAtStart =
      QOpenGLContext::globalShareContext() || QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts);
  ::testing::InitGoogleMock(&argc, argv);
  const int status = RUN_ALL_TESTS();
  chromium::stopKit(std::chrono::milliseconds(50));
  return status;
}

#include "webengine_test.moc"
