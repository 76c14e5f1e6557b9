/*
 * Tests the application's side of the embedded browser by the messages it exchanges with the
 * plugin. Creating a view sends "chromium_view", and the texture id in the answer names the view
 * in later messages and in its own channel. On that channel the view keeps a poll waiting; a page
 * request arrives as the poll's answer, goes to the matching handler, and the reply travels as the
 * argument of the next poll. Most tests play the plugin with recording handlers, the last ones use
 * the real plugin on a fake kit, and a separate group checks which links may open outside.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "chromium/view/browser_view.h"
#include "engine/channels/method_channel.h"
#include "engine/textures/texture_view.h"
#include "tests/chromium/plugin_fixture.h"
#include "tests/support/test_support.h"

namespace chromium {
namespace {

using namespace std::chrono_literals;
using test::key;

// Holds copies of the method and its arguments, so a test can look at them after the call has been
// answered.
struct RecordedCall {
  std::string method;
  engine::EncodableValue arguments;
};

// Spares the tests the explicit wrapping when they spell out an expected message.
engine::EncodableValue map(engine::EncodableMap values) { return engine::EncodableValue(std::move(values)); }

// The application's view against a plugin that records what reaches it: the exact messages on
// "vellix/chromium", and the polls on the view's channel, which it parks as the plugin does.
class BrowserViewTest : public ::testing::Test {
 protected:
  // The view's channel name ends in this id in hexadecimal: 26 is 1a, hence "vellix/chromium/1a"
  // below. The two must be changed together, or the polls would reach no handler.
  static constexpr int64_t kTextureId = 26;

  void SetUp() override {
    engine::MethodChannel(kPluginChannelName, link.plugins())
        .setMethodCallHandler([this](const engine::MethodCall& call, std::unique_ptr<engine::MethodReply> reply) {
          calls.push_back({call.method, call.arguments});
          // A held creation leaves the application without a texture id until the test answers
          // through `creation`, which opens the gap that two tests below look at.
          if (call.method == "chromium_view" && holdCreation) {
            creation = std::move(reply);
          } else if (call.method == "chromium_view") {
            reply->success(engine::EncodableValue(kTextureId));
          } else {
            reply->success();
          }
        });
    engine::MethodChannel("vellix/chromium/1a", link.plugins())
        .setMethodCallHandler([this](const engine::MethodCall& call, std::unique_ptr<engine::MethodReply> reply) {
          // The reply is kept unanswered, so the application waits here until a test answers it.
          // The size of `polls` therefore counts how many times the loop has gone round.
          polls.push_back(call.arguments);
          parked = std::move(reply);
        });
    window.resize(800, 600);
  }

  void TearDown() override {
    // The view goes first, while the link and the texture registry it was built with still exist.
    // Tests that delete it themselves set the pointer to null, which makes this a no-op. Deleting
    // a child widget also takes it out of its window, so the window does not delete it again.
    delete view;
    engine::MethodChannel(kPluginChannelName, link.plugins()).setMethodCallHandler({});
    engine::MethodChannel("vellix/chromium/1a", link.plugins()).setMethodCallHandler({});
  }

  // Builds the view at (100, 50), 640 x 480, shows the window and waits for the first poll.
  void showView(PageHandlers handlers = {}) {
    // In the address the letter b is written as \x62 because a hex escape takes in every hex digit
    // that follows, and a plain b after \xa9 would become part of it.
    view = Chromium(link.application(), textures)
               .buildChromiumView(
                   "https://tutorial.example.test/d\xc3\xa9\x62ut", {}, std::move(handlers),
                   [this](ChromiumController controller) { controllers.push_back(controller); }, &window);
    // The geometry is set before the window is shown, so the first layout already has the size and
    // place the tests expect.
    view->setGeometry(100, 50, 640, 480);
    window.show();
    // A parked poll means that the creation was answered and the loop has started, so tests may
    // use the texture id from here on.
    ASSERT_TRUE(vellix::test::waitUntil([&] { return parked != nullptr; }, 5s));
  }

  std::vector<RecordedCall> callsNamed(const std::string& method) const {
    std::vector<RecordedCall> named;
    // Keeps the order of arrival, which lets tests tell by index which message was sent first.
    for (const auto& call : calls) {
      if (call.method == method) named.push_back(call);
    }
    return named;
  }

  // Lets queued messages arrive: a message that was going to be sent is sent by then.
  static void settle() { vellix::test::pumpFor(30ms); }

  // Answers the parked poll with a page request and waits for the application's next poll.
  void pageAsks(engine::EncodableValue request) {
    // The count is taken before answering, since the next poll may arrive as soon as the answer is
    // delivered. The reply is moved out of `parked` for the same reason: the next poll puts its
    // own reply there.
    const std::size_t before = polls.size();
    auto poll = std::move(parked);
    poll->success(request);
    ASSERT_TRUE(vellix::test::waitUntil([&] { return polls.size() > before; }, 5s));
  }

  // Declared before the window so that it is destroyed after it, along with the textures.
  engine::MessengerLink link;
  engine::TextureRegistry textures;
  QWidget window;
  // A child of `window`, held as a plain pointer so that a test can delete it early.
  BrowserViewWidget* view = nullptr;
  std::vector<RecordedCall> calls;
  std::vector<engine::EncodableValue> polls;
  std::unique_ptr<engine::MethodReply> parked;
  // Filled by the callback given to buildChromiumView; its size shows how often that callback ran.
  std::vector<ChromiumController> controllers;
  // Keeps the answer to "chromium_view" in `creation` instead of answering at once.
  bool holdCreation = false;
  std::unique_ptr<engine::MethodReply> creation;
};

TEST_F(BrowserViewTest, TheFirstLayoutAsksForOneViewOfItsSizeAndPlace) {
  showView();
  // Gives a second creation message time to arrive, so that the count of one below means
  // something.
  settle();
  const auto created = callsNamed("chromium_view");
  ASSERT_EQ(created.size(), 1u);
  const auto& arguments = created[0].arguments.get<engine::EncodableMap>();
  EXPECT_EQ(arguments.at(key("url")), engine::EncodableValue("https://tutorial.example.test/d\xc3\xa9\x62ut"));
  EXPECT_EQ(arguments.at(key("width")), engine::EncodableValue(int32_t{640}));
  EXPECT_EQ(arguments.at(key("height")), engine::EncodableValue(int32_t{480}));
  EXPECT_EQ(arguments.at(key("left")), engine::EncodableValue(int32_t{100}));
  EXPECT_EQ(arguments.at(key("top")), engine::EncodableValue(int32_t{50}));
  // getIf gives null for another type, so this makes sure the ratio was sent as a double before it
  // is read as one.
  ASSERT_NE(arguments.at(key("dpr")).getIf<double>(), nullptr);
  EXPECT_DOUBLE_EQ(arguments.at(key("dpr")).get<double>(), window.devicePixelRatioF());
  EXPECT_EQ(view->textureId(), kTextureId);
  ASSERT_EQ(controllers.size(), 1u);
  EXPECT_EQ(controllers[0].textureId(), kTextureId);
  // The texture replaced the placeholder.
  const auto* texture = view->findChild<engine::TextureView*>();
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->textureId(), kTextureId);
}

TEST_F(BrowserViewTest, TheFirstPollOnTheViewsChannelCarriesNoArgument) {
  showView();
  ASSERT_EQ(polls.size(), 1u);
  // The argument of a poll carries the reply to the previous request, and before the first poll
  // there was none.
  EXPECT_TRUE(polls[0].isNull());
}

// Each row starts from the view that showView leaves at (100, 50) with 640 x 480.
struct GeometryCase {
  const char* name;
  QRect geometry;
  // The "view_size_changed" the change sends, or none.
  std::optional<QSize> sizeSent;
};

// GoogleTest finds this overload through the type's namespace and prints the row's name in failure
// messages instead of its raw bytes.
void PrintTo(const GeometryCase& row, std::ostream* out) { *out << row.name; }

class GeometryChange : public BrowserViewTest, public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(GeometryChange, SendsASizeChangeOnlyWhenTheSizeChanged) {
  showView();
  view->setGeometry(GetParam().geometry);
  settle();
  // A change of geometry must reuse the existing view and not ask the plugin for another.
  EXPECT_EQ(callsNamed("chromium_view").size(), 1u);
  const auto changes = callsNamed("view_size_changed");
  if (!GetParam().sizeSent) {
    EXPECT_TRUE(changes.empty());
    return;
  }
  // One message is expected even when the view both moved and changed size, and it carries the
  // size alone. The row MovedAndResized, for example, gives 320 x 200 with no place.
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].arguments,
            map({{key("id"), engine::EncodableValue(kTextureId)},
                 {key("width"), engine::EncodableValue(int32_t{GetParam().sizeSent->width()})},
                 {key("height"), engine::EncodableValue(int32_t{GetParam().sizeSent->height()})}}));
}

INSTANTIATE_TEST_SUITE_P(Cases, GeometryChange,
                         ::testing::Values(GeometryCase{"SameGeometry", QRect(100, 50, 640, 480), std::nullopt},
                                           GeometryCase{"MovedOnly", QRect(10, 20, 640, 480), std::nullopt},
                                           GeometryCase{"Resized", QRect(100, 50, 500, 300), QSize(500, 300)},
                                           GeometryCase{"MovedAndResized", QRect(0, 0, 320, 200), QSize(320, 200)}),
                         vellix::test::CaseName());

TEST_F(BrowserViewTest, ASizeChangeWhileThePluginIsMakingTheViewIsSentOnceItExists) {
  // Without a texture id the application cannot say which view changed, so the new size has to
  // wait for the plugin's answer.
  holdCreation = true;
  view =
      Chromium(link.application(), textures).buildChromiumView("https://tutorial.example.test/", {}, {}, {}, &window);
  view->setGeometry(0, 0, 640, 480);
  window.show();
  ASSERT_TRUE(vellix::test::waitUntil([&] { return creation != nullptr; }, 5s));
  // The plugin was asked for 640 x 480, and this makes that size out of date before the answer
  // comes.
  view->resize(300, 200);
  settle();
  EXPECT_TRUE(callsNamed("view_size_changed").empty());
  creation->success(engine::EncodableValue(kTextureId));
  ASSERT_TRUE(vellix::test::waitUntil([&] { return !callsNamed("view_size_changed").empty(); }, 5s));
  // The message must hold the size the view has now, 300 x 200, together with the id that has just
  // arrived.
  EXPECT_EQ(callsNamed("view_size_changed")[0].arguments, map({{key("id"), engine::EncodableValue(kTextureId)},
                                                               {key("width"), engine::EncodableValue(int32_t{300})},
                                                               {key("height"), engine::EncodableValue(int32_t{200})}}));
}

// One message from the page, put as the answer to a poll, and what the application must send back
// with its next poll.
struct RequestCase {
  const char* name;
  engine::EncodableValue request;
  // The next poll's argument: null when the request gets no reply.
  engine::EncodableValue nextPoll;
};

void PrintTo(const RequestCase& row, std::ostream* out) { *out << row.name; }

class PageRequest : public BrowserViewTest, public ::testing::WithParamInterface<RequestCase> {};

// Builds the envelope of a page request: an id to match the reply, the method's name and its
// arguments. Malformed requests are written out by hand in the table.
engine::EncodableValue request(int32_t id, const char* method, engine::EncodableMap arguments = {}) {
  return map({{key("id"), engine::EncodableValue(id)},
              {key("method"), engine::EncodableValue(method)},
              {key("arguments"), engine::EncodableValue(std::move(arguments))}});
}

// The shape of an answered poll: the id of the request and the handler's values, which may be an
// empty map.
engine::EncodableValue reply(int32_t id, engine::EncodableMap values) {
  return map({{key("id"), engine::EncodableValue(id)}, {key("reply"), engine::EncodableValue(std::move(values))}});
}

TEST_P(PageRequest, IsAnsweredOnTheNextPoll) {
  // Collects the arguments that reach "greet"; just one row of the table calls it, so it ends up
  // with one entry or none.
  std::vector<engine::EncodableMap> greeted;
  showView({{"greet",
             [&](const engine::EncodableMap& arguments) -> std::optional<engine::EncodableMap> {
               greeted.push_back(arguments);
               return engine::EncodableMap{{key("hello"), arguments.at(key("name"))}};
             }},
            {"document_ready", [](const engine::EncodableMap&) { return std::nullopt; }},
            {"broken", [](const engine::EncodableMap&) -> std::optional<engine::EncodableMap> {
               throw std::logic_error("a handler's fault");
             }}});
  // Also proves that the loop survives the request, because pageAsks waits for another poll even
  // when the request is malformed or its handler throws.
  pageAsks(GetParam().request);
  EXPECT_EQ(polls.back(), GetParam().nextPoll);
  EXPECT_LE(greeted.size(), 1u);
}

// A handler that returns nothing still answers: request 6 gives reply 6 with an empty map. A
// request with no handler or no usable method gives a null argument, the same as on the first
// poll. A throwing handler is reported to the page as "handler_failed", without the text of the
// exception.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageRequest,
    ::testing::Values(RequestCase{"KnownMethod", request(5, "greet", {{key("name"), engine::EncodableValue("ann")}}),
                                  reply(5, {{key("hello"), engine::EncodableValue("ann")}})},
                      RequestCase{"HandlerAnsweringNothing", request(6, "document_ready"), reply(6, {})},
                      RequestCase{"UnknownMethod", request(7, "read_files"), engine::EncodableValue()},
                      RequestCase{"NotAMap", engine::EncodableValue("greet"), engine::EncodableValue()},
                      RequestCase{
                          "MethodNotAString",
                          map({{key("id"), engine::EncodableValue(8)}, {key("method"), engine::EncodableValue(3)}}),
                          engine::EncodableValue()},
                      RequestCase{"ArgumentsNotAMapGiveNoArguments",
                                  map({{key("id"), engine::EncodableValue(9)},
                                       {key("method"), engine::EncodableValue("document_ready")},
                                       {key("arguments"), engine::EncodableValue("x")}}),
                                  reply(9, {})},
                      RequestCase{"FailingHandler", request(10, "broken"),
                                  reply(10, {{key("error"), engine::EncodableValue("handler_failed")}})}),
    vellix::test::CaseName());

TEST_F(BrowserViewTest, RequestsAreAnsweredOneAtATimeInOrder) {
  std::vector<std::string> seen;
  showView({{"note", [&](const engine::EncodableMap& arguments) -> std::optional<engine::EncodableMap> {
               seen.push_back(arguments.at(key("text")).get<std::string>());
               return std::nullopt;
             }}});
  // pageAsks returns only when the next poll is there, so the reply to the first request has been
  // sent before the second is delivered.
  pageAsks(request(1, "note", {{key("text"), engine::EncodableValue("first")}}));
  pageAsks(request(2, "note", {{key("text"), engine::EncodableValue("second")}}));
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));
  // The first poll is the empty one from showView; the other two carry the replies to requests 1
  // and 2.
  ASSERT_EQ(polls.size(), 3u);
  EXPECT_EQ(polls[1], reply(1, {}));
  EXPECT_EQ(polls[2], reply(2, {}));
}

TEST_F(BrowserViewTest, DisposalSendsTheBareIdAndStopsTheLoop) {
  showView();
  delete view;
  // Keeps TearDown from deleting the view a second time.
  view = nullptr;
  // The plugin drops the parked poll of a destroyed view.
  parked.reset();
  settle();
  const auto destroyed = callsNamed("destroy_view");
  ASSERT_EQ(destroyed.size(), 1u);
  // Unlike the other messages about a view, this one carries the id itself and not a map with an
  // "id" entry.
  EXPECT_EQ(destroyed[0].arguments, engine::EncodableValue(kTextureId));
  // Dropping the parked reply ends the wait on the application's side, and with the view gone that
  // must not lead to a new poll.
  EXPECT_EQ(polls.size(), 1u);
}

TEST_F(BrowserViewTest, AViewGoneBeforeThePluginAnsweredIsDestroyedWhenTheAnswerComes) {
  holdCreation = true;
  view =
      Chromium(link.application(), textures).buildChromiumView("https://tutorial.example.test/", {}, {}, {}, &window);
  view->setGeometry(0, 0, 640, 480);
  window.show();
  ASSERT_TRUE(vellix::test::waitUntil([&] { return creation != nullptr; }, 5s));
  // The widget goes while the plugin is still making its view, so at this moment there is no id to
  // destroy.
  delete view;
  view = nullptr;
  settle();
  EXPECT_TRUE(callsNamed("destroy_view").empty());
  // The late answer brings the id of a view nobody shows. The application must still handle it and
  // give the view back, or the plugin would keep it.
  creation->success(engine::EncodableValue(kTextureId));
  ASSERT_TRUE(vellix::test::waitUntil([&] { return !callsNamed("destroy_view").empty(); }, 5s));
  EXPECT_EQ(callsNamed("destroy_view")[0].arguments, engine::EncodableValue(kTextureId));
  settle();
  // No poll may start for a view whose widget is already gone.
  EXPECT_TRUE(polls.empty());
}

TEST_F(BrowserViewTest, TheControllerSwitchesEventsAndLoadsAddresses) {
  showView();
  ASSERT_EQ(controllers.size(), 1u);
  controllers[0].disableEvents();
  controllers[0].enableEvents();
  controllers[0].changeUrl("https://docs.example.test/api");
  settle();
  const auto switched = callsNamed("view_set_events_enabled");
  // The order matters as well as the count: disabling was called first, so the first message says
  // false and the second true.
  ASSERT_EQ(switched.size(), 2u);
  EXPECT_EQ(switched[0].arguments,
            map({{key("id"), engine::EncodableValue(kTextureId)}, {key("enabled"), engine::EncodableValue(false)}}));
  EXPECT_EQ(switched[1].arguments,
            map({{key("id"), engine::EncodableValue(kTextureId)}, {key("enabled"), engine::EncodableValue(true)}}));
  const auto loaded = callsNamed("view_change_url");
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].arguments, map({{key("id"), engine::EncodableValue(kTextureId)},
                                      {key("url"), engine::EncodableValue("https://docs.example.test/api")}}));
}

TEST_F(BrowserViewTest, APressTakesTheFocusAndFocusChangesAreReported) {
  auto* other = new QLineEdit(&window);
  // The view ends at y = 50 + 480 = 530, so a field at y = 560 lies below it and the press lands
  // on the view alone.
  other->setGeometry(0, 560, 200, 30);
  showView();
  // Widgets get the keyboard focus only in the active window, so the window is made active before
  // the press.
  QApplication::setActiveWindow(&window);
  QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(10, 10));
  ASSERT_TRUE(vellix::test::waitUntil([&] { return !callsNamed("view_focus_changed").empty(); }, 5s));
  // Moving the focus to the field takes it from the view, which must give the second and last
  // report.
  other->setFocus();
  ASSERT_TRUE(vellix::test::waitUntil([&] { return callsNamed("view_focus_changed").size() == 2; }, 5s));
  const auto focus = callsNamed("view_focus_changed");
  EXPECT_EQ(focus[0].arguments,
            map({{key("id"), engine::EncodableValue(kTextureId)}, {key("focused"), engine::EncodableValue(true)}}));
  EXPECT_EQ(focus[1].arguments,
            map({{key("id"), engine::EncodableValue(kTextureId)}, {key("focused"), engine::EncodableValue(false)}}));
}

TEST_F(BrowserViewTest, TheAllowedHostsGoWithTheViewsCreation) {
  // Built here and not through showView, which passes an empty list of hosts.
  view = Chromium(link.application(), textures)
             .buildChromiumView("https://tutorial.example.test/", {"tutorial.example.test", "docs.example.test"}, {},
                                {}, &window);
  view->setGeometry(0, 0, 640, 480);
  window.show();
  ASSERT_TRUE(vellix::test::waitUntil([&] { return !callsNamed("chromium_view").empty(); }, 5s));
  // The calls are a copy: the arguments are read from a local one, not from a temporary.
  const auto created = callsNamed("chromium_view");
  const auto& arguments = created[0].arguments.get<engine::EncodableMap>();
  EXPECT_EQ(arguments.at(key("allowed_hosts")),
            engine::EncodableValue(engine::EncodableList{"tutorial.example.test", "docs.example.test"}));
}

// Records what would open in the system browser, by scheme.
class OpenedLinks : public QObject {
  Q_OBJECT

 public:
  OpenedLinks() {
    // QDesktopServices then calls `open` on this object instead of the system. Schemes that must
    // be refused are registered too, so a link opened by mistake is recorded and starts no program
    // on the test machine.
    for (const char* scheme : kSchemes) QDesktopServices::setUrlHandler(scheme, this, "open");
  }
  ~OpenedLinks() override {
    // The handlers are global to the process and point at this object, so they must be removed
    // before it goes.
    for (const char* scheme : kSchemes) QDesktopServices::unsetUrlHandler(scheme);
  }

  std::vector<QUrl> opened;

 public slots:
  // Called by the name given to setUrlHandler, so it has to stay a slot with this name and a QUrl
  // argument.
  void open(const QUrl& url) { opened.push_back(url); }

 private:
  // A new scheme in the table below belongs here too; otherwise a wrongly opened link would go to
  // the system and not into `opened`.
  static constexpr const char* kSchemes[] = {"http", "https", "file", "javascript", "vellix", "ftp", "mailto"};
};

// `arguments` is what the page would send, and `opens` tells whether the link may leave the
// application.
struct LinkCase {
  const char* name;
  engine::EncodableMap arguments;
  bool opens;
};

void PrintTo(const LinkCase& row, std::ostream* out) { *out << row.name; }

// Needs no view or channel, because launchUrlExternal is called directly.
class ExternalLink : public ::testing::TestWithParam<LinkCase> {};

TEST_P(ExternalLink, OpensOnlyWebLinks) {
  OpenedLinks links;
  const auto reply = launchUrlExternal(GetParam().arguments);
  if (GetParam().opens) {
    // An empty result means the link was handed on; a refusal comes back as a map with an "error"
    // entry. The address must also arrive unchanged.
    EXPECT_FALSE(reply.has_value());
    ASSERT_EQ(links.opened.size(), 1u);
    EXPECT_EQ(links.opened[0].toString().toStdString(), GetParam().arguments.at(key("url")).get<std::string>());
  } else {
    EXPECT_EQ(reply, (engine::EncodableMap{{key("error"), engine::EncodableValue("refused")}}));
    EXPECT_TRUE(links.opened.empty());
  }
}

engine::EncodableMap link(const char* url) { return {{key("url"), engine::EncodableValue(url)}}; }

INSTANTIATE_TEST_SUITE_P(Cases, ExternalLink,
                         ::testing::Values(LinkCase{"Https", link("https://www.vellix.com/community"), true},
                                           LinkCase{"Http", link("http://example.test/a?b=c"), true},
                                           LinkCase{"LocalFile", link("file:///etc/passwd"), false},
                                           LinkCase{"Script", link("javascript:alert(1)"), false},
                                           LinkCase{"OwnScheme", link("vellix://dorvel/game/1"), false},
                                           LinkCase{"Ftp", link("ftp://example.test/"), false},
                                           LinkCase{"Mail", link("mailto:a@example.test"), false},
                                           LinkCase{"NoHost", link("https:///path"), false},
                                           LinkCase{"RelativePath", link("/etc/passwd"), false},
                                           LinkCase{"NotAUrl", link("https://exa mple.test/"), false},
                                           LinkCase{
                                               "UrlNotText", {{key("url"), engine::EncodableValue(int32_t{1})}}, false},
                                           LinkCase{"NoUrl", {}, false}),
                         vellix::test::CaseName());

// The whole road with the real plugin on the fake kit: a page request reaches the application's
// handler and the handler's reply reaches the page.
class BrowserViewOnThePlugin : public test::BrowserPluginTest {};

TEST_F(BrowserViewOnThePlugin, APageRequestIsAnsweredByTheApplicationsHandler) {
  window.resize(800, 600);
  std::vector<engine::EncodableMap> asked;
  auto* view =
      Chromium(link.application(), textures)
          .buildChromiumView("https://tutorial.example.test/", {},
                             {{"document_ready",
                               [&](const engine::EncodableMap& arguments) -> std::optional<engine::EncodableMap> {
                                 asked.push_back(arguments);
                                 return engine::EncodableMap{{key("shown"), engine::EncodableValue(true)}};
                               }}},
                             {}, &window);
  view->setGeometry(0, 0, 320, 200);
  window.show();
  ASSERT_TRUE(vellix::test::waitUntil([&] { return view->textureId().has_value(); }, 5s));
  // The fake kit makes its browser while doing its message loop work, so the list of browsers is
  // checked only after this call.
  fake->doMessageLoopWork();
  ASSERT_EQ(fake->browsers.size(), 1u);
  std::vector<std::pair<int32_t, engine::EncodableMap>> pageGot;
  // The request goes out with id 41 and the title "Start"; the handler sees that title, and the
  // page's callback must get id 41 back with shown = true.
  fake->sendPageRequest(*fake->browsers[0], 41, "document_ready", {{key("title"), engine::EncodableValue("Start")}},
                        [&](int32_t id, const engine::EncodableMap& values) { pageGot.emplace_back(id, values); });
  ASSERT_TRUE(vellix::test::waitUntil([&] { return !pageGot.empty(); }, 5s));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].at(key("title")), engine::EncodableValue("Start"));
  EXPECT_EQ(pageGot[0].first, 41);
  EXPECT_EQ(pageGot[0].second, (engine::EncodableMap{{key("shown"), engine::EncodableValue(true)}}));
  delete view;
  // Waits until the plugin has dropped its view as well, so that the fixture is not taken down
  // while the destroy message is still on its way.
  ASSERT_TRUE(vellix::test::waitUntil([&] { return pluginInstance()->viewCount() == 0; }, 5s));
}

// The end of the page's load travels from the kit through the plugin's view to the application's
// view, once per load, and not after the view is gone.
TEST_F(BrowserViewOnThePlugin, EachEndOfThePagesLoadReachesTheView) {
  window.resize(800, 600);
  auto* view =
      Chromium(link.application(), textures).buildChromiumView("https://tutorial.example.test/", {}, {}, {}, &window);
  // The spy is attached before the window is shown, so a signal sent too early would be counted.
  QSignalSpy ended(view, &BrowserViewWidget::loadEnded);
  view->setGeometry(0, 0, 320, 200);
  window.show();
  ASSERT_TRUE(vellix::test::waitUntil([&] { return view->textureId().has_value(); }, 5s));
  fake->doMessageLoopWork();
  ASSERT_EQ(fake->browsers.size(), 1u);
  const auto browser = fake->browsers[0];
  // Creating the view and its browser must not by itself count as the end of a load.
  vellix::test::pumpFor(30ms);
  EXPECT_EQ(ended.count(), 0);
  fake->finishLoad(*browser);
  ASSERT_TRUE(vellix::test::waitUntil([&] { return ended.count() == 1; }, 5s));
  // A second end of load on the same browser must give a second signal, so the view may not stop
  // after the first.
  fake->finishLoad(*browser);
  ASSERT_TRUE(vellix::test::waitUntil([&] { return ended.count() == 2; }, 5s));
  // The name is worked out from the texture id, which has to be read while the view still exists.
  const auto channel = ChromiumView::channelName(*view->textureId());
  delete view;
  ASSERT_TRUE(vellix::test::waitUntil([&] { return pluginInstance()->viewCount() == 0; }, 5s));
  // The application no longer listens on the gone view's channel.
  const auto late = vellix::test::await(engine::MethodChannel(channel, link.plugins()).invokeMethod("load_end"));
  // "Not implemented" is the answer of a channel without a handler, so the view must have removed
  // its own when it was deleted.
  EXPECT_TRUE(late.isNotImplemented());
}

}  // namespace
}  // namespace chromium

#include "browser_view_test.moc"
