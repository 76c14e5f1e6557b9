#include "dorvel/app/deep_link.h"

#include "dorvel/global/store/global_store.h"
#include "dorvel/utils/paths.h"
#include "dorvel/view/main_view/mobx/main_page_store.h"
#include "engine/channels/method_channel.h"
#include "engine/textures/texture_registry.h"
#include "host/concomitance_plugin.h"
#include "tests/support/app_test.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using dorvel::main_view::PageData;
using dorvel::main_view::PageEnum;

class DeepLinkTest : public vellix::test::AppTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dorvel::paths::initialize());
    app().mainPageStore().switchTo(PageEnum::play);
  }
  vellix::test::TempHome home_;
};

struct LinkCase {
  std::string name;
  std::string url;
  bool opens;
  std::string gameId;
  std::string status;
  // When set, the form in which the "received" log line shows the link.
  std::string logged = {};
};
void PrintTo(const LinkCase& each, std::ostream* out) { *out << each.name; }

class DeepLinkParseTest : public DeepLinkTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(DeepLinkParseTest, OpensTheShareLandingPageOnlyForAPlainId) {
  app().globalStore().setAccessToken("token");
  dorvel::deeplink::parseUrl(app().globalStore(), app().mainPageStore(), GetParam().url);
  if (!GetParam().logged.empty()) {
    EXPECT_NE(vellix::test::readFile(dorvel::paths::applicationSupportDirectory() / "log.txt")
                  .find("Deep link received: " + GetParam().logged + "\n"),
              std::string::npos);
  }
  if (!GetParam().opens) {
    EXPECT_EQ(app().mainPageStore().page(), PageEnum::play);
    EXPECT_TRUE(app().mainPageStore().pageStack().isEmpty());
    return;
  }
  EXPECT_EQ(app().mainPageStore().pageData(),
            (PageData{PageEnum::shareGame, Murmel::UserStateTypeOnline, GetParam().gameId, GetParam().status, User{}}));
  // Back returns to the page shown before the link.
  app().mainPageStore().back();
  EXPECT_EQ(app().mainPageStore().page(), PageEnum::play);
}

INSTANTIATE_TEST_SUITE_P(
    Links, DeepLinkParseTest,
    testing::Values(LinkCase{"Game", "vellix://dorvel/game/abc", true, "abc", "PUBLISHED"},
                    LinkCase{"Draft", "vellix://dorvel/draft/abc", true, "abc", "DRAFT"},
                    LinkCase{"DraftUuid", "vellix://dorvel/draft/6f1c-44aa_9", true, "6f1c-44aa_9", "DRAFT"},
                    LinkCase{"EmptyId", "vellix://dorvel/game/", false, "", ""},
                    LinkCase{"OtherPath", "vellix://dorvel/", false, "", ""},
                    LinkCase{"OtherScheme", "https://dorvel/game/abc", false, "", ""},
                    LinkCase{"IdWithSlash", "vellix://dorvel/game/a/b", false, "", ""},
                    LinkCase{"IdWithQuery", "vellix://dorvel/game/a?b=c", false, "", ""},
                    LinkCase{"IdWithPercent", "vellix://dorvel/game/a%2Fb", false, "", ""},
                    LinkCase{"IdWithDots", "vellix://dorvel/game/..", false, "", ""},
                    LinkCase{"IdWithNewline", "vellix://dorvel/game/a\nb", false, "", ""},
                    LinkCase{"IdWithNul", std::string("vellix://dorvel/game/a\0b", 24), false, "", ""},
                    LinkCase{"LongestId", "vellix://dorvel/game/" + std::string(128, 'i'), true, std::string(128, 'i'),
                             "PUBLISHED"},
                    LinkCase{"IdTooLong", "vellix://dorvel/game/" + std::string(129, 'i'), false, "", ""},
                    LinkCase{"IdWithEncodedDots", "vellix://dorvel/game/%2e%2e", false, "", ""},
                    LinkCase{"IdWithFragment", "vellix://dorvel/game/a#b", false, "", ""},
                    LinkCase{"IdWithTrailingSlash", "vellix://dorvel/game/abc/", false, "", ""},
                    LinkCase{"IdNotUtf8", "vellix://dorvel/game/a\xff\xfe", false, "", ""},
                    LinkCase{"IdWithSpace", "vellix://dorvel/game/a b", false, "", ""},
                    LinkCase{"ExtraSegmentBeforeGame", "vellix://dorvel/x/game/abc", false, "", ""},
                    LinkCase{"UppercaseScheme", "VELLIX://dorvel/game/abc", false, "", ""},
                    LinkCase{"UppercaseHost", "vellix://DORVEL/game/abc", false, "", ""},
                    LinkCase{"PrefixOnlyInQuery", "vellix://other/?vellix://dorvel/game/abc", false, "", ""},
                    // The log shows the link as it came (scheme and host in lower case), without its
                    // query, fragment or user part.
                    LinkCase{"LoggedWithoutSlashesAsItCame", "vellix:dorvel/game/no-slashes", false, "", "",
                             "vellix:dorvel/game/no-slashes"},
                    LinkCase{"LoggedWithoutQueryOrUser", "vellix://someone:secret@dorvel/game/q-1?token=secret#f",
                             false, "", "", "vellix://dorvel/game/q-1"},
                    LinkCase{"LoggedPlain", "vellix://dorvel/draft/logged-1", true, "logged-1", "DRAFT",
                             "vellix://dorvel/draft/logged-1"}),
    [](const testing::TestParamInfo<LinkCase>& info) { return info.param.name; });

TEST_F(DeepLinkTest, ALinkWhileSignedOutIsDroppedAlsoAfterALaterSignIn) {
  dorvel::deeplink::parseUrl(app().globalStore(), app().mainPageStore(), "vellix://dorvel/game/abc");
  EXPECT_EQ(app().mainPageStore().page(), PageEnum::play);
  app().globalStore().setAccessToken("token");
  vellix::test::pumpFor(std::chrono::milliseconds(20));
  EXPECT_EQ(app().mainPageStore().page(), PageEnum::play);
  EXPECT_TRUE(app().mainPageStore().pageStack().isEmpty());
}

TEST_F(DeepLinkTest, TheLoopHandsEachLinkFromTheHostToTheHandlers) {
  // The loop runs for the rest of the process, so what it talks through is never freed.
  auto& link = *new engine::MessengerLink;
  auto& textures = *new engine::TextureRegistry;
  auto& registry = *new engine::PluginRegistry(link.plugins(), textures, nullptr);
  registry.registerPlugin<host::ConcomitancePlugin>(host::ConcomitancePlugin::kRegistrarKey);
  host::ConcomitancePlugin* plugin = host::ConcomitancePlugin::registered();
  plugin->receiveLink("vellix://dorvel/game/early");

  std::vector<std::string> seen;
  auto unsubscribe =
      dorvel::deeplink::listenDeeplink(link.application(), [&](const std::string& url) { seen.push_back(url); });
  ASSERT_TRUE(vellix::test::waitUntil([&] { return seen.size() == 1; }));
  plugin->receiveLink("vellix://dorvel/draft/later");
  ASSERT_TRUE(vellix::test::waitUntil([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"vellix://dorvel/game/early", "vellix://dorvel/draft/later"}));

  unsubscribe();
  plugin->receiveLink("vellix://dorvel/game/after");
  vellix::test::pumpFor(std::chrono::milliseconds(50));
  EXPECT_EQ(seen.size(), 2u);
}

}  // namespace
