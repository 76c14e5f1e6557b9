// The spaces flow of My Spaces against the development backend's own state, nothing scripted: what
// one action changes, the next one reads.
#include "dorvel/view/main_view/mobx/main_page_store.h"
#include "korvan/src/backend_client.h"
#include "korvan/src/gateway.pb.h"
#include "tests/view/main_view/mobx/store_backend.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using dorvel::main_view::MainPageStore;
using vellix::test::await;

class StatefulFlowTest : public vellix::test::StoreBackendTest {
 protected:
  // The base starts the backend and a client without a token, which the sign-in needs. The client
  // is then set up again with the access token received, so that the later calls carry it.
  void SetUp() override {
    StoreBackendTest::SetUp();
    SignInArgs credentials;
    credentials.set_email("ann@example.test");
    credentials.set_password("vellix-dev-ann");
    const auto signedIn = await(korvan::ProcessGateway().signIn(credentials));
    ASSERT_FALSE(signedIn.error) << *signedIn.error;
    ASSERT_TRUE(korvan::initializeBackendClient(signedIn.value->accesstoken()));
  }

  std::vector<Game> annsSpaces() {
    const auto games = await(store_.loadAllGames("u-ann", "USER"));
    // GoogleTest's ASSERT macros return without a value and cannot be used in a function that
    // returns one. The check is therefore an EXPECT, and a failed query goes on as an empty list.
    EXPECT_TRUE(games);
    return games.value_or(std::vector<Game>{});
  }

  // Points into `games`.
  static const Game* withId(const std::vector<Game>& games, const std::string& id) {
    const auto found = std::find_if(games.begin(), games.end(), [&](const Game& game) { return game.id() == id; });
    return found == games.end() ? nullptr : &*found;
  }

  MainPageStore store_{app().globalStore(), app().userSession().scope()};
};

TEST_F(StatefulFlowTest, ASpaceMadeFromATemplateIsListedUntilItIsDeleted) {
  const auto templates = await(store_.getTemplates(0, 39));
  ASSERT_TRUE(templates);
  ASSERT_FALSE(templates->values.empty());
  const Template& chosen = templates->values.front();

  const auto created = await(store_.createDraftGames(chosen));
  ASSERT_TRUE(created);
  // Kept in a variable because the pointer found next points into it. The later check on a
  // temporary list only compares the pointer with null, within the same expression.
  const std::vector<Game> spaces = annsSpaces();
  const Game* listed = withId(spaces, *created);
  ASSERT_NE(listed, nullptr);
  EXPECT_EQ(listed->name(), "Ann's " + chosen.name());

  EXPECT_TRUE(await(store_.deleteGame(*created)));
  EXPECT_EQ(withId(annsSpaces(), *created), nullptr);
  // The space is gone by now, so deleting it again must be refused.
  EXPECT_FALSE(await(store_.deleteGame(*created)));
}

TEST_F(StatefulFlowTest, FeedbackIsRecordedWithoutEmptyScreenshotAddresses) {
  EXPECT_TRUE(await(store_.feedback("BUG", "The lantern flickers.", {"", "https://media.example/shot.png"})));
  // Reads what the backend stored, not the request that was sent.
  const auto recorded = gateway_->feedback();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].message(), "The lantern flickers.");
  ASSERT_EQ(recorded[0].screenshots_size(), 1);
  EXPECT_EQ(recorded[0].screenshots(0), "https://media.example/shot.png");
}

}  // namespace
