/*
 * Tests the bridge that lets a web page call the application, in two layers. The first tests feed
 * URLs straight to the origin rules. The HostilePage tests go end to end: they create a view, send
 * messages as its fake browser's page, and poll the view's channel as the application would with
 * next_call, which hands out a request and later carries the reply back under the same id. A
 * message is expected to arrive only when its name, frame, page origin and form are all in order,
 * and a refused one must not block the next.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "chromium/kit/page_messages.h"
#include "chromium/plugin/page_origin.h"
#include "tests/chromium/plugin_fixture.h"
#include "tests/support/test_support.h"

namespace chromium {
namespace {

using namespace std::chrono_literals;
using test::key;

struct OriginCase {
  const char* name;
  const char* url;
  bool allowed;
};

void PrintTo(const OriginCase& row, std::ostream* out) { *out << row.name; }

class PageOrigin : public ::testing::TestWithParam<OriginCase> {};

TEST_P(PageOrigin, OnlyAllowedHostsOverHttpsMayCall) {
  // One entry is in mixed case and its URL in another, so both sides of the comparison have to
  // ignore case. The loopback address is listed because it is the host that the table accepts over
  // plain HTTP.
  const std::vector<std::string> allowed{"tutorial.example.test", "Docs.Example.Test", "127.0.0.1"};
  EXPECT_EQ(isAllowedPageOrigin(GetParam().url, allowed), GetParam().allowed);
}

// Several refused rows test where the host name begins and ends. In AllowedHostAsPrefix the real
// host goes on with .evil.test, and in AllowedHostAsUserName the text before the @ is user
// information and the host is evil.test. A port does not count, as the row with 8443 shows, while
// a subdomain is a different host.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageOrigin,
    ::testing::Values(OriginCase{"AllowedHost", "https://tutorial.example.test/desktop/tutorial", true},
                      OriginCase{"SecondAllowedHostAnyCase", "https://DOCS.example.test/?from=desktop", true},
                      OriginCase{"AllowedHostOtherPort", "https://tutorial.example.test:8443/", true},
                      OriginCase{"LoopbackOverHttp", "http://127.0.0.1:47014/tutorial", true},
                      OriginCase{"AllowedHostOverHttp", "http://tutorial.example.test/", false},
                      OriginCase{"OtherHost", "https://evil.example.test/", false},
                      OriginCase{"AllowedHostAsPrefix", "https://tutorial.example.test.evil.test/", false},
                      OriginCase{"AllowedHostAsUserName", "https://tutorial.example.test@evil.test/", false},
                      OriginCase{"SubdomainOfAllowedHost", "https://a.tutorial.example.test/", false},
                      OriginCase{"LocalFile", "file:///etc/passwd", false},
                      OriginCase{"LocalFileNamedLikeTheHost", "file://tutorial.example.test/etc/passwd", false},
                      OriginCase{"DataDocument", "data:text/html,<script>1</script>", false},
                      OriginCase{"BlobOfAllowedHost", "blob:https://tutorial.example.test/0b2c", false},
                      OriginCase{"AboutBlank", "about:blank", false},
                      OriginCase{"Script", "javascript:alert(1)", false}, OriginCase{"Empty", "", false},
                      OriginCase{"NotAUrl", "https://exa mple.test/", false}),
    vellix::test::CaseName());

TEST(PageOriginDefaults, AViewWithoutAllowedHostsTrustsItsFirstPagesHostOnly) {
  // The host comes back in lower case and without its path; a first page from a file or over plain
  // HTTP gives an empty list.
  EXPECT_EQ(defaultAllowedHosts("https://Tutorial.Example.test/start"),
            std::vector<std::string>{"tutorial.example.test"});
  EXPECT_TRUE(defaultAllowedHosts("file:///home/user/page.html").empty());
  EXPECT_TRUE(defaultAllowedHosts("http://tutorial.example.test/").empty());
}

// The bridge attacked from the page side: every message a hostile or careless page could send
// reaches the application only when it is a well-formed request of the main frame of an allowed
// page.
class HostilePage : public test::BrowserPluginTest {
 protected:
  void SetUp() override {
    BrowserPluginTest::SetUp();
    const auto created = callPlugin("chromium_view", withAllowedHosts(viewArguments("https://tutorial.example.test/")));
    ASSERT_TRUE(created.isSuccess());
    id = *created.value.asInt64();
    fake->doMessageLoopWork();
    ASSERT_EQ(fake->browsers.size(), 1u);
    browser = fake->browsers[0];
  }

  static engine::EncodableMap withAllowedHosts(engine::EncodableMap arguments) {
    arguments[key("allowed_hosts")] = engine::EncodableList{"tutorial.example.test", "docs.example.test"};
    return arguments;
  }

  // The request the application's poll gets, or none. A poll nothing answered stays parked for
  // the next request, as the application's own loop keeps it.
  std::optional<engine::EncodableValue> requestReachingTheApplication() {
    // At most one poll is outstanding. A call that gets no answer leaves it parked, and the next
    // call waits on that same poll instead of sending another.
    if (!parked) {
      parked = std::make_shared<std::optional<engine::MethodResult>>();
      // The callback owns a share of the answer slot, so an answer that comes after this function
      // has returned still has a place to land.
      engine::MethodChannel(ChromiumView::channelName(id), link.application())
          .invokeMethod("next_call", {},
                        [answer = parked](engine::MethodResult result) { *answer = std::move(result); });
    }
    // The absence of a request cannot be awaited, so each call pumps for a fixed time and then
    // looks.
    vellix::test::pumpFor(20ms);
    if (!parked->has_value()) return std::nullopt;
    // The result lives inside the slot, so it is moved out before the slot is released. Releasing
    // it makes the next call send a new poll.
    const engine::MethodResult result = std::move(**parked);
    parked.reset();
    if (!result.isSuccess()) return std::nullopt;
    return result.value;
  }

  std::shared_ptr<std::optional<engine::MethodResult>> parked;
  int64_t id = 0;
  std::shared_ptr<kit::FakeBrowser> browser;
};

struct MessageCase {
  const char* name;
  const char* frameUrl;
  bool mainFrame;
  const char* messageName;
  std::string argumentList;
  bool reaches;
};

void PrintTo(const MessageCase& row, std::ostream* out) { *out << row.name; }

// HostilePage already brings the GoogleTest base class, so the parameter comes through
// WithParamInterface; TestWithParam would add that base a second time.
class HostileMessage : public HostilePage, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(HostileMessage, ReachesTheApplicationOnlyWhenSound) {
  const auto& row = GetParam();
  fake->sendPageMessage(*browser, row.frameUrl, row.mainFrame, row.messageName, row.argumentList);
  const auto request = requestReachingTheApplication();
  ASSERT_EQ(request.has_value(), row.reaches);
  if (request) {
    // The request carries an empty argument map even though the message listed no arguments.
    EXPECT_EQ(*request, engine::EncodableValue(
                            engine::EncodableMap{{key("id"), engine::EncodableValue(int32_t{3})},
                                                 {key("method"), engine::EncodableValue("document_ready")},
                                                 {key("arguments"), engine::EncodableValue(engine::EncodableMap{})}}));
  }
  // Whatever came before, the bridge still serves the next sound request.
  fake->sendPageMessage(*browser, "https://tutorial.example.test/", true, "vimu-request", R"([4,"ping"])");
  // After a refused row this request answers the poll still parked from above; after an accepted
  // one a new poll is sent.
  EXPECT_TRUE(requestReachingTheApplication().has_value());
}

const std::string kReady = R"([3,"document_ready"])";

// Message names are compared exactly, so a trailing space or another case is enough for refusal.
// BadJson lacks its closing bracket. DeepNesting opens 50,000 lists and closes them all, so it is
// well-formed JSON that has to be dropped for its nesting, and without exhausting the stack.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileMessage,
    ::testing::Values(
        MessageCase{"SoundRequest", "https://tutorial.example.test/desktop/tutorial", true, "vimu-request", kReady,
                    true},
        MessageCase{"SecondAllowedHost", "https://docs.example.test/?from=desktop", true, "vimu-request", kReady, true},
        MessageCase{"FromAFrameInsideThePage", "https://tutorial.example.test/ad", false, "vimu-request", kReady,
                    false},
        MessageCase{"FromAHostOutsideTheList", "https://evil.example.test/", true, "vimu-request", kReady, false},
        MessageCase{"FromALocalFile", "file:///tmp/page.html", true, "vimu-request", kReady, false},
        MessageCase{"FromPlainHttp", "http://tutorial.example.test/", true, "vimu-request", kReady, false},
        MessageCase{"OtherMessageName", "https://tutorial.example.test/", true, "vimu-request ", kReady, false},
        MessageCase{"MessageNameInOtherCase", "https://tutorial.example.test/", true, "VIMU-REQUEST", kReady, false},
        MessageCase{"BadJson", "https://tutorial.example.test/", true, "vimu-request", R"([3,"document_ready")", false},
        MessageCase{"DeepNesting", "https://tutorial.example.test/", true, "vimu-request",
                    "[3,\"document_ready\"," + std::string(50000, '[') + std::string(50000, ']') + "]", false},
        MessageCase{"IdNotANumber", "https://tutorial.example.test/", true, "vimu-request", R"(["3","document_ready"])",
                    false}),
    vellix::test::CaseName());

TEST_F(HostilePage, APageTheViewWasLedToCannotCall) {
  // The allowed page links to another site; once there, its requests go nowhere.
  browser->loadUrl("https://evil.example.test/");
  fake->sendPageRequest(*browser, 1, "launch_url_external", {{key("url"), engine::EncodableValue("file:///etc")}}, {});
  EXPECT_FALSE(requestReachingTheApplication().has_value());
  // The refusal is not lasting: back on a listed host the next request is served, and it answers
  // the poll that the dropped one left parked.
  browser->loadUrl("https://docs.example.test/");
  fake->sendPageRequest(*browser, 2, "document_ready", {}, {});
  EXPECT_TRUE(requestReachingTheApplication().has_value());
}

TEST_F(HostilePage, TheReplyGoesToThePageAsTypedEntries) {
  std::vector<engine::EncodableMap> replies;
  fake->sendPageRequest(*browser, 11, "get_user", {},
                        [&](int32_t, const engine::EncodableMap& reply) { replies.push_back(reply); });
  ASSERT_TRUE(requestReachingTheApplication().has_value());
  // The reply travels as the arguments of another next_call, and its id of 11 ties it to the
  // page's request. The value 1 shifted by 40 is 1,099,511,627,776, too large for 32 bits, so the
  // page gets its name with a null value.
  engine::MethodChannel(ChromiumView::channelName(id), link.application())
      .invokeMethod("next_call",
                    engine::EncodableMap{
                        {key("id"), engine::EncodableValue(int32_t{11})},
                        {key("reply"), engine::EncodableMap{{key("name"), engine::EncodableValue("ann")},
                                                            {key("big"), engine::EncodableValue(int64_t{1} << 40)}}}},
                    {});
  ASSERT_TRUE(vellix::test::waitUntil([&] { return !replies.empty(); }, 5s));
  EXPECT_EQ(replies[0], (engine::EncodableMap{{key("big"), engine::EncodableValue()},
                                              {key("name"), engine::EncodableValue("ann")}}));
}

TEST_F(HostilePage, AReplyAfterTheBrowserClosedGoesNowhere) {
  fake->sendPageRequest(*browser, 12, "get_user", {}, {});
  ASSERT_TRUE(requestReachingTheApplication().has_value());
  // Id 12 has already been handed to the application, so the browser closes with a reply
  // outstanding. The slice after onDispose lets the close finish, which is confirmed before the
  // late reply is sent.
  pluginInstance()->view(id)->client().onDispose();
  fake->doMessageLoopWork();
  ASSERT_TRUE(browser->closed);
  engine::MethodChannel(ChromiumView::channelName(id), link.application())
      .invokeMethod("next_call",
                    engine::EncodableMap{{key("id"), engine::EncodableValue(int32_t{12})},
                                         {key("reply"), engine::EncodableMap{}}},
                    {});
  vellix::test::pumpFor(20ms);
  EXPECT_TRUE(browser->pageMessages.empty());
}

}  // namespace
}  // namespace chromium
