/*
 * Drives the browser plugin through its method channels against a fake kit and checks what reaches
 * the view, the texture and the browser. A "chromium_view" call registers a texture and a view at
 * once, but the browser comes only when the fake's message loop runs, so tests about the time
 * before that call the plugin directly and pump later. Page requests travel the other way: the
 * fake sends them to the view, which hands them out as the answer to a "next_call" on the view's
 * own channel, and the application's reply rides on the following "next_call".
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <optional>
#include <string>
#include <vector>

#include "tests/chromium/plugin_fixture.h"
#include "tests/support/test_support.h"

namespace chromium {
namespace {

using test::BrowserPluginTest;
using test::key;

// The id is written without padding or a 0x prefix: 26 is 1 * 16 + 10, hence "1a", and 1 stays a
// single digit.
TEST(ChromiumViewChannel, IsNamedByTheTextureIdInLowerCaseHex) {
  EXPECT_EQ(ChromiumView::channelName(26), "vellix/chromium/1a");
  EXPECT_EQ(ChromiumView::channelName(255), "vellix/chromium/ff");
  EXPECT_EQ(ChromiumView::channelName(1), "vellix/chromium/1");
}

TEST_F(BrowserPluginTest, AViewIsCreatedWithItsTextureAndBrowser) {
  // The escapes are the UTF-8 bytes of two accented letters, and the same bytes are expected in
  // the view and in the browser, with no percent-encoding on the way. A hex escape swallows every
  // hex digit after it, so a letter from a to f must not directly follow one here.
  const std::string url = "https://tutorial.example.test/d\xc3\xa9marrer?q=\xc3\xbc";
  const int64_t id = createView(url);
  ASSERT_NE(textures.texture(id), nullptr);
  const auto view = pluginInstance()->view(id);
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->isEventsEnabled());
  EXPECT_FALSE(view->isFocused());
  EXPECT_EQ(view->client().context().url, url);
  // Only the URL is given by this test; the position, the scale and the 640 by 480 size expected
  // below are the fixture's default arguments.
  EXPECT_EQ(view->client().context().top, 40);
  EXPECT_EQ(view->client().context().left, 20);
  EXPECT_FLOAT_EQ(view->client().deviceScaleFactor(), 2.0f);
  ASSERT_EQ(fake->browsers.size(), 1u);
  EXPECT_EQ(fake->browsers[0]->initialUrl, url);
  EXPECT_EQ(fake->browsers[0]->viewRects.front().width, 640);
  EXPECT_EQ(fake->browsers[0]->viewRects.front().height, 480);
  EXPECT_EQ(fake->browsers[0]->settings.windowlessFrameRate, 30);
}

TEST_F(BrowserPluginTest, TwoViewsGetTwoIdsAndTwoChannels) {
  const int64_t first = createView();
  const int64_t second = createView();
  EXPECT_NE(first, second);
  EXPECT_EQ(pluginInstance()->viewCount(), 2u);
  EXPECT_NE(pluginInstance()->view(first), pluginInstance()->view(second));
  EXPECT_EQ(fake->browsers.size(), 2u);
}

// A size of zero by zero is accepted, unlike a negative one, and raised to one pixel each way when
// the browser asks for its rectangle. The loop has to run first, since no browser exists to ask
// before that.
TEST_F(BrowserPluginTest, AnEmptyViewReportsOnePixelToTheKit) {
  const auto result = callPlugin("chromium_view", viewArguments("https://tutorial.example.test/", 0, 0));
  ASSERT_TRUE(result.isSuccess());
  fake->doMessageLoopWork();
  ASSERT_EQ(fake->browsers.size(), 1u);
  EXPECT_EQ(fake->browsers[0]->viewRects.front().width, 1);
  EXPECT_EQ(fake->browsers[0]->viewRects.front().height, 1);
}

// One row of the table: the otherwise valid arguments with `member` replaced by `value`. A null
// value means that the member is left out altogether.
struct BadViewCase {
  const char* name;
  const char* member;
  engine::EncodableValue value;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in a failure
// instead of the bytes of the struct.
void PrintTo(const BadViewCase& row, std::ostream* out) { *out << row.name; }

class BadViewArguments : public BrowserPluginTest, public ::testing::WithParamInterface<BadViewCase> {};

TEST_P(BadViewArguments, AreRefusedWithoutMakingAView) {
  auto arguments = viewArguments("https://tutorial.example.test/");
  // A row written with {} holds a null value, so "urlMissing" erases "url" from the map. A member
  // that is present but null can therefore not be expressed in this table.
  if (GetParam().value.isNull()) {
    arguments.erase(key(GetParam().member));
  } else {
    arguments[key(GetParam().member)] = GetParam().value;
  }
  const auto result = callPlugin("chromium_view", arguments);
  ASSERT_TRUE(result.isError());
  EXPECT_EQ(result.error.code, "bad_arguments");
  // A refusal leaves nothing behind: no view in the table and no browser asked of the kit.
  EXPECT_EQ(pluginInstance()->viewCount(), 0u);
  EXPECT_EQ(fake->creationRequests, 0);
}

// Each row breaks one rule only. 1'000'000 fits an int32 and so fails by its size, while 1 << 40
// does not fit at all; NaN compares false with everything, so a plain "dpr <= 0" test would miss
// it; the 17 hosts are acceptable one by one and fail by their number. The names become parts of
// test names, so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, BadViewArguments,
    ::testing::Values(BadViewCase{"urlMissing", "url", {}}, BadViewCase{"urlNotText", "url", int32_t{3}},
                      BadViewCase{"widthText", "width", "640"}, BadViewCase{"widthNegative", "width", int32_t{-1}},
                      BadViewCase{"widthHuge", "width", int32_t{1'000'000}},
                      BadViewCase{"heightBeyondInt32", "height", int64_t{1} << 40},
                      BadViewCase{"topMissing", "top", {}}, BadViewCase{"dprZero", "dpr", 0.0},
                      BadViewCase{"dprNotANumber", "dpr", std::numeric_limits<double>::quiet_NaN()},
                      BadViewCase{"dprText", "dpr", "2"},
                      BadViewCase{"allowedHostsNotAList", "allowed_hosts", "tutorial.example.test"},
                      BadViewCase{"allowedHostNotText", "allowed_hosts", engine::EncodableList{int32_t{1}}},
                      BadViewCase{"allowedHostEmpty", "allowed_hosts", engine::EncodableList{""}},
                      BadViewCase{"allowedHostsTooMany", "allowed_hosts",
                                  engine::EncodableList(17, engine::EncodableValue("a.test"))}),
    [](const ::testing::TestParamInfo<BadViewCase>& info) { return std::string(info.param.name); });

TEST_F(BrowserPluginTest, ArgumentsThatAreNotAMapAreRefused) {
  EXPECT_TRUE(callPlugin("chromium_view", "https://x.test/").isError());
  EXPECT_TRUE(callPlugin("view_size_changed", int32_t{1}).isError());
  // The reverse case: "destroy_view" takes the bare id, so a map that holds the id is refused.
  EXPECT_TRUE(callPlugin("destroy_view", engine::EncodableMap{{key("id"), int32_t{1}}}).isError());
}

TEST_F(BrowserPluginTest, ASizeChangeReachesTheBrowserOrWaitsForIt) {
  // Before the browser exists the size is stored and read when the kit makes the browser.
  const auto created = callPlugin("chromium_view", viewArguments("https://tutorial.example.test/"));
  // The answer to "chromium_view" is the new view's texture id, available before the browser is.
  const int64_t id = *created.value.asInt64();
  EXPECT_TRUE(
      callPlugin("view_size_changed",
                 engine::EncodableMap{{key("id"), id}, {key("width"), int32_t{300}}, {key("height"), int32_t{200}}})
          .isSuccess());
  fake->doMessageLoopWork();
  ASSERT_EQ(fake->browsers.size(), 1u);
  EXPECT_EQ(fake->browsers[0]->viewRects.back().width, 300);

  EXPECT_TRUE(
      callPlugin("view_size_changed",
                 engine::EncodableMap{{key("id"), id}, {key("width"), int32_t{800}}, {key("height"), int32_t{600}}})
          .isSuccess());
  // Two rectangles in all: the one read at creation, already 300 wide, and one for this change.
  // The size the view was created with never reached the browser.
  ASSERT_EQ(fake->browsers[0]->viewRects.size(), 2u);
  EXPECT_EQ(fake->browsers[0]->viewRects.back().width, 800);
  EXPECT_EQ(fake->browsers[0]->viewRects.back().height, 600);
}

TEST_F(BrowserPluginTest, FocusUrlAndEventFlagsReachTheView) {
  const int64_t id = createView();
  const auto view = pluginInstance()->view(id);
  EXPECT_TRUE(
      callPlugin("view_focus_changed", engine::EncodableMap{{key("id"), id}, {key("focused"), true}}).isSuccess());
  EXPECT_TRUE(view->isFocused());
  // Events start enabled, so they are switched off first; otherwise switching them on would prove
  // nothing.
  EXPECT_TRUE(callPlugin("view_set_events_enabled", engine::EncodableMap{{key("id"), id}, {key("enabled"), false}})
                  .isSuccess());
  EXPECT_FALSE(view->isEventsEnabled());
  EXPECT_TRUE(
      callPlugin("view_set_events_enabled", engine::EncodableMap{{key("id"), id}, {key("enabled"), true}}).isSuccess());
  EXPECT_TRUE(view->isEventsEnabled());
  EXPECT_TRUE(callPlugin("view_change_url",
                         engine::EncodableMap{{key("id"), id}, {key("url"), "https://docs.example.test/\xc3\xa9"}})
                  .isSuccess());
  // The URL the browser was created with is kept apart as its initial URL, so this list holds just
  // the one changed to, byte for byte.
  EXPECT_EQ(fake->browsers[0]->loadedUrls, std::vector<std::string>{"https://docs.example.test/\xc3\xa9"});
}

TEST_F(BrowserPluginTest, IdMethodsForAnUnknownViewAnswerNullAndDoNothing) {
  const int64_t id = createView();
  // Only one view exists, so this id belongs to none.
  const int64_t unknown = id + 100;
  for (const auto& [method, arguments] : std::vector<std::pair<std::string, engine::EncodableValue>>{
           {"view_focus_changed", engine::EncodableMap{{key("id"), unknown}, {key("focused"), true}}},
           {"view_set_events_enabled", engine::EncodableMap{{key("id"), unknown}, {key("enabled"), false}}},
           {"view_change_url", engine::EncodableMap{{key("id"), unknown}, {key("url"), "https://x.test/"}}},
           {"view_size_changed", engine::EncodableMap{{key("id"), unknown}, {key("width"), 5}, {key("height"), 5}}},
           {"destroy_view", engine::EncodableValue(unknown)}}) {
    const auto result = callPlugin(method, arguments);
    ASSERT_TRUE(result.isSuccess()) << method;
    EXPECT_TRUE(result.value.isNull()) << method;
  }
  // The one real view is untouched: still there, not focused and with no new URL, so no call fell
  // through to it.
  EXPECT_EQ(pluginInstance()->viewCount(), 1u);
  EXPECT_FALSE(pluginInstance()->view(id)->isFocused());
  EXPECT_TRUE(fake->browsers[0]->loadedUrls.empty());
}

TEST_F(BrowserPluginTest, AnUnknownMethodIsNotImplemented) {
  EXPECT_TRUE(callPlugin("open_devtools").isNotImplemented());
  const int64_t id = createView();
  EXPECT_TRUE(call(ChromiumView::channelName(id), "eval_js").isNotImplemented());
}

TEST_F(BrowserPluginTest, DestroyingAViewClosesItsBrowserUnregistersItsTextureAndStopsItsChannel) {
  const int64_t id = createView();
  // The spy must be connected before the call, because the texture is already unregistered when
  // the call has answered.
  QSignalSpy unregistered(&textures, &engine::TextureRegistry::textureUnregistered);
  const auto result = callPlugin("destroy_view", engine::EncodableValue(id));
  ASSERT_TRUE(result.isSuccess());
  EXPECT_TRUE(result.value.isNull());
  EXPECT_EQ(unregistered.count(), 1);
  EXPECT_EQ(textures.texture(id), nullptr);
  EXPECT_EQ(pluginInstance()->viewCount(), 0u);
  // The browser's closing is looked at only after the loop has run. The fake keeps closed browsers
  // in its list, so it can still be asked.
  fake->doMessageLoopWork();
  EXPECT_TRUE(fake->browsers[0]->closed);
  EXPECT_EQ(fake->browsers[0]->closeRequests, 1);
  // The view's channel has no handler any more.
  EXPECT_TRUE(call(ChromiumView::channelName(id), "next_call").isNotImplemented());
  // Twice: nothing more happens.
  EXPECT_TRUE(callPlugin("destroy_view", engine::EncodableValue(id)).isSuccess());
  EXPECT_EQ(unregistered.count(), 1);
}

TEST_F(BrowserPluginTest, AViewDestroyedBeforeItsBrowserExistsGetsNone) {
  // The plugin is called directly here because the fixture's createView() returns with the browser
  // already made, which is too late for this case.
  const auto created = callPlugin("chromium_view", viewArguments("https://tutorial.example.test/"));
  ASSERT_TRUE(callPlugin("destroy_view", created.value).isSuccess());
  fake->doMessageLoopWork();
  // The kit had been asked for a browser before the view went; running the loop then makes none.
  EXPECT_EQ(fake->creationRequests, 1);
  EXPECT_TRUE(fake->browsers.empty());
}

TEST_F(BrowserPluginTest, DisposeClosesEveryViewAndEmptiesTheTable) {
  const int64_t first = createView();
  const int64_t second = createView();
  pluginInstance()->dispose();
  fake->doMessageLoopWork();
  EXPECT_EQ(pluginInstance()->viewCount(), 0u);
  EXPECT_EQ(textures.texture(first), nullptr);
  EXPECT_EQ(textures.texture(second), nullptr);
  for (const auto& browser : fake->browsers) EXPECT_TRUE(browser->closed);
}

TEST_F(BrowserPluginTest, APaintedFrameReachesTheTextureAndTheEngineIsTold) {
  const int64_t id = createView();
  QSignalSpy available(&textures, &engine::TextureRegistry::frameAvailable);
  fake->paint(*fake->browsers[0], 0xff336699, 64, 48, {{0, 0, 64, 48}});
  ASSERT_EQ(available.count(), 1);
  // The signal's first argument is the texture id, which is also the view's id.
  EXPECT_EQ(available.front().front().toLongLong(), id);
  const QImage frame = textures.texture(id)->copyPixelBuffer();
  // The frame takes the size of the paint, 64 by 48, not the size of the view.
  EXPECT_EQ(frame.size(), QSize(64, 48));
  EXPECT_EQ(frame.pixel(10, 10), 0xff336699u);

  // Nothing dirty: nothing changes and nobody is told.
  fake->paint(*fake->browsers[0], 0xffffffff, 64, 48, {});
  EXPECT_EQ(available.count(), 1);
  EXPECT_EQ(textures.texture(id)->copyPixelBuffer().pixel(10, 10), 0xff336699u);
}

TEST_F(BrowserPluginTest, APaintAfterDisposeIsDropped) {
  const int64_t id = createView();
  const auto view = pluginInstance()->view(id);
  QSignalSpy available(&textures, &engine::TextureRegistry::frameAvailable);
  // Only the client is disposed of; the view stays in the table and its texture stays registered,
  // so the texture can still be read below.
  view->client().onDispose();
  fake->paint(*fake->browsers[0], 0xff336699, 8, 8, {{0, 0, 8, 8}});
  EXPECT_EQ(available.count(), 0);
  // Still the one-pixel image from before any paint, not the 8 by 8 one.
  EXPECT_EQ(textures.texture(id)->copyPixelBuffer().size(), QSize(1, 1));
}

// The application's side of the page-request loop: one outstanding "next_call" at a time.
class PageRequestLoop : public BrowserPluginTest {
 protected:
  void SetUp() override {
    // The base goes first: it readies the fake and the plugin that createView() needs.
    BrowserPluginTest::SetUp();
    id = createView();
    browser = fake->browsers.at(0);
  }

  // Sends a "next_call" and keeps its answer when it comes.
  std::shared_ptr<std::optional<engine::MethodResult>> poll(engine::EncodableValue arguments = {}) {
    // Empty until the answer comes. The callback shares ownership, so an answer that arrives after
    // the test has let go of its pointer still has somewhere to be written.
    auto answer = std::make_shared<std::optional<engine::MethodResult>>();
    engine::MethodChannel(ChromiumView::channelName(id), link.application())
        .invokeMethod("next_call", arguments, [answer](engine::MethodResult result) { *answer = std::move(result); });
    return answer;
  }

  // Sends a request as the page would; whatever the application replies is collected in
  // `pageReplies` with its id. The callback holds `this`, so it must not run after the fixture is
  // gone.
  void pageRequest(int32_t requestId, const std::string& method, engine::EncodableMap arguments = {}) {
    fake->sendPageRequest(
        *browser, requestId, method, arguments,
        [this](int32_t replyId, const engine::EncodableMap& reply) { pageReplies.emplace_back(replyId, reply); });
  }

  // The value a poll is expected to carry for a page request. Without arguments it holds an empty
  // map, not null.
  static engine::EncodableMap request(int32_t requestId, const std::string& method, engine::EncodableMap arguments) {
    return {{key("id"), requestId}, {key("method"), method}, {key("arguments"), std::move(arguments)}};
  }

  static bool answered(const std::shared_ptr<std::optional<engine::MethodResult>>& answer) {
    return vellix::test::waitUntil([&] { return answer->has_value(); }, std::chrono::seconds(5));
  }

  // No answer has come after the loop ran everything queued.
  static bool unanswered(const std::shared_ptr<std::optional<engine::MethodResult>>& answer) {
    vellix::test::pumpFor(std::chrono::milliseconds(20));
    return !answer->has_value();
  }

  int64_t id = 0;
  // Shared with the fake, so a test can still send from the browser after its view is destroyed.
  std::shared_ptr<kit::FakeBrowser> browser;
  std::vector<std::pair<int32_t, engine::EncodableMap>> pageReplies;
};

TEST_F(PageRequestLoop, TheFirstPollParksUntilThePageAsks) {
  const auto first = poll();
  EXPECT_TRUE(unanswered(first));
  const engine::EncodableMap arguments{{key("space"), "tutorial"}, {key("step"), int32_t{3}}, {key("done"), false}};
  pageRequest(5, "document_ready", arguments);
  ASSERT_TRUE(answered(first));
  ASSERT_TRUE((*first)->isSuccess());
  EXPECT_EQ((*first)->value, engine::EncodableValue(request(5, "document_ready", arguments)));
  // Handing the request to the application is not a reply; the page hears nothing until a later
  // poll brings one.
  EXPECT_TRUE(pageReplies.empty());
}

TEST_F(PageRequestLoop, TheReplyComesBackOnTheNextPollOnceUnderTheApplicationsId) {
  const auto first = poll();
  pageRequest(5, "get_user");
  ASSERT_TRUE(answered(first));
  const engine::EncodableMap reply{{key("name"), "ada"}, {key("age"), int32_t{36}}};
  // The page asked under 5 but the reply is given under 7, to show which of the two ids travels
  // back.
  const auto second = poll(engine::EncodableMap{{key("id"), int32_t{7}}, {key("reply"), reply}});
  ASSERT_TRUE(vellix::test::waitUntil([&] { return !browser->pageMessages.empty(); }, std::chrono::seconds(5)));
  ASSERT_EQ(browser->pageMessages.size(), 1u);
  EXPECT_EQ(browser->pageMessages[0].first, "vimu-response");
  // The application's id comes first, then one entry per member with its name, type and value. The
  // entries are in key order, so "age" precedes "name" although the reply was written the other
  // way round.
  EXPECT_EQ(browser->pageMessages[0].second,
            R"([7,{"name":"age","type":"int","value":36},{"name":"name","type":"string","value":"ada"}])");
  // The reply callback is used once: another reply has nowhere to go.
  EXPECT_TRUE(unanswered(second));
  pageRequest(6, "ping");
  ASSERT_TRUE(answered(second));
  EXPECT_EQ((*second)->value, engine::EncodableValue(request(6, "ping", {})));
}

TEST_F(PageRequestLoop, RequestsWithNoParkedPollWaitInOrder) {
  pageRequest(1, "first");
  pageRequest(2, "second");
  const auto a = poll();
  ASSERT_TRUE(answered(a));
  EXPECT_EQ((*a)->value, engine::EncodableValue(request(1, "first", {})));
  // One poll does two jobs: it delivers the reply to request 1 and collects request 2, which was
  // already waiting.
  const auto b = poll(engine::EncodableMap{{key("id"), int32_t{1}}, {key("reply"), engine::EncodableMap{}}});
  ASSERT_TRUE(answered(b));
  EXPECT_EQ((*b)->value, engine::EncodableValue(request(2, "second", {})));
  ASSERT_EQ(pageReplies.size(), 1u);
  EXPECT_EQ(pageReplies[0].first, 1);
  // Nothing is queued any more, so this poll parks, yet the reply it brought is delivered while
  // the loop is pumped, which makes two replies.
  EXPECT_TRUE(unanswered(poll(engine::EncodableMap{{key("id"), int32_t{2}}, {key("reply"), engine::EncodableMap{}}})));
  EXPECT_EQ(pageReplies.size(), 2u);
}

TEST_F(PageRequestLoop, ASecondPollReplacesTheFirstWhichNeverCarriesARequest) {
  const auto first = poll();
  const auto second = poll();
  // The second poll alone settles the first, before any page request exists.
  ASSERT_TRUE(vellix::test::waitUntil([&] { return first->has_value(); }, std::chrono::seconds(5)));
  // The engine answers a given-up call "not implemented"; it never carries a request.
  EXPECT_TRUE((*first)->isNotImplemented());
  pageRequest(9, "open_link");
  ASSERT_TRUE(answered(second));
  EXPECT_EQ((*second)->value, engine::EncodableValue(request(9, "open_link", {})));
}

TEST_F(PageRequestLoop, AReplyThatIsNotWellFormedReachesNoPage) {
  const auto first = poll();
  pageRequest(3, "get_user");
  ASSERT_TRUE(answered(first));
  // Request 3 is open and waiting, so only the shape is wrong: an id that is text, a reply that is
  // not a map, and an argument that is a list.
  for (const auto& malformed :
       {engine::EncodableValue(engine::EncodableMap{{key("id"), "3"}, {key("reply"), engine::EncodableMap{}}}),
        engine::EncodableValue(engine::EncodableMap{{key("id"), int32_t{3}}, {key("reply"), "yes"}}),
        engine::EncodableValue(engine::EncodableList{int32_t{3}})}) {
    // The bad reply is dropped but the poll itself still parks, with no error answered, so the
    // loop can go on.
    EXPECT_TRUE(unanswered(poll(malformed)));
  }
  EXPECT_TRUE(pageReplies.empty());
}

TEST_F(PageRequestLoop, DestroyingTheViewLeavesItsPollUnansweredByAnyRequest) {
  const auto parked = poll();
  EXPECT_TRUE(unanswered(parked));
  ASSERT_TRUE(callPlugin("destroy_view", engine::EncodableValue(id)).isSuccess());
  // Sent from the browser the fixture still holds, after its view is gone. The parked poll does
  // get an answer, but not a successful one, so the request is not in it.
  pageRequest(4, "late");
  ASSERT_TRUE(vellix::test::waitUntil([&] { return parked->has_value(); }, std::chrono::seconds(5)));
  EXPECT_FALSE((*parked)->isSuccess());
}

}  // namespace
}  // namespace chromium
