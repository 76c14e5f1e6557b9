// The dialogs of versions and of the space: exact texts, buttons that close before they call back, a
// barrier that a click does not get past, the share dialog's link and its new-link request, and
// checkout.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>

#include "dorvel/utils/configuration.h"
#include "dorvel/view/main_view/mobx/main_page_store.h"
#include "dorvel/view/main_view/my_project_view/delete_project_alert.h"
#include "dorvel/view/main_view/space_view/checkout_view.h"
#include "dorvel/view/main_view/space_view/delete_draft_game_view.h"
#include "dorvel/view/main_view/space_view/delete_game_view.h"
#include "dorvel/view/main_view/space_view/mobile_ready_alert.h"
#include "dorvel/view/main_view/space_view/publish_confirm_alert.h"
#include "dorvel/view/main_view/space_view/replace_draft_view.h"
#include "dorvel/view/main_view/space_view/share_draft_space_view.h"
#include "dorvel/view/main_view/space_view/space_dialog_support.h"
#include "dorvel/view/main_view/space_view/space_info_view.h"
#include "dorvel/view/main_view/space_view/unable_publish_alert.h"
#include "dorvel/widgets/elided_label.h"
#include "tests/view/main_view/space_view/space_fixture.h"

namespace {

using namespace dorvel::main_view;
using namespace vellix::test;

// Collects the text of all QLabels below the panel, nested ones included, in the order
// findChildren() gives. Comparing the whole list makes an extra, missing or reordered label fail,
// not just a changed word.
QStringList textsOf(QWidget* panel) {
  QStringList texts;
  for (QLabel* label : panel->findChildren<QLabel*>()) texts << label->text();
  return texts;
}

// One dialog and the button under test. A dialog with two callbacks gets a row for each of them,
// since a row can watch just one.
struct TextsCase {
  const char* name;
  // Opens the dialog on the given window, wiring the given function to the button under test and
  // an empty function to any other callback.
  std::function<QWidget*(QWidget*, std::function<void()>)> open;
  QStringList texts;
  QString confirmButton;  // the one that calls back; "" when none does
  // A button that closes the dialog without calling back; empty when the row tests none.
  QString closeOnlyButton;
};

class DialogTextsTest : public SpaceScreenTest, public ::testing::WithParamInterface<TextsCase> {};

// The close-only button comes first and must leave the call count at 0, so the later count of 1
// belongs to the confirming button alone.
TEST_P(DialogTextsTest, ExactTextsAndTheCallbackRunsWithTheDialogGone) {
  const TextsCase& c = GetParam();
  int calls = 0;
  bool goneWhenCalled = false;
  QWidget* panel = c.open(window(), [&] {
    ++calls;
    // Recorded inside the callback, because that is the moment that matters. Checked after the
    // press, it would also hold for a dialog that called back first and closed later.
    goneWhenCalled = dialogs().empty();
  });
  ASSERT_TRUE(panel);
  EXPECT_EQ(textsOf(panel), c.texts);
  // A click on the barrier outside the panel leaves it open.
  QWidget* barrier = panel->parentWidget();
  // The panel's parent is the barrier, so this point, 3 pixels in from its top left corner, lies
  // on the barrier itself.
  QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(3, 3));
  EXPECT_TRUE(panel->isVisible());
  if (!c.closeOnlyButton.isEmpty()) {
    ASSERT_TRUE(press(panel->objectName(), c.closeOnlyButton));
    EXPECT_TRUE(dialogs().empty());
    EXPECT_EQ(calls, 0);
  }
  // The first panel is gone once its close-only button was pressed, so a row with both buttons
  // opens a second one and replaces the pointer. A row with just a confirming button still has its
  // first panel open; opening another would leave two.
  if (!c.closeOnlyButton.isEmpty() && !c.confirmButton.isEmpty()) {
    panel = c.open(window(), [&] {
      ++calls;
      goneWhenCalled = dialogs().empty();
    });
  }
  if (!c.confirmButton.isEmpty()) {
    ASSERT_TRUE(press(panel->objectName(), c.confirmButton));
    // The press runs the callback before it returns, so no waiting is needed.
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(goneWhenCalled);
  }
  EXPECT_TRUE(dialogs().empty());
}

Game named(const std::string& name) {
  Game game;
  game.set_name(name);
  return game;
}

// The mobile warning and the publish confirmation each have two callbacks and so appear twice.
// Rows for dialogs with a plain cancel button name it as the close-only one.
INSTANTIATE_TEST_SUITE_P(
    Dialogs, DialogTextsTest,
    ::testing::Values(
        TextsCase{"UnablePublish",
                  [](QWidget* w, std::function<void()>) { return showUnablePublishAlert(w); },
                  {"Unable to Publish", "The Space Info is required to start the Publish process."},
                  "",
                  "confirmButton"},
        TextsCase{
            "MobileReadyPublishAnyway",
            [](QWidget* w, std::function<void()> then) { return showMobileReadyAlert(w, then, [] {}); },
            {"Warning",
             "Your space will not be displayed on Explore page on Vellix App, because of its excessive memory usage."},
            "publishAnywayButton",
            ""},
        TextsCase{
            "MobileReadyCancel",
            [](QWidget* w, std::function<void()> then) {
              // The empty function takes the publish-anyway place and the watched one the cancel
              // place, the reverse of the row above: here cancelling is an answer that must call
              // back.
              return showMobileReadyAlert(
                  w, [] {}, then);
            },
            {"Warning",
             "Your space will not be displayed on Explore page on Vellix App, because of its excessive memory usage."},
            "cancelButton",
            ""},
        TextsCase{"PublishConfirm",
                  [](QWidget* w, std::function<void()> then) {
                    // The text is matched exactly, including the leading space, the curly quotes
                    // and the full-width question mark. The escapes are read as UTF-8.
                    return showPublishConfirmAlert(w, named("Forest"), then, [] {});
                  },
                  {QString::fromUtf8(" \u201CForest\u201D has been published, Whether or not to replace\uFF1F")},
                  "confirmButton",
                  ""},
        TextsCase{"PublishConfirmEmptyName",
                  [](QWidget* w, std::function<void()> then) {
                    // An empty name leaves the two quotes side by side; the sentence does not
                    // change otherwise. This row also covers the cancel callback.
                    return showPublishConfirmAlert(
                        w, named(""), [] {}, then);
                  },
                  {QString::fromUtf8(" \u201C\u201D has been published, Whether or not to replace\uFF1F")},
                  "cancelButton",
                  ""},
        TextsCase{"ReplaceDraft",
                  [](QWidget* w, std::function<void()> then) { return showReplaceDraftView(w, then); },
                  {"Draft already exists,", "are you sure to replace it?"},
                  "replaceButton",
                  "cancelButton"},
        TextsCase{"RemovePublished",
                  [](QWidget* w, std::function<void()> then) { return showDeleteGameView(w, named("Forest"), then); },
                  {"\"Forest\" has been published, Whether or not to remove it?"},
                  "removeButton",
                  "cancelButton"},
        TextsCase{
            "DeleteSpace",
            [](QWidget* w, std::function<void()> then) { return showDeleteProjectAlert(w, named("Forest"), then); },
            {"Are you sure you want to delete \"Forest\"?",
             "When you delete this space, the published space will no longer be available."},
            "deleteButton",
            "cancelButton"},
        TextsCase{
            "DeleteDraft",
            [](QWidget* w, std::function<void()> then) { return showDeleteDraftGameView(w, named("Forest"), then); },
            {"Are you sure you want to delete \"Forest\"?", "The deletion operation cannot be revoked. You are advised",
             "to back up data first"},
            "deleteButton",
            "cancelButton"}),
    [](const auto& info) { return std::string(info.param.name); });

// The larger dialogs that end only through their own controls.
struct OutsideCase {
  const char* name;
  // Takes the page's stores because these dialogs work on them, and returns a plain QWidget so
  // that views of different types fit one table.
  std::function<QWidget*(QWidget*, PageStores)> open;
};

class OutsideClickTest : public SpaceScreenTest, public ::testing::WithParamInterface<OutsideCase> {};

TEST_P(OutsideClickTest, AClickOnTheBarrierLeavesTheDialogOpenAndTheFlowRunning) {
  // Raised before the dialog opens: a click that wrongly ended the flow would show as a dropped
  // flag even if the panel stayed up.
  app().mainPageStore().setPublishing(true);
  QWidget* panel = GetParam().open(window(), app().pageStores());
  ASSERT_TRUE(panel);
  const std::vector<std::string> shown = dialogs();
  ASSERT_EQ(shown, std::vector<std::string>{panel->objectName().toStdString()});
  QWidget* barrier = panel->parentWidget();
  // Two opposite corners: on a barrier of 1000 by 700 the clicks land at (3, 3) and (997, 697).
  // The panel's geometry is in its parent's coordinates, the barrier's, so it can be compared with
  // these points directly.
  for (const QPoint at : {QPoint(3, 3), QPoint(barrier->width() - 3, barrier->height() - 3)}) {
    ASSERT_FALSE(panel->geometry().contains(at));
    QTest::mouseClick(barrier, Qt::LeftButton, {}, at);
  }
  // Gives a close that was put off to a later turn of the event loop the time to happen before the
  // panel is checked.
  pumpFor(std::chrono::milliseconds(20));
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(dialogs(), shown);
  EXPECT_TRUE(app().mainPageStore().publishing());
}

INSTANTIATE_TEST_SUITE_P(
    Dialogs, OutsideClickTest,
    ::testing::Values(OutsideCase{"Checkout",
                                  [](QWidget* w, PageStores stores) -> QWidget* {
                                    GameAssetItem item;
                                    item.set_id("item-0");
                                    item.set_price(1.5);
                                    // The false says that no published version exists; the
                                    // checkout tests below show how this argument changes what
                                    // follows the payment.
                                    return showCheckoutAlert(w, stores, version("DRAFT"), false, {item}, [] {});
                                  }},
                      OutsideCase{"ShareDraft",
                                  [](QWidget* w, PageStores stores) -> QWidget* {
                                    return showShareDraftSpaceAlert(w, stores.mainPage,
                                                                    std::make_shared<Game>(version("DRAFT")));
                                  }},
                      OutsideCase{"EditSpaceInfo",
                                  [](QWidget* w, PageStores stores) -> QWidget* {
                                    return showEditSpaceInfoAlert(
                                        w, stores.mainPage, std::make_shared<Game>(version("DRAFT")), [] {},
                                        storeScreenShotServices(stores.mainPage));
                                  }},
                      OutsideCase{"PublishSpaceInfo",
                                  [](QWidget* w, PageStores stores) -> QWidget* {
                                    // This form takes two records, the draft being published and
                                    // the published version, where the edit form takes one.
                                    return showPublishSpaceInfoAlert(
                                        w, stores.mainPage, std::make_shared<Game>(version("DRAFT")),
                                        std::make_shared<Game>(version("PUBLISHED")), [] {}, [] {},
                                        storeScreenShotServices(stores.mainPage));
                                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// Covers a dialog that goes away with its window, with no button pressed. A flag left up would
// keep the store reporting a publish that no longer runs.
TEST_F(SpaceScreenTest, PublishFlowDialogGoneWithoutAnAnswerClearsPublishing) {
  app().mainPageStore().setPublishing(true);
  // Both callbacks are empty, so neither of them can be what clears the flag.
  QWidget* alert = showMobileReadyAlert(
      window(), [] {}, [] {});
  clearPublishingUnlessAnswered(alert, app().mainPageStore());
  // Destroys the window and the dialog in it. The alert pointer is dangling from here on and must
  // not be used again.
  window_.reset();
  pumpFor(std::chrono::milliseconds(20));
  EXPECT_FALSE(app().mainPageStore().publishing());
}

class ShareDialogTest : public SpaceScreenTest {
 protected:
  // Returns a shared record: the test keeps its own reference and can see what the dialog writes
  // into it.
  GameRecord draft(const std::string& guid) {
    auto game = std::make_shared<Game>(version("DRAFT"));
    game->set_guid(guid);
    return game;
  }
};

TEST_F(ShareDialogTest, TitleAndLinkOfTheDraft) {
  auto game = draft("guid-1");
  ShareDraftSpaceView* view = showShareDraftSpaceAlert(window(), app().mainPageStore(), game);
  auto* title = view->findChild<dorvel::widgets::ElidedLabel*>("shareTitle");
  ASSERT_TRUE(title);
  // The draft's name is "Ann's Space", and the title puts "Share" before it and "Space" after it,
  // hence the repeated word.
  EXPECT_EQ(title->text(), "Share Ann's Space Space");
  // Just the two ends of the link are checked here, as the host between them depends on the
  // configured environment.
  EXPECT_TRUE(view->getShareLink().endsWith("/app/spaces/draft/guid-1")) << view->getShareLink().toStdString();
  EXPECT_TRUE(view->getShareLink().startsWith("https://www")) << view->getShareLink().toStdString();
}

TEST_F(ShareDialogTest, AnEmptyGuidEndsTheLinkWithTheDraftPath) {
  ShareDraftSpaceView* view = showShareDraftSpaceAlert(window(), app().mainPageStore(), draft(""));
  EXPECT_TRUE(view->getShareLink().endsWith("/app/spaces/draft/"));
}

// A guid as the gateway might send it and the exact text expected after the draft path.
struct DraftGuidCase {
  const char* name;
  std::string guid;
  const char* tail;
};

class DraftGuidTest : public ShareDialogTest, public ::testing::WithParamInterface<DraftGuidCase> {};

// The guid comes from the gateway; encoded, it can add no path, query or fragment to the link.
TEST_P(DraftGuidTest, TheGuidIsOneEncodedComponentOfTheLink) {
  ShareDraftSpaceView* view = showShareDraftSpaceAlert(window(), app().mainPageStore(), draft(GetParam().guid));
  EXPECT_TRUE(view->getShareLink().endsWith(QString("/app/spaces/draft/") + GetParam().tail))
      << view->getShareLink().toStdString();
}

// In "../x?y#z" the slash, question mark and hash are encoded while the dots, which need no
// encoding, stay. In "%2e%2e" each percent sign itself becomes %25, giving "%252e%252e", so
// decoding the link once returns the guid as it was and not two dots.
INSTANTIATE_TEST_SUITE_P(Guids, DraftGuidTest,
                         ::testing::Values(DraftGuidCase{"Plain", "guid-1", "guid-1"},
                                           DraftGuidCase{"PathAndQuery", "../x?y#z", "..%2Fx%3Fy%23z"},
                                           DraftGuidCase{"AnotherHost", "@evil.example/", "%40evil.example%2F"},
                                           DraftGuidCase{"Percent", "%2e%2e", "%252e%252e"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShareDialogTest, ProductionLinksCarryNoPrefix) {
  // The configuration is global to the process, so a copy is kept and loaded back after each
  // change; otherwise later tests would run with another environment.
  const dorvel::Configuration before = dorvel::configuration();
  dorvel::Configuration::load("production", before.region(), before.backendRpcHost(), before.backendRpcPort(),
                              before.murmelRpcHost(), before.murmelRpcPort());
  ShareDraftSpaceView* view = showShareDraftSpaceAlert(window(), app().mainPageStore(), draft("g"));
  const QString link = view->getShareLink();
  // The link is already read, so the old configuration can return before the checks.
  dorvel::Configuration::load(before.environment(), before.region(), before.backendRpcHost(), before.backendRpcPort(),
                              before.murmelRpcHost(), before.murmelRpcPort());
  EXPECT_TRUE(link.startsWith("https://www.")) << link.toStdString();
  dorvel::Configuration::load("staging", before.region(), before.backendRpcHost(), before.backendRpcPort(),
                              before.murmelRpcHost(), before.murmelRpcPort());
  // The same view, opened under production, now gives a staging link: the link is worked out on
  // each call from the current configuration and not stored when the dialog opens.
  const QString staging = view->getShareLink();
  dorvel::Configuration::load(before.environment(), before.region(), before.backendRpcHost(), before.backendRpcPort(),
                              before.murmelRpcHost(), before.murmelRpcPort());
  EXPECT_TRUE(staging.startsWith("https://www-stg.")) << staging.toStdString();
}

TEST_F(ShareDialogTest, ASecondTapWhileRefreshingSendsOneRequestAndTheRecordTakesTheNewGuid) {
  auto game = draft("old-guid");
  RefreshGuidReply reply;
  reply.set_success(true);
  reply.set_guid("new-guid");
  // The held reply keeps the first refresh running, so the second click surely falls within it.
  gateway().script("RefreshGuid", held(reply.SerializeAsString()));
  ShareDraftSpaceView* view = showShareDraftSpaceAlert(window(), app().mainPageStore(), game);
  const std::size_t before = callsOf("RefreshGuid");
  click(view->refreshIcon());
  click(view->refreshIcon());
  ASSERT_TRUE(waitUntil([&] { return callsOf("RefreshGuid") == before + 1; }));
  // The first request has arrived; this leaves 50 ms for a wrong second one to be sent before the
  // count is checked again.
  pumpFor(std::chrono::milliseconds(50));
  EXPECT_EQ(callsOf("RefreshGuid"), before + 1);
  EXPECT_EQ(gateway().release("RefreshGuid"), 1u);
  ASSERT_TRUE(waitUntil([&] { return !view->refreshing(); }));
  EXPECT_TRUE(view->linkOk());
  // The test's own record has changed, so the dialog writes the new guid into the shared record
  // and the next link is built from it.
  EXPECT_EQ(game->guid(), "new-guid");
  EXPECT_TRUE(view->getShareLink().endsWith("/new-guid"));
}

TEST_F(ShareDialogTest, AFailedRefreshMarksTheLinkAndCopyStillCopiesTheOldOne) {
  auto game = draft("old-guid");
  // The gateway fails the call, so there is no new guid and the link keeps the one in the record.
  gateway().script("RefreshGuid", unavailable());
  ShareDraftSpaceView* view = showShareDraftSpaceAlert(window(), app().mainPageStore(), game);
  view->refreshLink();
  ASSERT_TRUE(waitUntil([&] { return !view->refreshing(); }));
  EXPECT_FALSE(view->linkOk());
  auto* error = view->findChild<QLabel*>("linkError");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text(), "Unable to generate share link. Please retry");
  // Read before the press, because copying closes the dialog and the view may not outlive it.
  const QString link = view->getShareLink();
  ASSERT_TRUE(press("shareDraftSpaceView", "copyLinkButton"));
  EXPECT_TRUE(dialogs().empty());
  EXPECT_EQ(QApplication::clipboard()->text(), link);
  EXPECT_EQ(toastText(), "Link copied to clipboard.");
}

class CheckoutTest : public SpaceScreenTest {
 protected:
  // Makes one item per price, with ids counted from 0: prices {0, 1.5, 2} give item-0, item-1 and
  // item-2.
  static std::vector<GameAssetItem> items(std::vector<double> prices) {
    std::vector<GameAssetItem> made;
    for (std::size_t i = 0; i < prices.size(); ++i) {
      GameAssetItem item;
      item.set_id("item-" + std::to_string(i));
      item.set_name("Item " + std::to_string(i));
      item.set_price(prices[i]);
      made.push_back(item);
    }
    return made;
  }
};

TEST_F(CheckoutTest, PricesAndTotal) {
  CheckoutView* view =
      showCheckoutAlert(window(), app().pageStores(), version("DRAFT"), false, items({0, 1.5, 2}), [] {});
  QStringList prices;
  for (QLabel* label : view->findChildren<QLabel*>("price")) prices << label->text();
  // A price of 0 is shown as "Free", and a whole number keeps one decimal, so 2 becomes "2.0". The
  // total is 0 + 1.5 + 2 = 3.5.
  EXPECT_EQ(prices, (QStringList{"Free", "1.5", "2.0"}));
  EXPECT_EQ(view->findChild<QLabel*>("total")->text(), "3.5");
  EXPECT_TRUE(textsOf(view).contains("We have found some unpaid assets, please make the payment before publishing."));
}

// A total of zero does not skip the grant: the free item is still granted to the user before the
// draft is published.
TEST_F(CheckoutTest, FreeItemsStillGrant) {
  app().mainPageStore().setPublishing(true);
  gateway().script("GrantGameAssets", answer(accepting<GrantGameAssetsReply>()));
  gateway().script("PublishDraftGame", answer(accepting<PublishDraftGameReply>()));
  int done = 0;
  CheckoutView* view =
      showCheckoutAlert(window(), app().pageStores(), version("DRAFT"), false, items({0}), [&] { ++done; });
  // The total stays a number even when the single item in it is shown as free.
  EXPECT_EQ(view->totalText(), "0.0");
  const std::size_t grants = callsOf("GrantGameAssets");
  ASSERT_TRUE(press("checkoutView", "payButton"));
  ASSERT_TRUE(waitUntil([&] { return done == 1; }));
  EXPECT_EQ(callsOf("GrantGameAssets"), grants + 1);
  // The request names the item by its id, the first one made by items().
  EXPECT_EQ(gateway().calls("GrantGameAssets").back().requestAs<GrantGameAssetsArgs>().itemid(0), "item-0");
  EXPECT_FALSE(app().mainPageStore().publishing());
  EXPECT_TRUE(dialogs().empty());
  // No pay event on this path; it is expected below, where a published version exists.
  EXPECT_TRUE(events("click_desktop_pay_button").empty());
}

// A failed publish after a successful grant does not end the flow. The dialog stays open, and
// paying again repeats both steps, the grant and the publish.
TEST_F(CheckoutTest, WithoutAPublishedVersionAFailedPublishKeepsTheDialogAndPayGrantsAgain) {
  app().mainPageStore().setPublishing(true);
  gateway().script("GrantGameAssets", answer(accepting<GrantGameAssetsReply>()));
  gateway().script("PublishDraftGame", unavailable());
  int done = 0;
  CheckoutView* view =
      showCheckoutAlert(window(), app().pageStores(), version("DRAFT"), false, items({1.5}), [&] { ++done; });
  const std::size_t grants = callsOf("GrantGameAssets");
  const std::size_t publishes = callsOf("PublishDraftGame");
  // Replaces the immediate answer scripted above, so the view can be examined while it is paying.
  gateway().script("GrantGameAssets", held(accepting<GrantGameAssetsReply>()));
  view->pay();
  ASSERT_TRUE(waitUntil([&] { return callsOf("GrantGameAssets") == grants + 1; }));
  // While paying the close icon cannot end the flow under the request.
  EXPECT_TRUE(view->paying());
  EXPECT_FALSE(view->closeIcon()->isEnabled());
  // The click lands on a disabled icon and must change nothing; closing now would drop the
  // publishing flag while the grant is still on its way.
  click(view->closeIcon());
  EXPECT_EQ(dialogs(), std::vector<std::string>{"checkoutView"});
  // Scripted for the second payment. The first grant is already held and still needs the release
  // below.
  gateway().script("GrantGameAssets", answer(accepting<GrantGameAssetsReply>()));
  EXPECT_EQ(gateway().release("GrantGameAssets"), 1u);
  ASSERT_TRUE(waitUntil([] { return toastText() == "Publish failed, please retry."; }));
  // Awaited apart from the toast, since the toast may show before the view has left its paying
  // state, and the second pay() needs that state to be over.
  ASSERT_TRUE(waitUntil([&] { return !view->paying(); }));
  EXPECT_TRUE(app().mainPageStore().publishing());
  EXPECT_EQ(dialogs(), std::vector<std::string>{"checkoutView"});
  gateway().script("PublishDraftGame", answer(accepting<PublishDraftGameReply>()));
  view->pay();
  ASSERT_TRUE(waitUntil([&] { return done == 1; }));
  // Two payments, so two grants and two publishes: one failed and one accepted publish make up
  // publishes + 2.
  EXPECT_EQ(callsOf("GrantGameAssets"), grants + 2);
  EXPECT_EQ(callsOf("PublishDraftGame"), publishes + 2);
  EXPECT_FALSE(app().mainPageStore().publishing());
  EXPECT_TRUE(events("click_desktop_pay_button").empty());
}

// With a published version, paying leads to a question before anything is published. Cancelling
// there publishes nothing, yet the items are already granted, so done still has to run.
TEST_F(CheckoutTest, OverAPublishedVersionCancelAfterPayingStillCallsDoneAndSendsTheEvent) {
  app().mainPageStore().setPublishing(true);
  gateway().script("GrantGameAssets", answer(accepting<GrantGameAssetsReply>()));
  int done = 0;
  CheckoutView* view =
      showCheckoutAlert(window(), app().pageStores(), version("DRAFT"), true, items({2}), [&] { ++done; });
  const std::size_t publishes = callsOf("PublishDraftGame");
  view->pay();
  ASSERT_TRUE(waitUntil([&] { return dialog("publishConfirmAlert") != nullptr; }));
  // The checkout dialog has closed by the time the confirmation shows; the two are not stacked.
  EXPECT_EQ(dialogs(), std::vector<std::string>{"publishConfirmAlert"});
  ASSERT_TRUE(press("publishConfirmAlert", "cancelButton"));
  // done runs within the press itself, so it is checked without waiting.
  EXPECT_EQ(done, 1);
  EXPECT_FALSE(app().mainPageStore().publishing());
  EXPECT_EQ(callsOf("PublishDraftGame"), publishes);
  // The event is awaited because it may arrive later than the callback.
  ASSERT_TRUE(waitForEvents("click_desktop_pay_button", 1));
  EXPECT_EQ(events("click_desktop_pay_button")[0].attributes.at("user_id"), "u-ann");
}

// Closing before any payment abandons the publish: the flag drops so that another publish can
// start, and done stays at 0 because nothing was granted or published.
TEST_F(CheckoutTest, TheCloseIconClearsPublishingWithoutDone) {
  app().mainPageStore().setPublishing(true);
  int done = 0;
  CheckoutView* view =
      showCheckoutAlert(window(), app().pageStores(), version("DRAFT"), false, items({1}), [&] { ++done; });
  click(view->closeIcon());
  EXPECT_TRUE(dialogs().empty());
  EXPECT_FALSE(app().mainPageStore().publishing());
  EXPECT_EQ(done, 0);
}

}  // namespace
