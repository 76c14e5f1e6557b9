// The publish flow after the info save, one row per branch, against the backend with scripted
// answers: the gateway calls, the dialogs on the way, the toast and `publishing` at the end, also
// when a dialog of the flow goes away unanswered.
#include <gtest/gtest.h>

#include <algorithm>

#include "dorvel/view/main_view/mobx/main_page_store.h"
#include "dorvel/view/main_view/space_view/space_info_view.h"
#include "dorvel/view/main_view/space_view/space_state_card.h"
#include "engine/async/uncaught_error.h"
#include "tests/view/main_view/space_view/space_fixture.h"

namespace {

using namespace dorvel::main_view;
using namespace vellix::test;
using vellix::devbackend::Script;

// One answer the test gives on the way: `dialog` is the name the open dialog is looked up by,
// `button` the control pressed in it. A case lists its steps in the order the flow asks.
struct Step {
  std::string dialog;
  QString button;
};

// One row of the table. `steps` and `calls` are both in order, and `calls` is the whole expected
// list, so a further gateway call fails the row as much as a lacking one. An empty `toast` means
// that none may be showing at the end; `refreshed` says whether the flow's callback runs, which
// then has to be exactly once.
struct FlowCase {
  const char* name;
  bool featured;
  std::optional<Script> draftAnswer;  // none: the draft is mobile ready
  std::optional<Script> itemsAnswer;  // none: no items
  bool mainIsPublished;
  std::vector<Step> steps;
  std::vector<std::string> calls;
  QString toast;
  bool refreshed;
};

// A `GetGameById` answer with a single DRAFT version. With `mobileReady` false the flow stops at
// the mobile warning; with true it goes on to fetch the items.
std::string draftReply(bool mobileReady) {
  Game draft = version("DRAFT");
  draft.set_mobileready(mobileReady);
  return versionsReply({draft});
}

// Each item costs 1.5, so any count above zero leaves something to pay: `itemsReply(2)` gives
// item-0 and item-1 and leads to the checkout, `itemsReply(0)` is a successful answer with nothing
// to pay.
std::string itemsReply(int count) {
  GetGameItemsReply reply;
  reply.set_success(true);
  for (int i = 0; i < count; ++i) {
    GameAssetItem* item = reply.add_items();
    item->set_id("item-" + std::to_string(i));
    item->set_price(1.5);
  }
  return reply.SerializeAsString();
}

// Sets `ended` once the whole flow has returned. `publishing` alone can't tell this, as it is also
// false before the flow has set it. `ended` is a plain pointer, so the flag has to outlive the
// coroutine.
QCoro::Task<> publishThenMark(PublishFlow flow, bool* ended) {
  co_await continuePublish(std::move(flow));
  *ended = true;
}

class PublishFlowTest : public SpaceScreenTest, public ::testing::WithParamInterface<FlowCase> {};

// Runs one row: scripts the backend, starts the flow, answers its dialogs in turn and then
// compares calls, toast and refresh count with the row.
TEST_P(PublishFlowTest, BranchEndsWithPublishingFalse) {
  const FlowCase& c = GetParam();
  // All four methods get an answer in every row, also those the row doesn't expect to be called. A
  // call made in error then succeeds and shows up in the comparison of `calls`.
  gateway().script("GetGameById", c.draftAnswer.value_or(answer(draftReply(true))));
  gateway().script("GetGameItems", c.itemsAnswer.value_or(answer(itemsReply(0))));
  gateway().script("PublishDraftGame", answer(accepting<PublishDraftGameReply>()));
  gateway().script("GrantGameAssets", answer(accepting<GrantGameAssetsReply>()));
  auto record = std::make_shared<Game>(version("DRAFT"));
  // Without this screenshot the flow ends at `unablePublishAlert` before its first gateway call.
  if (c.featured) record->add_featured()->set_url("https://files.example/d.png");
  int refreshed = 0;
  // The gateway may already hold calls from the fixture's set-up; `methodsSince(before)` leaves
  // them out.
  const std::size_t before = gateway().calls().size();
  bool ended = false;
  // The flow is started without being awaited, because it waits for dialogs that the loop below
  // has to answer. It keeps references to `refreshed` and `ended`, so the test must not leave this
  // scope normally before the flow is over.
  engine::async::fireAndForget(publishThenMark(
      PublishFlow{app().pageStores(), window(), record, c.mainIsPublished, [&] { ++refreshed; }}, &ended));
  for (const Step& step : c.steps) {
    SCOPED_TRACE(step.dialog);
    ASSERT_TRUE(waitUntil([&] { return dialog(QString::fromStdString(step.dialog)) != nullptr; }));
    // The step's dialog must be the only one open, so the dialog of the step before has to be gone
    // by now.
    EXPECT_EQ(dialogs(), std::vector<std::string>{step.dialog});
    ASSERT_TRUE(press(QString::fromStdString(step.dialog), step.button));
  }
  ASSERT_TRUE(waitUntil([&] { return ended && !app().mainPageStore().publishing() && dialogs().empty(); }));
  // Compares with `>=` so that a surplus call doesn't make the wait time out. The pause after it
  // gives a late, unexpected call time to arrive before the exact comparison.
  ASSERT_TRUE(waitUntil([&] { return methodsSince(before).size() >= c.calls.size(); }));
  pumpFor(std::chrono::milliseconds(30));
  EXPECT_EQ(methodsSince(before), c.calls);
  EXPECT_EQ(toastText(), c.toast);
  EXPECT_EQ(refreshed, c.refreshed ? 1 : 0);
  EXPECT_FALSE(app().mainPageStore().publishing());
}

// `{}` in the two answer fields picks the defaults, a mobile-ready draft and no items. In
// UnpaidItemsGoThroughCheckout the draft passes, two items at 1.5 open `checkoutView`, and
// `payButton` leads to `GrantGameAssets` and then `PublishDraftGame`. The two fetch failures end
// with the same toast, but differ in how far `calls` gets. A published main version adds a
// question, not a gateway call.
INSTANTIATE_TEST_SUITE_P(
    Branches, PublishFlowTest,
    ::testing::Values(
        FlowCase{
            "NoFeaturedScreenshot", false, {}, {}, false, {{"unablePublishAlert", "confirmButton"}}, {}, "", false},
        FlowCase{"DraftNotFound",
                 true,
                 unavailable(),
                 {},
                 false,
                 {},
                 {"GetGameById"},
                 "Publish game failed, please retry.",
                 false},
        FlowCase{"NotMobileReadyThenPublishAnyway",
                 true,
                 answer(draftReply(false)),
                 {},
                 false,
                 {{"mobileReadyAlert", "publishAnywayButton"}},
                 {"GetGameById", "GetGameItems", "PublishDraftGame"},
                 "",
                 true},
        FlowCase{"ItemsFetchFails",
                 true,
                 {},
                 unavailable(),
                 false,
                 {},
                 {"GetGameById", "GetGameItems"},
                 "Publish game failed, please retry.",
                 false},
        FlowCase{"UnpaidItemsGoThroughCheckout",
                 true,
                 {},
                 answer(itemsReply(2)),
                 false,
                 {{"checkoutView", "payButton"}},
                 {"GetGameById", "GetGameItems", "GrantGameAssets", "PublishDraftGame"},
                 "",
                 true},
        FlowCase{"NothingToPayAndNothingPublished",
                 true,
                 {},
                 {},
                 false,
                 {},
                 {"GetGameById", "GetGameItems", "PublishDraftGame"},
                 "",
                 true},
        FlowCase{"NothingToPayOverAPublishedVersion",
                 true,
                 {},
                 {},
                 true,
                 {{"publishConfirmAlert", "confirmButton"}},
                 {"GetGameById", "GetGameItems", "PublishDraftGame"},
                 "",
                 true}),
    [](const auto& info) { return std::string(info.param.name); });

// The window going away (logout, the program closing) takes the flow's open dialog with it.
struct DialogGoneCase {
  const char* name;
  // The two answers and `mainIsPublished` together steer the flow into the dialog named in
  // `dialog`; an unset answer has the same default as in `FlowCase`.
  std::optional<Script> draftAnswer;
  std::optional<Script> itemsAnswer;
  bool mainIsPublished;
  std::string dialog;
};

class DialogGoneTest : public SpaceScreenTest, public ::testing::WithParamInterface<DialogGoneCase> {};

// Leaves the flow waiting in its dialog, destroys the window and checks that the flow lets go of
// `publishing` without paying or publishing.
TEST_P(DialogGoneTest, TheFlowsDialogGoingWithoutAnAnswerClearsPublishing) {
  const DialogGoneCase& c = GetParam();
  gateway().script("GetGameById", c.draftAnswer.value_or(answer(draftReply(true))));
  gateway().script("GetGameItems", c.itemsAnswer.value_or(answer(itemsReply(0))));
  auto record = std::make_shared<Game>(version("DRAFT"));
  // Needed to get past the screenshot check, which would otherwise stop every row at the same
  // alert.
  record->add_featured()->set_url("https://files.example/d.png");
  const std::size_t before = gateway().calls().size();
  engine::async::fireAndForget(
      continuePublish(PublishFlow{app().pageStores(), window(), record, c.mainIsPublished, [] {}}));
  ASSERT_TRUE(waitUntil([&] { return dialog(QString::fromStdString(c.dialog)) != nullptr; }));
  // Makes the later check mean something: `publishing` has to go from true to false, not just be
  // false.
  EXPECT_TRUE(app().mainPageStore().publishing());
  // Destroys the dialog along with its window, so no button is ever pressed. The pause then gives
  // the flow time to notice and finish.
  window_.reset();
  pumpFor(std::chrono::milliseconds(20));
  EXPECT_FALSE(app().mainPageStore().publishing());
  const auto methods = methodsSince(before);
  // Counts the two calls that change something and doesn't compare the whole list, since the rows
  // stop at different points: the mobile warning comes before `GetGameItems`, the other two
  // dialogs after it.
  EXPECT_EQ(std::count(methods.begin(), methods.end(), "PublishDraftGame"), 0);
  EXPECT_EQ(std::count(methods.begin(), methods.end(), "GrantGameAssets"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Dialogs, DialogGoneTest,
    ::testing::Values(DialogGoneCase{"MobileWarning", answer(draftReply(false)), {}, false, "mobileReadyAlert"},
                      DialogGoneCase{"ReplaceConfirmation", {}, {}, true, "publishConfirmAlert"},
                      DialogGoneCase{"Checkout", {}, answer(itemsReply(2)), false, "checkoutView"}),
    [](const auto& info) { return std::string(info.param.name); });

// Cancelling is an answer, unlike a dialog that goes away. It is checked right after the press,
// and the flow may not have gone on to `GetGameItems`.
TEST_F(SpaceScreenTest, CancellingTheMobileWarningClearsTheBusyStateWithoutAToast) {
  gateway().script("GetGameById", answer(draftReply(false)));
  auto record = std::make_shared<Game>(version("DRAFT"));
  record->add_featured()->set_url("https://files.example/d.png");
  const std::size_t before = gateway().calls().size();
  engine::async::fireAndForget(continuePublish(PublishFlow{app().pageStores(), window(), record, false, [] {}}));
  ASSERT_TRUE(waitUntil([&] { return dialog("mobileReadyAlert") != nullptr; }));
  EXPECT_TRUE(app().mainPageStore().publishing());
  ASSERT_TRUE(press("mobileReadyAlert", "cancelButton"));
  EXPECT_FALSE(app().mainPageStore().publishing());
  EXPECT_EQ(methodsSince(before), std::vector<std::string>{"GetGameById"});
  EXPECT_EQ(toastText(), "");
}

// This toast differs from "Publish game failed, please retry.", which the rows above expect when a
// fetch fails, so the text shows that `PublishDraftGame` itself was reached.
TEST_F(SpaceScreenTest, AFailedPublishShowsItsToastAndDoesNotRefresh) {
  gateway().script("GetGameById", answer(draftReply(true)));
  gateway().script("GetGameItems", answer(itemsReply(0)));
  gateway().script("PublishDraftGame", unavailable());
  auto record = std::make_shared<Game>(version("DRAFT"));
  record->add_featured()->set_url("https://files.example/d.png");
  int refreshed = 0;
  engine::async::fireAndForget(
      continuePublish(PublishFlow{app().pageStores(), window(), record, false, [&] { ++refreshed; }}));
  ASSERT_TRUE(waitUntil([] { return toastText() == "Publish failed, please retry."; }));
  EXPECT_FALSE(app().mainPageStore().publishing());
  EXPECT_EQ(refreshed, 0);
}

}  // namespace
