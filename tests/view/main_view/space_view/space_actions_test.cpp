// The space page's actions end as they should whatever happened to the card that started them: a
// new window width keeps the cards, and a reload that replaced a card still leaves the action its
// toast and its refresh; a publish goes on without its card. A stopped publish shows what its
// info save saved, and a removed version backs up to a draft against the backend's own state.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QTest>

#include <functional>

#include "dorvel/view/main_view/mobx/main_page_store.h"
#include "dorvel/view/main_view/space_view/space_state_card.h"
#include "dorvel/view/main_view/space_view/space_view.h"
#include "dorvel/widgets/elided_label.h"
#include "dorvel/widgets/input_boxes.h"
#include "engine/async/uncaught_error.h"
#include "tests/view/main_view/space_view/space_fixture.h"
#include "tests/widgets/widget_test_support.h"

namespace {

using namespace dorvel::main_view;
using namespace vellix::test;
using vellix::devbackend::Script;
using Body = SpaceView::Body;

// What happens to the page while an action waits for the gateway.
enum class Meanwhile { resized, reloaded };

// gtest builds the test name from this text, and names within one suite must differ. Whatever is
// not resized is called Reloaded, so a third enumerator needs its own branch here before it can
// join the suite.
std::string meanwhileName(Meanwhile meanwhile) { return meanwhile == Meanwhile::resized ? "Resized" : "Reloaded"; }

class SpaceActionsTest : public SpaceScreenTest {
 protected:
  // Widens the window (the cards stay), or reloads the page (new cards replace the old ones).
  void disturb(SpaceView* page, Meanwhile meanwhile, const std::vector<Game>& versions) {
    // Pumping the event loop lets the resize and the layout it causes run before the caller looks
    // at its card again.
    if (meanwhile == Meanwhile::resized) {
      window()->resize(1500, 760);
      pumpFor(std::chrono::milliseconds(30));
      return;
    }
    // The answer is scripted before reload() asks for it. It carries the same versions, so the new
    // cards sit at the same indexes as the old ones and differ from them just as widgets.
    gateway().script("GetGameById", answer(versionsReply(versions)));
    await(page->reload());
  }
};

// The last field holds the reply back: the request reaches the gateway and stays unanswered until
// release() is called with the method's name. That gap is where the tests disturb the page.
Script heldReply(std::string reply) {
  return Script{std::nullopt, std::move(reply), std::chrono::milliseconds(0), true};
}

// One action together with what interrupts it. The toast field also picks the expected ending:
// when it is empty the test looks for a refresh, otherwise for that toast and no refresh.
struct EndingCase {
  const char* name;
  std::vector<std::string> statuses;
  // Index into the list's cards, which follow the order of statuses: with {"PUBLISHED", "DRAFT"},
  // card 1 is the draft.
  std::size_t card;
  QString control;  // the card's control that starts the action
  QString dialog;   // its confirmation, "" when it asks nothing
  QString confirm;
  // The gateway method that carries out the action. Scripting, counting and releasing all use this
  // one name, so a wrong name here leaves the test waiting for a request that does not come.
  std::string method;
  std::string reply;  // a default reply refuses
  QString toast;      // shown when the change was refused
  Meanwhile meanwhile;
};

class ActionEndingTest : public SpaceActionsTest, public ::testing::WithParamInterface<EndingCase> {};

// The order matters: hold the reply, start the action, see its request arrive, disturb the page,
// then release the reply. Thus the action resumes on a page that changed under it.
TEST_P(ActionEndingTest, TheActionEndsWithItsRefreshOrItsToast) {
  const EndingCase& c = GetParam();
  std::vector<Game> versions;
  for (const std::string& status : c.statuses) versions.push_back(version(status));
  SpaceView* page = openPage(versions);
  ASSERT_TRUE(settled(page));
  // QPointer turns null when the widget is destroyed. The test needs that to tell a replaced card
  // from a kept one; a plain pointer would dangle after a reload.
  QPointer<SpaceStateCard> card = page->list()->cards()[c.card];
  // The card's controls show on hover, so the pointer has to enter the card before one of them can
  // be clicked.
  sendEnter(card);
  auto* control = card->findChild<QWidget*>(c.control);
  ASSERT_TRUE(control);
  ASSERT_TRUE(waitUntil([&] { return control->isVisible(); })) << "the hovered card shows its controls";
  // The hold has to be in place before the click; otherwise the reply could come back before the
  // page is disturbed.
  gateway().script(c.method, heldReply(c.reply));
  // Calls are compared with a count taken just before the step under test, so calls made while the
  // page was opening do not matter.
  const std::size_t before = callsOf(c.method);
  click(control);
  if (!c.dialog.isEmpty()) {
    ASSERT_TRUE(press(c.dialog, c.confirm));
  }
  // Waiting for the request guarantees that the action is already suspended on the gateway when
  // the page changes, and that release() below has a reply to let go.
  ASSERT_TRUE(waitUntil([&] { return callsOf(c.method) == before + 1; }));

  disturb(page, c.meanwhile, versions);
  if (c.meanwhile == Meanwhile::reloaded) {
    // Polled rather than checked once, since a replaced widget may be deleted in a later turn of
    // the event loop.
    EXPECT_TRUE(waitUntil([&] { return card.isNull(); }));
  } else {
    EXPECT_FALSE(card.isNull());
  }
  // Counted after the disturbance because a reload sends GetGameById too. Were the count 1 before
  // a reload and 2 after it, the earlier number would let the page's own reload pass for the
  // action's refresh.
  const std::size_t loads = callsOf("GetGameById");
  // The result is the number of held replies let go; 1 shows that the action sent a single request
  // and was still waiting for it.
  EXPECT_EQ(gateway().release(c.method), 1u);
  if (c.toast.isEmpty()) {
    // Success reloads the page.
    EXPECT_TRUE(waitUntil([&] { return callsOf("GetGameById") == loads + 1; }));
    ASSERT_TRUE(settled(page));
    EXPECT_EQ(page->body(), Body::list);
  } else {
    EXPECT_TRUE(waitUntil([&] { return toastText() == c.toast; })) << toastText().toStdString();
    // A refusal must not refresh the page. An absence cannot be waited for, so the loop runs for
    // 30 ms to give a stray load time to show up in the count.
    pumpFor(std::chrono::milliseconds(30));
    EXPECT_EQ(callsOf("GetGameById"), loads);
  }
}

// Each of the three actions appears once accepted and once refused, and its two rows use different
// disturbances. The accepted backup starts with a draft beside the published version and so passes
// through replaceDraftView; the refused one starts from a lone removed version.
INSTANTIATE_TEST_SUITE_P(Actions, ActionEndingTest,
                         ::testing::Values(EndingCase{"RemoveWhileResized",
                                                      {"PUBLISHED"},
                                                      0,
                                                      "removeIcon",
                                                      "deleteGameView",
                                                      "removeButton",
                                                      "DeprecatePublishGame",
                                                      accepting<DeprecatePublishGameReply>(),
                                                      "",
                                                      Meanwhile::resized},
                                           EndingCase{"RemoveRefusedWhileReloaded",
                                                      {"PUBLISHED"},
                                                      0,
                                                      "removeIcon",
                                                      "deleteGameView",
                                                      "removeButton",
                                                      "DeprecatePublishGame",
                                                      "",
                                                      "Delete failed. Please try again.",
                                                      Meanwhile::reloaded},
                                           EndingCase{"DeleteDraftWhileReloaded",
                                                      {"PUBLISHED", "DRAFT"},
                                                      1,
                                                      "deleteDraftIcon",
                                                      "deleteDraftGameView",
                                                      "deleteButton",
                                                      "DeleteDraftGame",
                                                      accepting<DeleteDraftGameReply>(),
                                                      "",
                                                      Meanwhile::reloaded},
                                           EndingCase{"DeleteDraftRefusedWhileResized",
                                                      {"PUBLISHED", "DRAFT"},
                                                      1,
                                                      "deleteDraftIcon",
                                                      "deleteDraftGameView",
                                                      "deleteButton",
                                                      "DeleteDraftGame",
                                                      "",
                                                      "Delete failed. Please try again.",
                                                      Meanwhile::resized},
                                           EndingCase{"BackupWhileReloaded",
                                                      {"PUBLISHED", "DRAFT"},
                                                      0,
                                                      "backupButton",
                                                      "replaceDraftView",
                                                      "replaceButton",
                                                      "BackupToDraftGame",
                                                      accepting<BackupToDraftGameReply>(),
                                                      "",
                                                      Meanwhile::reloaded},
                                           EndingCase{"BackupRefusedWhileResized",
                                                      {"DEPRECATED"},
                                                      0,
                                                      "backupButton",
                                                      "",
                                                      "",
                                                      "BackupToDraftGame",
                                                      "",
                                                      "Backup to draft failed, please retry.",
                                                      Meanwhile::resized}),
                         [](const auto& info) { return std::string(info.param.name); });

// One picture in each of the three lists. mobileready is left for the caller to set, because it
// decides whether the publish stops at the mobile warning.
Game featuredDraft() {
  Game draft = version("DRAFT");
  draft.add_defaultfeatured()->set_url("d0");
  draft.add_featured()->set_url("k0");
  draft.add_mobilefeatured()->set_url("m0");
  return draft;
}

// The parameter is just the disturbance; the scripted replies are the same for both runs.
class PublishWithoutItsCardTest : public SpaceActionsTest, public ::testing::WithParamInterface<Meanwhile> {};

// The draft is the space's only version and has nothing to pay: nothing is left to ask once the
// gateway's draft arrives, so the publish goes on and ends with the page's reload.
TEST_P(PublishWithoutItsCardTest, ThePublishGoesOnAndReloadsThePage) {
  Game draft = featuredDraft();
  // With false here the flow would stop at mobileReadyAlert, as the stopped publish below does,
  // and would need an answer.
  draft.set_mobileready(true);
  SpaceView* page = openPage({draft});
  ASSERT_TRUE(settled(page));
  gateway().script("UpdateGameInfo", answer(accepting<UpdateGameInfoReply>()));
  // This reply lists no items, so the flow has nothing to check out and goes straight on to
  // PublishDraftGame.
  gateway().script("GetGameItems", answer(accepting<GetGameItemsReply>()));
  gateway().script("PublishDraftGame", answer(accepting<PublishDraftGameReply>()));
  // Held from here on, after the page has settled; scripted earlier, it would have blocked the
  // page's first load instead of the publish's own read of the draft.
  gateway().script("GetGameById", held(versionsReply({draft})));
  const std::size_t reads = callsOf("GetGameById");
  click(page->list()->cards()[0]->findChild<QWidget*>("publishButton"));
  // The form's button has the same object name as the card's, so press() is given the dialog to
  // look in.
  ASSERT_TRUE(press("publishSpaceInfoView", "publishButton"));
  // The gateway's draft is on its way.
  ASSERT_TRUE(waitUntil([&] { return callsOf("GetGameById") == reads + 1; }));
  EXPECT_TRUE(app().mainPageStore().publishing());
  // Later reads are answered at once while the earlier request stays held, which the release below
  // confirms by returning 1. Without this the reload that ends the publish would hang as well.
  gateway().script("GetGameById", answer(versionsReply({draft})));

  disturb(page, GetParam(), {draft});
  // Both counts come after the disturbance, so a reload made by disturb() is not taken for the one
  // the publish makes.
  const std::size_t published = callsOf("PublishDraftGame");
  const std::size_t loads = callsOf("GetGameById");
  EXPECT_EQ(gateway().release("GetGameById"), 1u);
  // The request alone is not the end of the publish: the store's flag has to drop too, which is
  // why both are awaited together.
  ASSERT_TRUE(
      waitUntil([&] { return callsOf("PublishDraftGame") == published + 1 && !app().mainPageStore().publishing(); }));
  // The publish reloads the page.
  EXPECT_TRUE(waitUntil([&] { return callsOf("GetGameById") == loads + 1; }));
  EXPECT_TRUE(dialogs().empty());
  EXPECT_EQ(toastText(), "");
}

INSTANTIATE_TEST_SUITE_P(Disturbances, PublishWithoutItsCardTest,
                         ::testing::Values(Meanwhile::resized, Meanwhile::reloaded),
                         [](const auto& info) { return meanwhileName(info.param); });

// A publish stopped after its info save (here at the mobile warning) leaves the page showing the
// saved name and picture, on the header and on the cards.
TEST_F(SpaceActionsTest, AStoppedPublishShowsTheSavedNameAndPicture) {
  SpaceView* page = openPage({version("PUBLISHED"), featuredDraft()});
  ASSERT_TRUE(settled(page));
  SpaceStateCard* main = page->list()->cards()[0];
  // The starting state is checked so that the picture and banner found at the end can be put down
  // to the save.
  EXPECT_FALSE(main->findChild<QWidget*>("versionPicture")->isVisible());
  EXPECT_TRUE(page->header()->findChild<QWidget*>("defaultBanner")->isVisible());
  gateway().script("UpdateGameInfo", answer(accepting<UpdateGameInfoReply>()));
  // The page is already loaded, so this answer serves the publish's read of the draft. mobileready
  // false brings up the warning that stops the flow after the save.
  Game notReady = featuredDraft();
  notReady.set_mobileready(false);
  gateway().script("GetGameById", answer(versionsReply({notReady})));

  click(page->list()->cards()[1]->findChild<QWidget*>("publishButton"));
  QWidget* form = dialog("publishSpaceInfoView");
  ASSERT_TRUE(form);
  auto* nameField = form->findChild<QWidget*>("nameBox")->findChild<dorvel::widgets::TextField*>();
  ASSERT_TRUE(nameField);
  // Qt gives keyboard focus to widgets in the active window, so the dialog's window is made active
  // before the editor is focused.
  QApplication::setActiveWindow(nameField->window());
  nameField->focusEditor();
  // Ctrl+A selects the name already in the field, so the typed text replaces it rather than being
  // added to it.
  QTest::keyClick(nameField->editor(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(nameField->editor(), "Renamed Space");
  ASSERT_TRUE(press("publishSpaceInfoView", "publishButton"));
  ASSERT_TRUE(waitUntil([&] { return dialog("mobileReadyAlert") != nullptr; }));
  // Cancelling ends the flow, so the publishing flag is expected to be down straight afterwards,
  // with no waiting.
  ASSERT_TRUE(press("mobileReadyAlert", "cancelButton"));
  EXPECT_FALSE(app().mainPageStore().publishing());

  auto* name = page->header()->findChild<dorvel::widgets::ElidedLabel*>("spaceName");
  ASSERT_TRUE(name);
  EXPECT_EQ(name->text(), "Renamed Space");
  QWidget* banner = page->header()->findChild<QWidget*>("banner");
  ASSERT_TRUE(banner);
  EXPECT_TRUE(banner->isVisible());
  EXPECT_FALSE(page->header()->findChild<QWidget*>("defaultBanner")->isVisible());
  // The first card's record took the saved screenshots; the page was not reloaded.
  EXPECT_EQ(page->list()->cards()[0], main);
  EXPECT_TRUE(main->findChild<QWidget*>("versionPicture")->isVisible());
}

// The backend backs up every version the card offers it on; a removed one becomes a new draft.
TEST_F(SpaceActionsTest, ARemovedVersionBacksUpToADraft) {
  MainPageStore& store = app().mainPageStore();
  // Draft first, then the published version: the space is left with a single removed version and
  // no draft, so the backup has nothing to replace and asks nothing.
  ASSERT_TRUE(await(store.deleteDraftGame("g-forest")));
  ASSERT_TRUE(await(store.deprecatePublishGame("g-forest")));
  // The selected record holds just an id and a name. The versions the page shows have to come from
  // its own load.
  Game forest;
  forest.set_id("g-forest");
  forest.set_name("Ann's Forest");
  store.setSelectedGame(forest);
  // Built by hand because openPage() takes a list of versions, while here the backend must supply
  // them. Adding the page to the layout makes the window its parent and owner.
  auto* page = new SpaceView(app().pageStores());
  window()->layout()->addWidget(page);
  ASSERT_TRUE(settled(page));
  ASSERT_EQ(page->body(), Body::list);
  ASSERT_EQ(page->list()->cards().size(), 1u);
  SpaceStateCard* removed = page->list()->cards()[0];
  ASSERT_EQ(removed->status(), SpaceStatus::Deprecate);
  click(removed->findChild<QWidget*>("backupButton"));
  // The body is tested first, so the cards are counted once the list is showing again. The count
  // goes from 1 to 2: the removed version stays and a draft joins it.
  ASSERT_TRUE(waitUntil([&] { return page->body() == Body::list && page->list()->cards().size() == 2; }))
      << toastText().toStdString();
  EXPECT_EQ(page->versions()[0]->status(), "DEPRECATED");
  EXPECT_EQ(page->versions()[1]->status(), "DRAFT");
  EXPECT_EQ(toastText(), "");
}

}  // namespace
