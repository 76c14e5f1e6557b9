// The space dialogs' work across the end of a session, against the development backend: Ann starts
// it, its gateway call is held, the account signs in elsewhere and Bob signs in; the answer that
// then arrives changes nothing (no further call, no dialog, no toast, nothing written to the
// stores or the records), and a Checkout left from Ann's session grants Bob nothing.

#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dorvel/global/store/global_store.h"
#include "dorvel/view/account_view/account_store.h"
#include "dorvel/view/main_view/mobx/main_page_store.h"
#include "dorvel/view/main_view/space_view/checkout_view.h"
#include "dorvel/view/main_view/space_view/share_draft_space_view.h"
#include "dorvel/view/main_view/space_view/space_info_view.h"
#include "dorvel/view/main_view/space_view/space_state_card.h"
#include "dorvel/widgets/buttons.h"
#include "dorvel/widgets/overlay_host.h"
#include "dorvel/widgets/toast.h"
#include "engine/async/async.h"
#include "korvan/src/gateway.pb.h"
#include "tests/support/test_support.h"
#include "tests/view/account_view/backend_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace dorvel::main_view;
using dorvel::account::LoginError;
using vellix::devbackend::Script;
using vellix::test::await;
using vellix::test::waitUntil;

// Ann's Forest as the dialogs get it: a draft with one screenshot.
Game forest() {
  // The screenshot goes into all three media lists. The featured one matters for the flow: without
  // it `continuePublish` stops at an alert and never makes the `GetGameById` call that a case
  // below holds.
  Game game;
  game.set_id("g-forest");
  game.set_name("Ann's Forest");
  game.set_status("DRAFT");
  game.set_maxplayer(8);
  game.add_scenes()->set_name("main");
  for (auto* media : {game.add_defaultfeatured(), game.add_featured(), game.add_mobilefeatured()}) {
    media->set_url("https://media.test/forest.png");
  }
  return game;
}

// One item with a price above zero is enough to give the checkout something to pay for.
std::vector<GameAssetItem> unpaidItems() {
  GameAssetItem lantern;
  lantern.set_id("item-lantern");
  lantern.set_name("Lantern");
  lantern.set_price(1.99);
  return {lantern};
}

// Holds the window, the sign-ins and the helpers for pressing and counting. The public part is
// what the `start` and `unchanged` functions of the cases use: they are free lambdas that get the
// fixture by reference and can't reach protected members.
class SpaceSessionEndTest : public vellix::test::BackendFixture {
 public:
  QWidget* window() const { return window_.get(); }
  PageStores stores() { return app().pageStores(); }
  std::size_t callsOf(const std::string& method) const { return gateway_->calls(method).size(); }
  // Scripts the next answer of `method` as held: the call is recorded at once, but its answer
  // waits for `release`. With `failing` the answer is an UNAVAILABLE status. Must run before the
  // call is made.
  void hold(const std::string& method, bool failing = false) {
    gateway_->script(method, failing ? Script{grpc::Status(grpc::StatusCode::UNAVAILABLE, "down"), {}, 0ms, true}
                                     : Script{std::nullopt, std::nullopt, 0ms, true});
  }
  // Presses the control `name` of the shown dialog `panel`.
  void press(const char* panel, const char* name) const {
    // Looked up anew on each poll, because the panel may not exist yet: `publishConfirmAlert`, for
    // one, opens only after the payment has been answered. The ASSERTs here leave just this
    // function; the caller carries on after a failure.
    QWidget* shown = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      shown = window_->findChild<QWidget*>(panel);
      return shown && shown->isVisible();
    })) << panel;
    // The lookup needs both the name and the type, so a control of another class with this name
    // isn't found.
    auto* control = shown->findChild<dorvel::widgets::HoverControl*>(name);
    ASSERT_TRUE(control) << name;
    QTest::mouseClick(control, Qt::LeftButton);
  }

  // What the held answer must not reach: the callbacks of the flows.
  int callbacks = 0;

 protected:
  // The base comes first, since the sign-in needs its backend. Each test starts with Ann signed in
  // and a shown window; clicks go to visible panels only.
  void SetUp() override {
    BackendFixture::SetUp();
    window_ = std::make_unique<QWidget>();
    new QVBoxLayout(window_.get());
    window_->resize(1160, 760);
    window_->show();
    ASSERT_EQ(signIn("ann@example.test", "vellix-dev-ann"), LoginError::non);
  }
  // Takes down in reverse: toast and window go first, the event loop then runs for 20 ms so that
  // work set off by their going can finish, and the base is torn down last.
  void TearDown() override {
    dorvel::widgets::Toast::closeToastCallback();
    window_.reset();
    vellix::test::pumpFor(20ms);
    BackendFixture::TearDown();
  }

  // Runs the event loop until the login is over. `LoginError::non` is the result of a sign-in that
  // worked.
  LoginError signIn(const std::string& email, const std::string& password) {
    return await(app().accountStore().onLogin({{"email", email}, {"password", password}}));
  }

  // The account signs in elsewhere, which ends Ann's session; then Bob signs in on this client.
  void kickOutAndSignInBob() {
    // Waits for both signs of the end, the account page and the closed session scope, before Bob
    // signs in. Otherwise his login could overlap with the end of Ann's session.
    chat_->kick("u-ann");
    ASSERT_TRUE(waitUntil([&] {
      return app().globalStore().current() == dorvel::Current::account && !app().userSession().scope().isOpen();
    }));
    ASSERT_EQ(signIn("bob@example.test", "vellix-dev-bob"), LoginError::non);
    ASSERT_EQ(app().globalStore().currentUser().id(), "u-bob");
  }

  // The open dialogs as bare pointers, and an empty list when the window has no overlay host yet.
  // The tests compare the pointers and don't follow them.
  std::vector<QWidget*> dialogs() const {
    auto* host = dorvel::widgets::OverlayHost::find(window_.get());
    return host ? host->entries(dorvel::widgets::OverlayLayer::dialogs) : std::vector<QWidget*>{};
  }

  std::unique_ptr<QWidget> window_;
};

// One piece of work that is caught by the end of the session. `unchanged` defaults to a function
// that does nothing, as calling an empty `std::function` would throw; rows without further checks
// can leave it out.
struct HeldCase {
  const char* name;
  // The call that is held.
  const char* method;
  bool failing;
  // Starts the work in Ann's session; the held call is then under way.
  std::function<void(SpaceSessionEndTest&)> start;
  // What else the answer must have left as it was.
  std::function<void(SpaceSessionEndTest&)> unchanged = [](SpaceSessionEndTest&) {};
};
// Found by GoogleTest through the argument's type, so a failing case is reported by its name and
// not as a dump of the struct's bytes.
void PrintTo(const HeldCase& each, std::ostream* out) { *out << each.name; }

class HeldAnswerTest : public SpaceSessionEndTest, public ::testing::WithParamInterface<HeldCase> {};

// The order is the point: the call is held and under way in Ann's session, the session changes,
// and only then does the answer arrive. Everything compared afterwards was recorded after Bob's
// sign-in.
TEST_P(HeldAnswerTest, AnAnswerArrivingInTheNextUsersSessionChangesNothing) {
  const HeldCase& held = GetParam();
  hold(held.method, held.failing);
  held.start(*this);
  // Without this wait the session could end before the call is made, and the test would pass
  // without an answer ever arriving late.
  ASSERT_TRUE(waitUntil([&] { return callsOf(held.method) == 1; })) << held.method;
  kickOutAndSignInBob();

  // Bob is at work meanwhile: a publish of his own runs on his space.
  Game bobs;
  // Bob's store gets values that a late write would visibly change: another selected game, and
  // `publishing` set to true, which the end of Ann's flow would otherwise clear.
  bobs.set_id("g-bob");
  app().mainPageStore().setSelectedGame(bobs);
  app().mainPageStore().setPublishing(true);
  // Clears any toast left by the change of session, so one found later can only have come after
  // this point. The dialogs and the call count are likewise taken just before the release.
  dorvel::widgets::Toast::closeToastCallback();
  const std::vector<QWidget*> shown = dialogs();
  const std::size_t calls = gateway_->calls().size();
  // Exactly one answer must be let go. Zero would mean that the held call is no longer there and
  // the checks below would prove nothing.
  ASSERT_EQ(gateway_->release(held.method), 1u);
  // That nothing happens can't be waited for as a condition, so the late answer gets a fixed time
  // to do harm.
  vellix::test::pumpFor(300ms);

  EXPECT_EQ(gateway_->calls().size(), calls) << "a call after the answer";
  EXPECT_EQ(dialogs(), shown);
  EXPECT_EQ(dorvel::widgets::Toast::singleToast(), nullptr);
  EXPECT_EQ(callbacks, 0);
  EXPECT_EQ(app().mainPageStore().selectedGame().id(), "g-bob");
  EXPECT_TRUE(app().mainPageStore().publishing());
  held.unchanged(*this);
}

// Opens Ann's checkout with one unpaid item and a callback that is counted. `mainIsPublished`
// decides whether the question about replacing the published version follows the payment.
QWidget* checkout(SpaceSessionEndTest& test, bool mainIsPublished) {
  return showCheckoutAlert(test.window(), test.stores(), forest(), mainIsPublished, unpaidItems(),
                           [&test] { ++test.callbacks; });
}

// Each row stops the work at a different call. The three checkout rows differ in `mainIsPublished`
// and in whether the payment or the publish after it is held.
INSTANTIATE_TEST_SUITE_P(
    Dialogs, HeldAnswerTest,
    ::testing::Values(HeldCase{"PayInCheckout", "GrantGameAssets", false,
                               [](SpaceSessionEndTest& test) {
                                 checkout(test, false);
                                 test.press("checkoutView", "payButton");
                               }},
                      HeldCase{"PayInCheckoutOfAPublishedSpace", "GrantGameAssets", false,
                               [](SpaceSessionEndTest& test) {
                                 // With a published version the late payment answer would open
                                 // `publishConfirmAlert`, now in front of Bob; the comparison of
                                 // `dialogs()` catches that.
                                 checkout(test, true);
                                 test.press("checkoutView", "payButton");
                               }},
                      HeldCase{"ReplaceQuestionAfterPaying", "PublishDraftGame", false,
                               [](SpaceSessionEndTest& test) {
                                 // Here the payment isn't held: it is answered, the replace
                                 // question opens and is confirmed, and `PublishDraftGame` is the
                                 // call left hanging.
                                 checkout(test, true);
                                 test.press("checkoutView", "payButton");
                                 test.press("publishConfirmAlert", "confirmButton");
                               }},
                      HeldCase{"PublishInSpaceInfo", "UpdateGameInfo", false,
                               [](SpaceSessionEndTest& test) {
                                 // Both callbacks raise the same counter, so either of them
                                 // running fails the case.
                                 showPublishSpaceInfoAlert(
                                     test.window(), test.stores().mainPage, std::make_shared<Game>(forest()), nullptr,
                                     [&test] { ++test.callbacks; }, [&test] { ++test.callbacks; },
                                     storeScreenShotServices(test.stores().mainPage));
                                 test.press("publishSpaceInfoView", "publishButton");
                               }},
                      HeldCase{"SaveInSpaceInfo", "UpdateGameInfo", false,
                               [](SpaceSessionEndTest& test) {
                                 showEditSpaceInfoAlert(
                                     test.window(), test.stores().mainPage, std::make_shared<Game>(forest()),
                                     [&test] { ++test.callbacks; }, storeScreenShotServices(test.stores().mainPage));
                                 test.press("editSpaceInfoView", "saveButton");
                               }},
                      HeldCase{"RefreshInShare", "RefreshGuid", true,
                               [](SpaceSessionEndTest& test) {
                                 // The one row with a failing answer, because a failed refresh is
                                 // what leaves a visible trace in this dialog.
                                 showShareDraftSpaceAlert(test.window(), test.stores().mainPage,
                                                          std::make_shared<Game>(forest()));
                                 test.press("shareDraftSpaceView", "refreshIcon");
                               },
                               // A failure it took in would show under the link.
                               [](SpaceSessionEndTest& test) {
                                 EXPECT_EQ(test.window()->findChild<QLabel*>("linkError")->text().toStdString(), "");
                               }},
                      HeldCase{"PublishAfterTheSpaceInfo", "GetGameById", false,
                               [](SpaceSessionEndTest& test) {
                                 // The card is a child of the window and goes away with it in
                                 // `TearDown`. It is still alive when the answer arrives, so it
                                 // isn't a missing widget that keeps the flow quiet.
                                 auto* card = new QWidget(test.window());
                                 engine::async::fireAndForget(
                                     continuePublish(PublishFlow{test.stores(), card, std::make_shared<Game>(forest()),
                                                                 false, [&test] { ++test.callbacks; }, card}));
                               }}),
    [](const auto& info) { return std::string(info.param.name); });

// A Checkout still open from Ann's session (nothing closed it here) is pressed once Bob signed in.
TEST_F(SpaceSessionEndTest, PayInACheckoutLeftFromAnEndedSessionGrantsNothing) {
  // Built while Ann is signed in, which ties it to her session, and kept open across the change of
  // user. The window owns it.
  auto* left = new CheckoutView(
      stores(), forest(), false, unpaidItems(), [this] { ++callbacks; }, window());
  left->show();
  kickOutAndSignInBob();
  // Calls `pay()` directly, with Bob's session open. Unlike in the cases above no call is under
  // way, so the payment must be refused before it reaches the gateway.
  left->pay();
  vellix::test::pumpFor(300ms);
  EXPECT_EQ(callsOf("GrantGameAssets"), 0u);
  // The refused payment may not leave the checkout in its busy state either.
  EXPECT_FALSE(left->paying());
  EXPECT_EQ(callbacks, 0);
}

}  // namespace
