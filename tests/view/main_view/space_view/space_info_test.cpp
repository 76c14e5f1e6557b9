// The space information dialogs: the enabling rule, maximum players, the saved lists, the records
// after a save, and the screenshot grid with its uploads (the uploads answer as the tests say, but
// one goes through the store's uploader to the backend's file server; the save goes to the backend).
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoro/QCoroTimer>
#include <QImage>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dorvel/utils/paths.h"
#include "dorvel/view/main_view/mobx/main_page_store.h"
#include "dorvel/view/main_view/space_view/max_players.h"
#include "dorvel/view/main_view/space_view/new_screen_shot_card.h"
#include "dorvel/view/main_view/space_view/space_info_view.h"
#include "dorvel/view/main_view/space_view/space_screen_shot_card.h"
#include "dorvel/widgets/input_boxes.h"
#include "dorvel/widgets/screenshot_card.h"
#include "tests/support/paint_recorder.h"
#include "tests/view/main_view/space_view/space_fixture.h"

namespace {

using namespace dorvel::main_view;
using namespace vellix::test;
using dorvel::screenshot::UploadedPicture;
using dorvel::screenshot::UploadProgress;
using dorvel::widgets::progressText;

// Uploads that end when the test says so.
struct ScriptedUploads {
  // One upload, shared by the test, which ends it, and the coroutine, which waits on it. `ended`
  // without a `result` is a failed upload.
  struct Upload {
    QString path;
    std::shared_ptr<UploadProgress> progress;
    bool ended = false;
    std::optional<UploadedPicture> result;
  };
  std::vector<std::shared_ptr<Upload>> uploads;
  QString picked;
  int picks = 0;

  // Polls `ended` from the event loop, so the test must keep the loop running for an end to be
  // noticed. The pointer is taken by value because the coroutine frame has to own it across each
  // suspension.
  static QCoro::Task<std::optional<UploadedPicture>> untilEnded(std::shared_ptr<Upload> upload) {
    while (!upload->ended) co_await QCoro::sleepFor(std::chrono::milliseconds(2));
    co_return upload->result;
  }

  // Both callbacks capture `this`, so this object must stay where it is for as long as a dialog
  // can call them. Uploads are appended as they start, which makes an index into `uploads` the
  // start order.
  ScreenShotServices services() {
    return ScreenShotServices{[this](QString path, std::shared_ptr<UploadProgress> progress) {
                                auto upload = std::make_shared<Upload>(Upload{path, progress});
                                uploads.push_back(upload);
                                return untilEnded(upload);
                              },
                              [this] {
                                ++picks;
                                return picked;
                              }};
  }
  // Ends the upload at `index`, counted in start order. finish(1, true) gives addresses ending in
  // d1, k1 and m1; with `ok` false the result stays empty. Setting `ended` first doesn't matter,
  // as the waiting coroutine can't resume before control returns to the loop.
  void finish(std::size_t index, bool ok) {
    uploads[index]->ended = true;
    if (ok) {
      const std::string n = std::to_string(index);
      uploads[index]->result = UploadedPicture{"https://f/d" + n, "https://f/k" + n, "https://f/m" + n};
    }
  }
};

// The letter of an address names its list and the digit its entry, so a test can read the order
// straight from the addresses. sourceRecord(2) has d0, d1 in the default list, k0, k1 in the
// desktop one and m0, m1 in the mobile one; sourceRecord(0) leaves all three empty.
Game sourceRecord(int screenshots) {
  Game game = version("DRAFT");
  game.set_description("About");
  for (int i = 0; i < screenshots; ++i) {
    game.add_defaultfeatured()->set_url("d" + std::to_string(i));
    game.add_featured()->set_url("k" + std::to_string(i));
    game.add_mobilefeatured()->set_url("m" + std::to_string(i));
  }
  return game;
}

// Opens the dialogs on a record the test keeps hold of, with scripted uploads in place of the
// store's. The test decides when an upload ends and can read from the record what a save wrote.
class SpaceInfoTest : public SpaceScreenTest {
 protected:
  void SetUp() override {
    SpaceScreenTest::SetUp();
    picture_ = (home() / "picture.png").string();
    // Exactly the smallest size the dialog accepts; one pixel less in width is refused, as
    // ATooSmallPictureIsRefused shows.
    QImage image(1440, 648, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    ASSERT_TRUE(image.save(QString::fromStdString(picture_)));
    uploads_.picked = QString::fromStdString(picture_);
  }
  std::filesystem::path home() const { return recordFile().parent_path(); }

  SpaceInfoView* openEdit(Game game, std::function<void()> onSaved = {}) {
    // The dialog gets the same shared record the test holds, so values written by a save can be
    // read through `record_`. A second call replaces `record_` with the newer dialog's record.
    record_ = std::make_shared<Game>(std::move(game));
    return showEditSpaceInfoAlert(window(), app().mainPageStore(), record_, std::move(onSaved), uploads_.services());
  }
  // Adds the picked picture; ends once its upload started.
  void add(SpaceInfoView* view) {
    // The count is taken before the click because the upload may start at once or only on a later
    // turn of the loop. A failed ASSERT in this helper leaves the helper only, not the test that
    // called it.
    const std::size_t before = uploads_.uploads.size();
    click(view->grid()->addTile());
    ASSERT_TRUE(waitUntil([&] { return uploads_.uploads.size() == before + 1; }));
  }
  // Until 100 ms pass without a paint of the window: the dialog has settled (opening, cells
  // coming and going, layout).
  void settlePaints() {
    // Both counters are added up below, so the empty area has no effect: a paint counts wherever
    // it falls.
    PaintRecorder settling(window(), [] { return QRect(); });
    settling.setRecording(true);
    // No count equals -1, so the first check can't pass and at least two rounds run. With no
    // paints at all, round one compares 0 with -1 and pumps, and round two compares 0 with 0 and
    // ends the wait.
    int seen = -1;
    ASSERT_TRUE(waitUntil([&] {
      const int now = settling.inside() + settling.outside();
      const bool quiet = now == seen;
      seen = now;
      pumpFor(std::chrono::milliseconds(100));
      return quiet;
    }));
  }

  std::string picture_;
  // Must be the source of the services for openEdit(); a dialog opened with other services doesn't
  // report here.
  ScriptedUploads uploads_;
  GameRecord record_;
};

// One state of the form and whether it may be saved. `uploading` adds a running upload beside the
// `screenshots` the record brings.
struct EnableCase {
  const char* name;
  QString text;
  QString players;
  int screenshots;
  bool uploading;
  bool enabled;
};

class EnableRuleTest : public SpaceInfoTest, public ::testing::WithParamInterface<EnableCase> {};

TEST_P(EnableRuleTest, SaveFollowsTheForm) {
  const EnableCase& c = GetParam();
  SpaceInfoView* view = openEdit(sourceRecord(c.screenshots));
  // The upload starts before the texts are set and is never ended here, so it is still running
  // when the rule is read.
  if (c.uploading) add(view);
  view->name()->setText(c.text);
  view->maxPlayers()->setText(c.players);
  // The rule and the button are checked apart, since a button that wasn't refreshed after the last
  // change would differ from the rule.
  EXPECT_EQ(view->enableSave(), c.enabled);
  EXPECT_EQ(view->saveButton()->isActive(), c.enabled);
}

// Each refused row breaks a single condition, so a failing row points at the condition at fault.
// The limits are tested from both sides: 64 characters pass and 65 don't, 30 players pass and 31
// don't. The Uploading row has a valid name, valid players and a finished screenshot, which leaves
// the running upload as the only reason to refuse.
INSTANTIATE_TEST_SUITE_P(Forms, EnableRuleTest,
                         ::testing::Values(EnableCase{"SixtyFourCharacters", QString(64, 'a'), "8", 1, false, true},
                                           EnableCase{"SixtyFiveCharacters", QString(65, 'a'), "8", 1, false, false},
                                           EnableCase{"EmptyName", "", "8", 1, false, false},
                                           EnableCase{"BlankName", "   ", "8", 1, false, false},
                                           EnableCase{"NoPlayers", "Name", "", 1, false, false},
                                           EnableCase{"OnePlayer", "Name", "1", 1, false, false},
                                           EnableCase{"ThirtyOnePlayers", "Name", "31", 1, false, false},
                                           EnableCase{"ThirtyPlayers", "Name", "30", 1, false, true},
                                           EnableCase{"NoScreenshot", "Name", "8", 0, false, false},
                                           EnableCase{"Uploading", "Name", "8", 1, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// `stored` is the value in the record, `act` what the user does to the control, and `shown` the
// text the field must hold afterwards.
struct PlayersCase {
  const char* name;
  int stored;
  std::function<void(MaxPlayers*)> act;
  QString shown;
};

class MaxPlayersTest : public SpaceInfoTest, public ::testing::WithParamInterface<PlayersCase> {};

TEST_P(MaxPlayersTest, StepsAndLeavingTheFieldClamp) {
  Game game = sourceRecord(1);
  // Replaces the 8 that every record from version() starts with.
  game.set_maxplayer(GetParam().stored);
  SpaceInfoView* view = openEdit(game);
  GetParam().act(view->maxPlayersControl());
  EXPECT_EQ(view->maxPlayers()->text(), GetParam().shown);
}

// Replaces the field's text by key presses and then leaves the field. Going through the keyboard
// puts the text under the editor's own input rules, which setText() might pass by.
void type(MaxPlayers* control, const QString& text) {
  // Keyboard focus goes to a widget of the active window, so the window is activated before the
  // editor is focused.
  QApplication::setActiveWindow(control->window());
  control->field()->focusEditor();
  // Selecting all and deleting comes first, or the new text would join the old: "1" typed after
  // "8" would make 81 rather than 1.
  QTest::keyClick(control->field()->editor(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(control->field()->editor(), Qt::Key_Backspace);
  if (!text.isEmpty()) QTest::keyClicks(control->field()->editor(), text);
  // Called directly, so the clamp doesn't depend on the focus really moving to another widget.
  control->clampOnLeave();
}

// Opening doesn't clamp, so a stored 0 shows as 0, and one step up from there gives 1, still under
// the minimum of 2. Stepping down stops at 2. Leaving the field clamps: 1 becomes 2, 45 becomes
// 30, and an emptied field goes back to 8. LettersRefused doesn't call type() and so never leaves
// the field, which means the editor itself has to drop the letter.
INSTANTIATE_TEST_SUITE_P(
    Fields, MaxPlayersTest,
    ::testing::Values(PlayersCase{"ZeroOpensAsZero", 0, [](MaxPlayers*) {}, "0"},
                      PlayersCase{"IncreaseFromZero", 0, [](MaxPlayers* c) { click(c->increaseButton()); }, "1"},
                      PlayersCase{"IncreaseTwice", 0,
                                  [](MaxPlayers* c) {
                                    click(c->increaseButton());
                                    click(c->increaseButton());
                                  },
                                  "2"},
                      PlayersCase{"DecreaseStopsAtTwo", 2, [](MaxPlayers* c) { click(c->decreaseButton()); }, "2"},
                      PlayersCase{"TypedOne", 8, [](MaxPlayers* c) { type(c, "1"); }, "2"},
                      PlayersCase{"TypedFortyFive", 8, [](MaxPlayers* c) { type(c, "45"); }, "30"},
                      PlayersCase{"Emptied", 8, [](MaxPlayers* c) { type(c, ""); }, "8"},
                      PlayersCase{"LettersRefused", 8,
                                  [](MaxPlayers* c) { QTest::keyClicks(c->field()->editor(), "x"); }, "8"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SpaceInfoTest, FeaturedGoesFirstOnSave) {
  SpaceInfoView* view = openEdit(sourceRecord(3));
  // Marks the middle entry. It moves to the front and the others keep their order, so 0, 1, 2 is
  // saved as 1, 0, 2. The three lists must be reordered alike, or an entry's versions would no
  // longer share one index.
  view->grid()->setThumbnail(view->screenShots()[1]);
  const auto urls = view->savedUrls();
  EXPECT_EQ(urls.defaultUrls, (std::vector<std::string>{"d1", "d0", "d2"}));
  EXPECT_EQ(urls.desktopUrls, (std::vector<std::string>{"k1", "k0", "k2"}));
  EXPECT_EQ(urls.mobileUrls, (std::vector<std::string>{"m1", "m0", "m2"}));
}

TEST_F(SpaceInfoTest, UnequalListLengthsFallBackToTheDefaultAddresses) {
  Game game = sourceRecord(2);
  // Leaves one desktop address for two default ones. They can't be paired by index any more, so
  // the desktop list is replaced as a whole by d0, d1, while the mobile list still has two and
  // keeps its own.
  game.mutable_featured()->RemoveLast();
  SpaceInfoView* view = openEdit(game);
  const auto urls = view->savedUrls();
  EXPECT_EQ(urls.desktopUrls, (std::vector<std::string>{"d0", "d1"}));
  EXPECT_EQ(urls.mobileUrls, (std::vector<std::string>{"m0", "m1"}));
  // The opposite case: a desktop address without any default one makes no entry, so the grid is
  // empty and saving is refused for want of a screenshot.
  Game none = sourceRecord(0);
  none.add_featured()->set_url("k");
  SpaceInfoView* empty = openEdit(none);
  EXPECT_TRUE(empty->screenShots().empty());
  EXPECT_FALSE(empty->enableSave());
}

TEST_F(SpaceInfoTest, EditSaveKeepsTheDialogRunsOnSavedAndWritesTheRecord) {
  // Scripted before save() so that the request finds an accepting reply.
  gateway().script("UpdateGameInfo", answer(accepting<UpdateGameInfoReply>()));
  int saved = 0;
  SpaceInfoView* view = openEdit(sourceRecord(1), [&] { ++saved; });
  // The spaces around the name must come through unchanged, both in the record and in the request.
  view->name()->setText(" New name ");
  view->save();
  ASSERT_TRUE(waitUntil([&] { return saved == 1; }));
  EXPECT_EQ(toastText(), "Save successfully.");
  EXPECT_TRUE(dialog("editSpaceInfoView"));
  EXPECT_EQ(record_->name(), " New name ");
  // sourceRecord() sets no mime type, so this value can only have been written by the save.
  EXPECT_EQ(record_->featured(0).mime(), "image/jpeg");
  // Reads the request as the gateway received it, which checks the sending apart from the update
  // of the local record.
  const auto sent = gateway().calls("UpdateGameInfo").back().requestAs<UpdateGameInfoArgs>();
  EXPECT_EQ(sent.name(), " New name ");
  EXPECT_EQ(sent.maxplayer(), 8);
}

TEST_F(SpaceInfoTest, PublishSaveClosesThenRunsOnChangedThenOnPublishAndUpdatesAllThreeRecords) {
  gateway().script("UpdateGameInfo", answer(accepting<UpdateGameInfoReply>()));
  auto versionRecord = std::make_shared<Game>(sourceRecord(1));
  // Starts without screenshots, so the m0 expected at the end shows that the save copied the lists
  // and not just the name.
  auto mainRecord = std::make_shared<Game>(version("PUBLISHED"));
  // The store's selected game is a third record of its own, and has to be updated beside the two
  // passed to the dialog.
  app().mainPageStore().setSelectedGame(version("PUBLISHED"));
  std::vector<std::string> order;
  // The publish callback is passed before the changed callback, though they must run the other way
  // round. Each notes whether a dialog is still visible as it runs, so an entry ending in "-open"
  // would mean that the callback came before the dialog closed.
  SpaceInfoView* view = showPublishSpaceInfoAlert(
      window(), app().mainPageStore(), versionRecord, mainRecord,
      [&] { order.push_back(dialogs().empty() ? "publish" : "publish-open"); },
      [&] { order.push_back(dialogs().empty() ? "changed" : "changed-open"); }, uploads_.services());
  view->name()->setText("Published name");
  view->save();
  // Waits for both callbacks; a wait for the first alone could compare the list too early.
  ASSERT_TRUE(waitUntil([&] { return order.size() == 2; }));
  EXPECT_EQ(order, (std::vector<std::string>{"changed", "publish"}));
  EXPECT_EQ(versionRecord->name(), "Published name");
  EXPECT_EQ(mainRecord->name(), "Published name");
  EXPECT_EQ(app().mainPageStore().selectedGame().name(), "Published name");
  EXPECT_EQ(mainRecord->mobilefeatured(0).url(), "m0");
}

TEST_F(SpaceInfoTest, AFailedPublishSaveKeepsTheDialog) {
  gateway().script("UpdateGameInfo", unavailable());
  // Both callbacks share the counter, so a zero at the end rules out either of them having run.
  int calls = 0;
  SpaceInfoView* view = showPublishSpaceInfoAlert(
      window(), app().mainPageStore(), std::make_shared<Game>(sourceRecord(1)), std::make_shared<Game>(),
      [&] { ++calls; }, [&] { ++calls; }, uploads_.services());
  view->save();
  // The toast marks the end of the failed save. Checking the dialog and the counter before it
  // would prove nothing, as the reply might still be on its way.
  ASSERT_TRUE(waitUntil([] { return toastText() == "Publish failed, please retry."; }));
  EXPECT_TRUE(dialog("publishSpaceInfoView"));
  EXPECT_EQ(calls, 0);
}

TEST_F(SpaceInfoTest, TheLimitCountsUploadsAndADeleteOpensTheDialogAgain) {
  SpaceInfoView* view = openEdit(sourceRecord(9));
  // Nine loaded entries and one running upload make ten, which is the limit, although the tenth
  // has no addresses yet.
  add(view);
  EXPECT_EQ(view->screenShots().size(), 10u);
  const int picks = uploads_.picks;
  click(view->grid()->addTile());
  // The refusal has to come before the file picker opens, so the number of picks must not change.
  EXPECT_EQ(uploads_.picks, picks);
  EXPECT_EQ(toastText(), QString::fromUtf8("You can\u2019t upload more than 10 screenshots."));
  // Deleting a loaded entry takes the count from ten to nine while the upload is still running,
  // and that frees the place the next add() needs.
  view->deleteScreenShot(view->screenShots()[0]);
  add(view);
  EXPECT_EQ(uploads_.picks, picks + 1);
}

TEST_F(SpaceInfoTest, ATooSmallPictureIsRefused) {
  // One pixel too narrow and just high enough, so the width alone causes the refusal.
  QImage small(1439, 648, QImage::Format_RGB32);
  small.fill(Qt::red);
  const QString path = QString::fromStdString((home() / "small.png").string());
  ASSERT_TRUE(small.save(path));
  uploads_.picked = path;
  SpaceInfoView* view = openEdit(sourceRecord(0));
  click(view->grid()->addTile());
  ASSERT_TRUE(waitUntil([] { return toastText() == "Screenshots minimum dimensions should be: 1440*648."; }));
  // The size is checked before anything is listed or sent: neither an entry nor an upload may be
  // left behind.
  EXPECT_TRUE(view->screenShots().empty());
  EXPECT_TRUE(uploads_.uploads.empty());
}

// `finishOk` needs one value for each of the `added` uploads, as an upload left out would go on
// running and the test would wait for it in vain.
struct FeaturedCase {
  const char* name;
  int loaded;
  int added;
  bool deleteFirstWhileUploading;
  std::vector<bool> finishOk;  // per added upload, in order
  std::vector<bool> featured;  // per entry at the end
};

class FeaturedDecisionTest : public SpaceInfoTest, public ::testing::WithParamInterface<FeaturedCase> {};

TEST_P(FeaturedDecisionTest, TheMarkIsDecidedWhenTheUploadEnds) {
  const FeaturedCase& c = GetParam();
  SpaceInfoView* view = openEdit(sourceRecord(c.loaded));
  for (int i = 0; i < c.added; ++i) add(view);
  // Runs before any upload ends, so each upload finds the already shortened list when it finishes.
  if (c.deleteFirstWhileUploading) view->deleteScreenShot(view->screenShots()[0]);
  for (std::size_t i = 0; i < c.finishOk.size(); ++i) {
    uploads_.finish(i, c.finishOk[i]);
    ASSERT_TRUE(waitUntil([&] { return !view->grid()->cards().empty() || view->screenShots().empty(); }));
  }
  ASSERT_TRUE(waitUntil([&] {
    return std::none_of(view->screenShots().begin(), view->screenShots().end(),
                        [](const ScreenShotRef& e) { return e->isUploading; });
  }));
  // More turns of the loop, so that work queued when an upload ended can run before the marks are
  // read.
  pumpFor(std::chrono::milliseconds(20));
  std::vector<bool> featured;
  for (const ScreenShotRef& entry : view->screenShots()) featured.push_back(entry->isFeatured);
  EXPECT_EQ(featured, c.featured);
}

// An upload that ends as the only entry is featured; one that ends beside others isn't. Two
// uploads started in an empty grid therefore both stay unmarked, since each ends beside the other.
// With one loaded entry deleted during the upload, the upload is left alone and takes the mark.
// With two loaded and the first deleted, the second loaded one has it.
INSTANTIATE_TEST_SUITE_P(
    Uploads, FeaturedDecisionTest,
    ::testing::Values(FeaturedCase{"FirstIntoAnEmptyGrid", 0, 1, false, {true}, {true}},
                      FeaturedCase{"AddedBesideOthers", 1, 1, false, {true}, {true, false}},
                      FeaturedCase{"TwoConcurrentFirstUploads", 0, 2, false, {true, true}, {false, false}},
                      FeaturedCase{"DeletingTheFeaturedWhileTheOnlyUploadRuns", 1, 1, true, {true}, {true}},
                      FeaturedCase{"DeletingTheFeaturedBesideAnotherWhileUploading", 2, 1, true, {true}, {true, false}},
                      FeaturedCase{"AFailedUploadRemovesItsEntry", 4, 1, false, {false}, {true, false, false, false}}),
    [](const auto& info) { return std::string(info.param.name); });

// `deleted` and `kept` are both places in the list as it stood before the delete, loaded entries
// first and uploads after them.
struct IdentityCase {
  const char* name;
  std::vector<std::string> loaded;  // the addresses of the entries the record brings
  int added;                        // uploads started after them
  std::size_t deleted;              // the entry deleted while the uploads run
  std::vector<std::size_t> kept;    // the entries left, by their place before the delete
};

class DeleteByIdentityTest : public SpaceInfoTest, public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(DeleteByIdentityTest, OnlyTheDeletedEntryGoesAndTheUploadsEndOnTheirOwn) {
  const IdentityCase& c = GetParam();
  Game game = sourceRecord(0);
  for (const std::string& url : c.loaded) {
    // The same address goes into all three lists, which keeps them equally long and makes two
    // entries with one address alike in every version.
    for (auto* list : {game.mutable_defaultfeatured(), game.mutable_featured(), game.mutable_mobilefeatured()}) {
      list->Add()->set_url(url);
    }
  }
  SpaceInfoView* view = openEdit(game);
  for (int i = 0; i < c.added; ++i) add(view);
  // A copy on purpose: the view's own list changes with the delete, while the places in the case
  // refer to the order before it.
  const ScreenShots before = view->screenShots();
  view->deleteScreenShot(before[c.deleted]);
  ScreenShots expected;
  for (std::size_t index : c.kept) expected.push_back(before[index]);
  // Reads the entries off the cards, so the grid is checked against the same expectation as the
  // view's list.
  auto shownByTheGrid = [&] {
    ScreenShots shown;
    for (SpaceScreenShotCard* card : view->grid()->cards()) shown.push_back(card->entity());
    return shown;
  };
  // Compared right after the delete, with no turn of the loop between, so list and grid must both
  // change within the call.
  EXPECT_EQ(view->screenShots(), expected);
  EXPECT_EQ(shownByTheGrid(), expected);
  // An upload that ends, also that of the deleted entry, changes its own entry only.
  for (std::size_t i = 0; i < uploads_.uploads.size(); ++i) uploads_.finish(i, true);
  ASSERT_TRUE(waitUntil([&] {
    return std::none_of(view->screenShots().begin(), view->screenShots().end(),
                        [](const ScreenShotRef& e) { return e->isUploading; });
  }));
  // Gives the deleted entry's upload time to end too. The wait above can't see it, as that entry
  // has left the list.
  pumpFor(std::chrono::milliseconds(20));
  EXPECT_EQ(view->screenShots(), expected);
  EXPECT_EQ(shownByTheGrid(), expected);
}

// Matching by address can't tell these entries apart. With "d" loaded twice, deleting place 0 must
// leave place 1 and the other way round, and of two running uploads only the chosen one may go.
INSTANTIATE_TEST_SUITE_P(Deletes, DeleteByIdentityTest,
                         ::testing::Values(IdentityCase{"AnEmptyAddressBesideAnUpload", {""}, 1, 0, {1}},
                                           IdentityCase{"AnUploadBesideAnEmptyAddress", {""}, 1, 1, {0}},
                                           IdentityCase{"TheFirstOfTwoWithOneAddress", {"d", "d"}, 0, 0, {1}},
                                           IdentityCase{"TheSecondOfTwoWithOneAddress", {"d", "d"}, 0, 1, {0}},
                                           IdentityCase{"OneOfTwoUploads", {}, 2, 0, {1}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SpaceInfoTest, ProgressShowsOnTheUploadingCardAndAFailureShrinksTheGrid) {
  SpaceInfoView* view = openEdit(sourceRecord(4));
  // Four entries and the add tile fill one row of five cells, 73 high. A fifth entry starts a
  // second row, hence 146 below.
  EXPECT_EQ(view->grid()->height(), 73);
  add(view);
  ASSERT_TRUE(waitUntil([&] { return view->grid()->cards().size() == 5; }));
  EXPECT_EQ(view->grid()->height(), 146);
  EXPECT_FALSE(view->saveButton()->isActive());
  SpaceScreenShotCard* card = view->grid()->cards().back();
  uploads_.uploads[0]->progress->publish(0.425);
  // Read without a turn of the loop, so the card must take the published value within the call.
  EXPECT_DOUBLE_EQ(card->progress(), 0.425);
  EXPECT_EQ(progressText(card->progress()), "42.5%");
  // The veil covers the part still to come: 0.575 of 63 is 36.225. The tolerance only absorbs
  // floating-point rounding.
  EXPECT_NEAR(card->veilHeight(), (1 - 0.425) * 63, 1e-9);
  // A failure removes the entry, which brings the grid back to one row and, with no upload left
  // running, makes the save button active again.
  uploads_.finish(0, false);
  ASSERT_TRUE(waitUntil([] { return toastText() == "Upload image failed, please retry."; }));
  EXPECT_EQ(view->screenShots().size(), 4u);
  // Waited for apart from the list, since the height may follow on a later layout pass.
  ASSERT_TRUE(waitUntil([&] { return view->grid()->height() == 73; }));
  EXPECT_TRUE(view->saveButton()->isActive());
}

// The store's own upload against the backend's file server: each version is PUT to its presigned
// address, the file server keeps it and answers 200, and the grid keeps the screenshot with the
// addresses the file server serves the versions from.
TEST_F(SpaceInfoTest, AnUploadTheFileServerAcceptsKeepsTheScreenShot) {
  ScreenShotServices services = storeScreenShotServices(app().mainPageStore());
  // Only the picker is replaced; the upload function stays the store's own, which is what this
  // test is about.
  services.pickFile = [this] { return QString::fromStdString(picture_); };
  record_ = std::make_shared<Game>(sourceRecord(0));
  SpaceInfoView* view = showEditSpaceInfoAlert(window(), app().mainPageStore(), record_, {}, services);
  // Counted before the click so that only requests made by this upload are compared. Three are
  // expected, one for each version of the picture.
  const std::size_t asked = callsOf("GetMediaPresignedUrl");
  click(view->grid()->addTile());
  ASSERT_TRUE(waitUntil([&] { return view->screenShots().size() == 1 && !view->screenShots()[0]->isUploading; }));
  EXPECT_EQ(callsOf("GetMediaPresignedUrl"), asked + 3);
  const ScreenShotRef shot = view->screenShots()[0];
  EXPECT_TRUE(shot->isFeatured);
  EXPECT_TRUE(view->saveButton()->isActive());
  EXPECT_EQ(toastText(), "");
  // The port belongs to the running test server, so the prefix has to be put together here.
  const std::string media = "https://127.0.0.1:" + std::to_string(gateway().filesPort()) + "/media/";
  // Each version has half the width and height of the one before it: 1440 by 648, 720 by 324, 360
  // by 162.
  const std::vector<std::pair<std::string, QSize>> versions{
      {shot->defaultUrl, {1440, 648}}, {shot->desktopUrl, {720, 324}}, {shot->mobileUrl, {360, 162}}};
  for (const auto& [url, size] : versions) {
    ASSERT_TRUE(url.starts_with(media)) << url;
    // What follows the prefix is the name the file server keeps the upload under.
    const std::optional<std::string> stored = gateway().uploaded(url.substr(media.size()));
    ASSERT_TRUE(stored) << url;
    // Decoding the stored bytes checks the format and the size together: bytes that aren't a PNG
    // give a null image, whose size matches none of these.
    EXPECT_EQ(QImage::fromData(QByteArray::fromStdString(*stored), "png").size(), size) << url;
  }
}

TEST_F(SpaceInfoTest, ProgressRepaintsOnlyTheUploadingCard) {
  SpaceInfoView* view = openEdit(sourceRecord(2));
  add(view);
  ASSERT_TRUE(waitUntil([&] { return view->grid()->cards().size() == 3; }));
  SpaceScreenShotCard* card = view->grid()->cards().back();
  ASSERT_TRUE(card->entity()->isUploading);
  // Recording has to wait for the dialog to come to rest, or its opening paints would count as
  // paints outside the card.
  settlePaints();
  // The area is worked out inside the callback, from the card's place in the window at the time of
  // the call.
  PaintRecorder paints(window(), [&] { return QRect(card->mapTo(window(), QPoint(0, 0)), card->size()); });
  paints.setRecording(true);
  uploads_.uploads[0]->progress->publish(0.3);
  // The first value must be painted before the second is published, as Qt may merge two pending
  // updates into one repaint.
  ASSERT_TRUE(waitUntil([&] { return paints.inside() > 0; }));
  uploads_.uploads[0]->progress->publish(0.6);
  pumpFor(std::chrono::milliseconds(30));
  EXPECT_EQ(paints.outside(), 0) << paints.outsideWidgets();
}

// The first click into the form moves the focus from the panel to the form's scroll area, and
// neither draws it: the click repaints nothing around the add tile (nothing picked).
TEST_F(SpaceInfoTest, TheFocusAClickMovesIntoTheFormRepaintsNothing) {
  // With nothing picked, the click changes no list and starts no upload, so the focus change is
  // all that could cause other repaints.
  uploads_.picked.clear();
  SpaceInfoView* view = openEdit(sourceRecord(2));
  settlePaints();
  // Without the focus on the panel at the start, the click wouldn't make the move this test is
  // about.
  ASSERT_EQ(QApplication::focusWidget(), view);
  QWidget* tile = view->grid()->addTile();
  PaintRecorder paints(window(), [&] { return QRect(tile->mapTo(window(), QPoint(0, 0)), tile->size()); });
  paints.setRecording(true);
  click(tile);
  // Shows that the click reached the tile. The next check shows that the focus did move; without
  // both, a count of zero paints would prove nothing.
  ASSERT_EQ(uploads_.picks, 1);
  ASSERT_NE(QApplication::focusWidget(), view);
  // The tile's own repaint comes in the same pass as any the focus change asked for.
  tile->update();
  ASSERT_TRUE(waitUntil([&] { return paints.inside() > 0; }));
  EXPECT_EQ(paints.outside(), 0) << paints.outsideWidgets();
}

// What changes the list while a fifth screenshot uploads (four came with the record), and when the
// change has reached the list.
struct CellsCase {
  const char* name;
  std::function<void(SpaceInfoView*, ScriptedUploads&)> change;
  std::function<bool(SpaceInfoView*)> applied;
};

class CellsTest : public SpaceInfoTest, public ::testing::WithParamInterface<CellsCase> {};

// Each entry keeps its cell (and the add tile stays) whatever happens to the others; the cells
// stand in list order, four after the add tile, then five to a row.
TEST_P(CellsTest, EveryEntryKeepsItsCellInItsPlace) {
  SpaceInfoView* view = openEdit(sourceRecord(4));
  add(view);
  ASSERT_TRUE(waitUntil([&] { return view->grid()->cards().size() == 5 && view->grid()->cards()[4]->isVisible(); }));
  // Maps each entry to its card. A QPointer turns null when its card is destroyed, so a new card
  // can't pass for the old one even if it gets the same address in memory.
  std::map<const ScreenShotEntity*, QPointer<SpaceScreenShotCard>> before;
  for (SpaceScreenShotCard* card : view->grid()->cards()) before[card->entity().get()] = card;
  const QPointer<NewScreenShotCard> tile = view->grid()->addTile();

  GetParam().change(view, uploads_);
  ASSERT_TRUE(waitUntil([&] { return GetParam().applied(view); }));

  EXPECT_EQ(view->grid()->addTile(), tile.data());
  const std::vector<SpaceScreenShotCard*>& cards = view->grid()->cards();
  // An ASSERT because the loop below uses one index for both lists.
  ASSERT_EQ(cards.size(), view->screenShots().size());
  for (std::size_t i = 0; i < cards.size(); ++i) {
    EXPECT_EQ(cards[i]->entity(), view->screenShots()[i]) << i;
    const auto kept = before.find(cards[i]->entity().get());
    // An entry added by the change isn't in the map, so only its place is checked.
    if (kept != before.end()) {
      EXPECT_EQ(cards[i], kept->second.data()) << i;
    }
  }
  // A new cell shows, and the cells move, on the next turns of the loop.
  const auto place = [](std::size_t i) {
    // The first four cells stand beside the add tile, the rest start a new row at the left. Place
    // 0 is at (162, 0), place 3 at (618, 0), place 4 at (8, 73) and place 5 at (160, 73).
    return i < 4 ? QPoint(162 + 152 * static_cast<int>(i), 0) : QPoint(8 + 152 * static_cast<int>(i - 4), 73);
  };
  EXPECT_TRUE(waitUntil([&] {
    int shown = 0;
    // Searches the grid's widgets rather than its list of cards, so a removed card that is still
    // visible makes the count too high.
    for (auto* card : view->grid()->findChildren<SpaceScreenShotCard*>("screenShotCard")) shown += card->isVisible();
    if (shown != static_cast<int>(cards.size())) return false;
    for (std::size_t i = 0; i < cards.size(); ++i) {
      if (cards[i]->mapTo(view->grid(), QPoint(0, 0)) != place(i)) return false;
    }
    return true;
  }));
}

// The conditions wait only for the list to change; the cells may follow later, which is why the
// test polls their places afterwards. AnotherIsAdded clicks the tile itself and leaves two uploads
// running, six entries in all.
INSTANTIATE_TEST_SUITE_P(
    Changes, CellsTest,
    ::testing::Values(
        CellsCase{"TheAddressesArrive", [](SpaceInfoView*, ScriptedUploads& uploads) { uploads.finish(0, true); },
                  [](SpaceInfoView* view) { return !view->screenShots().back()->isUploading; }},
        CellsCase{"TheUploadFails", [](SpaceInfoView*, ScriptedUploads& uploads) { uploads.finish(0, false); },
                  [](SpaceInfoView* view) { return view->screenShots().size() == 4; }},
        CellsCase{"AnotherBecomesFeatured",
                  [](SpaceInfoView* view, ScriptedUploads&) { view->grid()->setThumbnail(view->screenShots()[2]); },
                  [](SpaceInfoView* view) { return view->screenShots()[2]->isFeatured; }},
        CellsCase{"AnotherIsDeleted",
                  [](SpaceInfoView* view, ScriptedUploads&) { view->deleteScreenShot(view->screenShots()[1]); },
                  [](SpaceInfoView* view) { return view->screenShots().size() == 4; }},
        CellsCase{"AnotherIsAdded", [](SpaceInfoView* view, ScriptedUploads&) { click(view->grid()->addTile()); },
                  [](SpaceInfoView* view) { return view->screenShots().size() == 6; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SpaceInfoTest, AnUploadEndingAfterTheDialogClosedTouchesNothing) {
  SpaceInfoView* view = openEdit(sourceRecord(0));
  add(view);
  ASSERT_TRUE(press("editSpaceInfoView", "spaceInfoClose"));
  // Lets the closing run its course before the upload ends, so the end really comes after the
  // dialog has gone. `view` isn't used from here on, as it may be destroyed by then.
  pumpFor(std::chrono::milliseconds(20));
  uploads_.finish(0, true);
  // Much longer than the 2 ms between two polls, so the coroutine has seen the end and handed back
  // its result.
  pumpFor(std::chrono::milliseconds(50));
  EXPECT_EQ(toastText(), "");
}

// An address that could forge log lines: a line break, a made-up line and control characters.
const std::string kHostileAddress = "https://f/x.png\n2026-01-01 00:00:00 [SEVE] forged\r\x1b[31m";

// The address takes two ways into the dialog, with the record or as the result of an upload, and
// both must log it alike.
struct LoggedAddressCase {
  const char* name;
  bool fromUpload;  // else the record brings it
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of the
// struct's raw bytes.
void PrintTo(const LoggedAddressCase& row, std::ostream* out) { *out << row.name; }

class LoggedAddressTest : public SpaceInfoTest, public ::testing::WithParamInterface<LoggedAddressCase> {};

TEST_P(LoggedAddressTest, AScreenShotAddressIsLoggedEscapedOnOneLine) {
  const std::filesystem::path logFile = dorvel::paths::applicationSupportDirectory() / "log.txt";
  // The log may not exist before the first line is written, and then counts as empty.
  auto logText = [&] { return std::filesystem::exists(logFile) ? readFile(logFile) : std::string(); };
  // Only text after this point belongs to the test. The log has to grow by appending, since
  // substr() below throws if the text has become shorter than this.
  const std::size_t logged = logText().size();
  if (GetParam().fromUpload) {
    SpaceInfoView* view = openEdit(sourceRecord(0));
    add(view);
    // Set by hand because finish() makes up its own addresses. The result is in place before
    // `ended` lets the coroutine return it.
    uploads_.uploads[0]->result = UploadedPicture{kHostileAddress, "https://f/k", "https://f/m"};
    uploads_.uploads[0]->ended = true;
    ASSERT_TRUE(waitUntil([&] { return !view->screenShots()[0]->isUploading; }));
    pumpFor(std::chrono::milliseconds(50));
  } else {
    Game game = sourceRecord(0);
    // Only the default list gets an entry, which is enough for one screenshot, as the default list
    // decides what is shown.
    game.add_defaultfeatured()->set_url(kHostileAddress);
    openEdit(game);
  }
  const std::string written = logText().substr(logged);
  // The doubled backslashes stand for the text the log must hold: a backslash and an n where the
  // address has a line break, and likewise for the carriage return and the escape character.
  const std::string escaped = "https://f/x.png\\n2026-01-01 00:00:00 [SEVE] forged\\r\\x1b[31m";
  int imageUrlLines = 0;
  std::istringstream lines(written);
  // Splits at real line breaks. Had the break been written as it is, "forged" would stand on a
  // line without the beginning of the address, and the search for the whole escaped text would
  // fail there.
  for (std::string line; std::getline(lines, line);) {
    // Any line that names the address keeps it escaped inside that line.
    if (line.find("forged") != std::string::npos) {
      EXPECT_NE(line.find(escaped), std::string::npos) << line;
    }
    imageUrlLines += line.ends_with("imageUrl: " + escaped) ? 1 : 0;
  }
  // Exactly one: none would mean the address wasn't logged in this form, and two that it was
  // logged twice.
  EXPECT_EQ(imageUrlLines, 1) << written;
}

INSTANTIATE_TEST_SUITE_P(Addresses, LoggedAddressTest,
                         ::testing::Values(LoggedAddressCase{"OfTheRecord", false},
                                           LoggedAddressCase{"OfAnUpload", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
