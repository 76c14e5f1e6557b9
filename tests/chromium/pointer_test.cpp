// Real pointer input from the X server into a window that shows a browser view on the Qt WebEngine
// backend beside native controls, as the tutorial page does: clicks beside the page act once on
// the control under the pointer, and clicks on the page reach it once, at their place. The input
// comes from xdotool on a private Xvfb screen, with the window away from the screen's corner.

#include <gtest/gtest.h>

#include <QApplication>
#include <QProcess>
#include <QPushButton>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "chromium/plugin/chromium_plugin.h"
#include "chromium/plugin/kit_lifecycle.h"
#include "chromium/view/browser_view.h"
#include "engine/channels/method_channel.h"
#include "engine/plugins/plugin_registrar.h"
#include "tests/support/test_servers.h"
#include "tests/support/test_support.h"
#include "tests/support/x_display.h"

namespace chromium {
namespace {

using namespace std::chrono_literals;

// Text from edge to edge, which a click that lands on the page at the wrong place would select.
constexpr const char* kPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><style>
  html, body { margin: 0; background: #3366cc; color: #fff; font: 16px sans-serif; }
  h1 { margin: 0; font-size: 28px; }
</style></head>
<body><h1>Video Tutorials</h1>
<p>Short lessons from a first space to publishing. Start from a template, move around the scene and
save a draft. Place, rotate and paint blocks; group them into larger shapes. Pick a time of day, add
lamps and set the mood of a scene.</p>
<script>
  const report = (name) => (e) =>
      vellix.request(name, {x: e.clientX, y: e.clientY, button: e.button, count: e.detail});
  document.addEventListener('mousedown', report('down'));
  document.addEventListener('mouseup', report('up'));
  document.addEventListener('selectionchange', () => {
    const text = String(getSelection());
    if (text) vellix.request('selected', {text: text});
  });
  window.addEventListener('load', () => vellix.request('document_ready', {}));
</script></body></html>)html";

engine::EncodableValue key(const char* name) { return engine::EncodableValue(name); }

int number(const engine::EncodableMap& arguments, const char* name) {
  const auto found = arguments.find(key(name));
  const auto value = found == arguments.end() ? std::nullopt : found->second.asInt64();
  return static_cast<int>(value.value_or(-1));
}

struct PageEvent {
  std::string name;
  engine::EncodableMap arguments;
};

// A control that counts the wheel turns it takes, and where they were.
class WheelCounter : public QWidget {
 public:
  using QWidget::QWidget;
  std::vector<QPoint> turnedAt;

 protected:
  void wheelEvent(QWheelEvent* event) override {
    turnedAt.push_back(event->position().toPoint());
    event->accept();
  }
};

// Where the presses that a widget takes land, in its own coordinates.
class PressRecorder : public QObject {
 public:
  explicit PressRecorder(QWidget* watched) { watched->installEventFilter(this); }
  std::vector<QPoint> pressedAt;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonPress) {
      pressedAt.push_back(static_cast<QMouseEvent*>(event)->position().toPoint());
    }
    return false;
  }
};

// The window of the tests: a column with a button left of the view, a bar with a button above it,
// and the view below the bar, as the tutorial page lays out the navigation, its tabs and the page.
struct Scene {
  static constexpr QPoint kWindowAt{220, 120};
  static constexpr QRect kView{160, 60, 640, 440};

  Scene() : server(true), roots("VELLIX_CA_FILE", server.caFile()) {
    server.script("/page", {.body = kPage, .contentType = "text/html; charset=utf-8"});
    registry.registerPlugin<ChromiumPlugin>("ChromiumPlugin");
    window.setWindowFlag(Qt::FramelessWindowHint);
    window.setFixedSize(kView.right() + 1, kView.bottom() + 1);
    beside = new QPushButton("Play", &window);
    beside->setGeometry(20, 100, 120, 40);
    above = new QPushButton("Docs", &window);
    above->setGeometry(600, 10, 120, 40);
    // A control over the page, as a menu's entry that reaches over it.
    overPage = new QPushButton("Log Out", &window);
    overPage->setGeometry(kView.left() - 40, 440, 120, 40);
    wheeled = new WheelCounter(&window);
    wheeled->setGeometry(20, 300, 120, 120);
    QObject::connect(beside, &QPushButton::clicked, [this] { ++besideClicks; });
    QObject::connect(above, &QPushButton::clicked, [this] { ++aboveClicks; });
    QObject::connect(overPage, &QPushButton::clicked, [this] { ++overPageClicks; });
    auto record = [this](const char* name) {
      return [this, name](const engine::EncodableMap& arguments) -> std::optional<engine::EncodableMap> {
        page.push_back({name, arguments});
        return std::nullopt;
      };
    };
    view = Chromium(link.application(), textures)
               .buildChromiumView(server.url("/page"), {"127.0.0.1"},
                                  {{"document_ready", record("document_ready")},
                                   {"down", record("down")},
                                   {"up", record("up")},
                                   {"selected", record("selected")}},
                                  {}, &window);
    view->setGeometry(kView);
    overPage->raise();
    viewPresses = std::make_unique<PressRecorder>(view);
    window.move(kWindowAt);
    window.show();
  }

  bool ready() {
    return vellix::test::waitUntil(
        [&] { return window.isVisible() && window.geometry().topLeft() == kWindowAt && count("document_ready") > 0; },
        60s);
  }

  std::size_t count(const std::string& name) const {
    return static_cast<std::size_t>(
        std::count_if(page.begin(), page.end(), [&](const PageEvent& event) { return event.name == name; }));
  }

  std::vector<PageEvent> named(const std::string& name) const {
    std::vector<PageEvent> found;
    std::copy_if(page.begin(), page.end(), std::back_inserter(found),
                 [&](const PageEvent& event) { return event.name == name; });
    return found;
  }

  // The screen point of `at` in the window, or in `widget`.
  QPoint onScreen(QPoint at) const { return window.mapToGlobal(at); }
  static QPoint centreOf(const QWidget* widget) { return widget->mapToGlobal(widget->rect().center()); }

  vellix::test::RecordingServer server;
  vellix::test::ScopedVariable roots;
  engine::MessengerLink link;
  engine::TextureRegistry textures;
  QWidget window;
  engine::PluginRegistry registry{link.plugins(), textures, &window};
  QPushButton* beside = nullptr;
  QPushButton* above = nullptr;
  QPushButton* overPage = nullptr;
  WheelCounter* wheeled = nullptr;
  BrowserViewWidget* view = nullptr;
  std::unique_ptr<PressRecorder> viewPresses;
  int besideClicks = 0;
  int aboveClicks = 0;
  int overPageClicks = 0;
  std::vector<PageEvent> page;
};

// Runs xdotool on the test's display with `arguments`, as a hand on the mouse would.
void xdotool(const QStringList& arguments) {
  ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), arguments), 0) << arguments.join(' ').toStdString();
}

QStringList at(QPoint point) { return {"mousemove", QString::number(point.x()), QString::number(point.y())}; }

class RealPointer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { scene = new Scene; }
  static void TearDownTestSuite() {
    if (pluginInstance()) pluginInstance()->dispose();
    delete scene;
    scene = nullptr;
    vellix::test::pumpFor(200ms);
  }

  void SetUp() override {
    ASSERT_TRUE(scene->ready()) << "the page never reported it was ready";
    ASSERT_EQ(kitState(), KitState::running) << "the WebEngine backend did not start";
    // Each case starts resting on neither button, its page reports counted from here.
    scene->page.clear();
    scene->besideClicks = 0;
    scene->aboveClicks = 0;
    scene->overPageClicks = 0;
    scene->viewPresses->pressedAt.clear();
  }

  // Clicks the page at `inView` (a point of the view) and answers where the page saw the press.
  QPoint clickThePage(QPoint inView) {
    const std::size_t before = scene->count("down");
    xdotool(at(scene->onScreen(Scene::kView.topLeft() + inView)) << "click"
                                                                 << "1");
    if (!vellix::test::waitUntil([&] { return scene->count("up") > before; }, 10s)) return {-1, -1};
    const auto down = scene->named("down").back().arguments;
    return {number(down, "x"), number(down, "y")};
  }

  static Scene* scene;
};

Scene* RealPointer::scene = nullptr;

// The hand's flick of the issue: a click on the page, then a move onto a button and a click at once.
TEST_F(RealPointer, AClickBesideThePageRightAfterAClickOnItActsOnceOnTheControl) {
  constexpr int kRounds = 8;
  for (int round = 0; round < kRounds; ++round) {
    const QPoint inView(100 + 41 * round, 150 + 23 * round);
    EXPECT_EQ(clickThePage(inView), inView) << "round " << round;
    QPushButton* button = round % 2 == 0 ? scene->beside : scene->above;
    int& clicks = round % 2 == 0 ? scene->besideClicks : scene->aboveClicks;
    const int expected = clicks + 1;
    xdotool(at(Scene::centreOf(button)) << "click"
                                        << "1");
    EXPECT_TRUE(vellix::test::waitUntil([&] { return clicks >= expected; }, 5s))
        << "round " << round << ": the click on " << button->text().toStdString() << " was lost";
  }
  // Each button once per its rounds, and the page had exactly its own clicks.
  vellix::test::pumpFor(500ms);
  EXPECT_EQ(scene->besideClicks, kRounds / 2);
  EXPECT_EQ(scene->aboveClicks, kRounds / 2);
  EXPECT_EQ(scene->count("down"), static_cast<std::size_t>(kRounds));
  EXPECT_EQ(scene->count("up"), static_cast<std::size_t>(kRounds));
  EXPECT_EQ(scene->count("selected"), 0u);
}

TEST_F(RealPointer, ADoubleClickBesideThePageSelectsNothingInIt) {
  EXPECT_EQ(clickThePage({600, 400}), QPoint(600, 400));
  xdotool(at(Scene::centreOf(scene->above)) << "click"
                                            << "--repeat"
                                            << "2"
                                            << "--delay"
                                            << "60"
                                            << "1");
  EXPECT_TRUE(vellix::test::waitUntil([&] { return scene->aboveClicks >= 2; }, 5s));
  vellix::test::pumpFor(500ms);
  EXPECT_EQ(scene->aboveClicks, 2);
  EXPECT_EQ(scene->count("down"), 1u);
  for (const auto& selected : scene->named("selected")) {
    const auto* text = selected.arguments.at(key("text")).getIf<std::string>();
    ADD_FAILURE() << "the page selected \"" << (text ? *text : "") << "\"";
  }
}

// The page's copy of a press must not move the press the window itself is handling: the view's
// point (60, 120) is, as a point of the window, on the button left of the view.
TEST_F(RealPointer, AClickOnThePageActsOnlyOnThePage) {
  const QPoint inView(60, 120);
  ASSERT_TRUE(scene->beside->geometry().contains(inView));
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(clickThePage(inView + QPoint(round * 5, 0)), inView + QPoint(round * 5, 0));
  }
  vellix::test::pumpFor(300ms);
  EXPECT_EQ(scene->besideClicks, 0);
  EXPECT_TRUE(scene->view->hasFocus());
  EXPECT_EQ(scene->count("down"), 3u);
  // The view's widget took each press where it was.
  EXPECT_EQ(scene->viewPresses->pressedAt,
            std::vector<QPoint>({inView, inView + QPoint(5, 0), inView + QPoint(10, 0)}));
}

// A control of the application's over the page takes its click alone.
TEST_F(RealPointer, AClickOnAControlOverThePageActsOnceAndNotOnThePage) {
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(clickThePage({300 + 40 * round, 200}), QPoint(300 + 40 * round, 200));
    // The part of the control that lies over the page.
    xdotool(at(scene->overPage->mapToGlobal(QPoint(90, 20))) << "click"
                                                             << "1");
    EXPECT_TRUE(vellix::test::waitUntil([&] { return scene->overPageClicks > round; }, 5s))
        << "round " << round << ": the click on the control was lost";
  }
  vellix::test::pumpFor(500ms);
  EXPECT_EQ(scene->overPageClicks, 3);
  EXPECT_EQ(scene->count("down"), 3u);
  EXPECT_EQ(scene->count("up"), 3u);
}

// The page's copy of a wheel turn must not move the turn the window itself is handling.
TEST_F(RealPointer, AWheelTurnBesideThePageReachesTheControlUnderThePointer) {
  EXPECT_EQ(clickThePage({200, 200}), QPoint(200, 200));
  scene->wheeled->turnedAt.clear();
  const QPoint over(60, 50);
  xdotool(at(scene->wheeled->mapToGlobal(over)) << "click"
                                                << "--repeat"
                                                << "3"
                                                << "--delay"
                                                << "50"
                                                << "5");
  ASSERT_TRUE(vellix::test::waitUntil([&] { return scene->wheeled->turnedAt.size() >= 3; }, 5s))
      << "turns taken: " << scene->wheeled->turnedAt.size();
  for (const QPoint& turned : scene->wheeled->turnedAt) EXPECT_EQ(turned, over);
}

// The toolkit reports a double click's second press twice; the page takes it once, as the second
// click of the run.
TEST_F(RealPointer, ADoubleClickOnThePageReachesItAsTwoPressesCountedOneAndTwo) {
  xdotool(at(scene->onScreen(Scene::kView.topLeft() + QPoint(30, 15))) << "click"
                                                                       << "--repeat"
                                                                       << "2"
                                                                       << "--delay"
                                                                       << "60"
                                                                       << "1");
  ASSERT_TRUE(vellix::test::waitUntil([&] { return scene->count("up") >= 2; }, 10s));
  vellix::test::pumpFor(500ms);
  const auto downs = scene->named("down");
  ASSERT_EQ(downs.size(), 2u);
  EXPECT_EQ(number(downs[0].arguments, "count"), 1);
  EXPECT_EQ(number(downs[1].arguments, "count"), 2);
  EXPECT_EQ(scene->count("up"), 2u);
}

// A press on the page is the page's until its release, even when the pointer left the view.
TEST_F(RealPointer, ADragFromThePageEndsInThePageWhereverItIsReleased) {
  const QPoint start = scene->onScreen(Scene::kView.topLeft() + QPoint(300, 300));
  xdotool(at(start) << "mousedown"
                    << "1" << at(Scene::centreOf(scene->beside)) << "mouseup"
                    << "1");
  ASSERT_TRUE(vellix::test::waitUntil([&] { return scene->count("up") > 0; }, 10s));
  const auto down = scene->named("down").front().arguments;
  const auto up = scene->named("up").front().arguments;
  EXPECT_EQ(QPoint(number(down, "x"), number(down, "y")), QPoint(300, 300));
  // Left of the view and above its top: the button's centre in the view's coordinates.
  const QPoint released = scene->view->mapFromGlobal(Scene::centreOf(scene->beside));
  EXPECT_EQ(QPoint(number(up, "x"), number(up, "y")), released);
  vellix::test::pumpFor(300ms);
  EXPECT_EQ(scene->besideClicks, 0);
  EXPECT_EQ(scene->count("down"), 1u);
}

}  // namespace
}  // namespace chromium

// A private X screen larger than the window, which sits away from its corner; the kit readied as
// the host does, before the application object.
int main(int argc, char** argv) {
  const bool listing = std::any_of(
      argv, argv + argc, [](const char* argument) { return std::strcmp(argument, "--gtest_list_tests") == 0; });
  std::unique_ptr<vellix::test::XvfbDisplay> display;
  if (!listing) {
    display = std::make_unique<vellix::test::XvfbDisplay>(1600, 1000);
    if (display->name().empty()) {
      std::fprintf(stderr, "Xvfb did not start\n");
      return 1;
    }
    ::setenv("DISPLAY", display->name().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  } else {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  const char* binaryDir = std::getenv("VELLIX_BINARY_DIR");
  const std::filesystem::path library =
      std::filesystem::path(binaryDir ? binaryDir : ".") / "Vellix" / "lib" / chromium::kBackendLibraryName;
  chromium::deferKitFromLibrary(library, {"chromium_pointer_tests"});
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  chromium::stopKit(std::chrono::milliseconds(50));
  return status;
}
