/*
 * Drives the profile page and its editor against a scripted gateway and a recorded presence, then
 * checks the texts, the requests sent, the stores and the painted pixels. The page takes its user
 * and state from the record in the main page store, so a test scripts the answers, switches the
 * page and only then builds the view and waits for its load. Editor tests go on through onEdit(),
 * change the fields and save, and read the outcome from the gateway's calls, the signed-in user
 * and the presence updates. The layout tests at the end derive the expected positions from the
 * window's width and height, some of them after resizing an open page.
 */
#include "dorvel/view/main_view/profile_view/profile_view.h"
#include "dorvel/global/store/global_store.h"
#include "dorvel/styles/palette.h"
#include "dorvel/view/main_view/mobx/user_presence.h"
#include "dorvel/view/main_view/profile_view/profile_edit_view.h"
#include "dorvel/view/main_view/view/nav_left.h"
#include "dorvel/widgets/card_grid.h"
#include "dorvel/widgets/input_boxes.h"
#include "dorvel/widgets/title_bars.h"
#include "engine/store/store.h"
#include "tests/view/main_view/discovery_fixture.h"
#include "tests/view/main_view/late_answer.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

namespace {

using namespace dorvel::main_view;
using vellix::test::waitUntil;

// The presence as the chat store keeps it: an observable, and the updates asked for.
class RecordedPresence final : public UserPresence {
 public:
  Murmel::UserStateType ownState() const override { return state_.get(); }
  // Notes the request and applies it at once. Nothing is awaited, so the task is finished when the
  // call returns and a save is never held up by the presence.
  QCoro::Task<bool> updateOwnState(Murmel::UserStateType type) override {
    updates.push_back(type);
    state_.set(type);
    co_return true;
  }
  // Knows nothing about other users, so the status on another user's page has to come from the
  // state in the page record.
  QCoro::Task<std::optional<Murmel::UserStateType>> otherUserState(std::string) override { co_return std::nullopt; }
  // Changes the presence from outside, as if another client had done so. It leaves `updates`
  // alone, which therefore lists just what the editor asked for.
  void set(Murmel::UserStateType type) { state_.set(type); }

  std::vector<Murmel::UserStateType> updates;

 private:
  // Starts as online, the state in which the editor's online radio is expected to be selected.
  engine::store::Observable<Murmel::UserStateType> state_{"RecordedPresence.state", Murmel::UserStateTypeOnline};
};

// The signed-in user. The edit tests depend on these values: a save compares the fields with them
// to decide what has to be sent.
User ann() {
  User user;
  user.set_id("u-ann");
  user.set_username("ann");
  user.set_nickname("Ann");
  user.set_description("Builds forests.");
  user.set_type("USER");
  return user;
}

// Another user, with neither nickname nor biography, so tests set just the field they are about.
User bob() {
  User user;
  user.set_id("u-bob");
  user.set_username("bob");
  user.set_type("USER");
  return user;
}

class ProfileViewTest : public vellix::test::DiscoveryFixture {
 protected:
  // The user, the presence and the games are in place before a test builds a page. Of the five
  // games two are published, at positions 0 and 2.
  void SetUp() override {
    DiscoveryFixture::SetUp();
    app().globalStore().setCurrentUser(ann());
    presence_ = std::make_shared<RecordedPresence>();
    app().setOwnPresence(presence_);
    answerGames({"PUBLISHED", "DRAFT", "PUBLISHED", "REJECTED", "DEPRECATED"});
  }

  // Scripts one game per status, numbered in the order given whatever the status: the third one is
  // g-2 even if the second is a draft. Calling it again replaces the answer for later loads.
  void answerGames(const std::vector<std::string>& statuses) {
    GetGamesReply reply;
    int i = 0;
    for (const std::string& status : statuses) {
      Game* game = reply.add_values();
      game->set_id("g-" + std::to_string(i++));
      game->set_status(status);
    }
    answer("GetGames", reply);
  }

  // Opens the page in the default window and waits for the load to end, whether it succeeded or
  // failed; callers check loadOk() themselves. The wait is an EXPECT because ASSERT macros cannot
  // be used in a function that returns a value.
  ProfileView* openProfile(PageEnum page, const User& user, Murmel::UserStateType state = Murmel::UserStateTypeOnline) {
    app().mainPageStore().switchToPage(PageData{page, state, "", "", user});
    auto* view = show(new ProfileView(app().pageStores()));
    EXPECT_TRUE(waitUntil([&] { return !view->loading(); }));
    return view;
  }

  static QString titleOf(QWidget* view) { return view->findChild<QLabel*>("sectionTitleText")->text(); }
  static QString statusOf(QWidget* view) { return view->findChild<StatusWidget*>("statusWidget")->text(); }

  std::shared_ptr<RecordedPresence> presence_;
};

TEST_F(ProfileViewTest, OnlyPublishedGamesAreShownAndCounted) {
  ProfileView* view = openProfile(PageEnum::profile, ann());
  ASSERT_TRUE(view->loadOk());
  EXPECT_EQ(view->games().size(), 2u);
  // The literal is split before the 2 because a hex escape takes in every hex digit after it:
  // joined, \x88 and 2 would be read as \x882.
  EXPECT_EQ(titleOf(view), QString::fromUtf8("I AM MAKING\xEF\xBC\x88"
                                             "2\xEF\xBC\x89"));
  EXPECT_EQ(view->findChild<ProfileShowView*>()->grid()->cellCount(), 2);
  // The request is parsed back from what the gateway received, which shows that the page asked for
  // this user's games and not for everybody's.
  const auto asked = gateway_->calls("GetGames").at(0).requestAs<GetGamesArgs>();
  EXPECT_EQ(asked.userid(), "u-ann");
  EXPECT_EQ(asked.type(), "USER");
  EXPECT_NE(view->findChild<QWidget*>("editProfileButton"), nullptr);
  EXPECT_EQ(view->findChild<QLabel*>("biography")->text(), "Builds forests.");
}

// Names come from the gateway; markup in them is shown as typed, never rendered (an <img> would read a
// local file).
TEST_F(ProfileViewTest, MarkupInTheNamesIsShownAsTyped) {
  User user = bob();
  user.set_nickname("<b>Nick</b>");
  user.set_username("<b>user</b>");
  user.set_description("<b>bio</b>");
  ProfileView* view = openProfile(PageEnum::otherProfile, user);
  ASSERT_TRUE(view->loadOk());
  EXPECT_EQ(view->findChild<QLabel*>("nickname")->text(), "<b>Nick</b>");
  // The check above is not enough, because QLabel::text() returns the source text even when the
  // label renders it as rich text. This one looks for labels that would render the tag, in the
  // whole page.
  EXPECT_EQ(vellix::test::labelsRenderingMarkup(view, "<b>"), std::vector<std::string>{});
}

TEST_F(ProfileViewTest, TheOwnProfileOpenedAsAnotherUsersStillCountsAsOwn) {
  // The store says invisible and the page record says online, so the status text shows which of
  // the two the page used.
  presence_->set(Murmel::UserStateTypeInvisible);
  ProfileView* view = openProfile(PageEnum::otherProfile, ann(), Murmel::UserStateTypeOnline);
  auto* display = view->findChild<ProfileShowView*>();
  ASSERT_NE(display, nullptr);
  EXPECT_TRUE(display->ownProfile());
  EXPECT_NE(view->findChild<QWidget*>("editProfileButton"), nullptr);
  EXPECT_EQ(statusOf(view), "Offline");  // the store's presence, not the page record's
}

struct StateCase {
  const char* name;
  Murmel::UserStateType state;
  const char* text;
};

// A class of its own because a parameterized suite needs the parameter interface; the set-up is
// that of ProfileViewTest.
class OtherProfileStateTest : public ProfileViewTest, public ::testing::WithParamInterface<StateCase> {};

// Bob is not the signed-in user, so there is no edit button and the status follows the page
// record.
TEST_P(OtherProfileStateTest, OnlyOnlineReadsOnline) {
  ProfileView* view = openProfile(PageEnum::otherProfile, bob(), GetParam().state);
  EXPECT_EQ(view->findChild<QWidget*>("editProfileButton"), nullptr);
  EXPECT_EQ(statusOf(view), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(States, OtherProfileStateTest,
                         ::testing::Values(StateCase{"Online", Murmel::UserStateTypeOnline, "Online"},
                                           StateCase{"Away", Murmel::UserStateTypeAway, "Offline"},
                                           StateCase{"Busy", Murmel::UserStateTypeBusy, "Offline"},
                                           StateCase{"Invisible", Murmel::UserStateTypeInvisible, "Offline"},
                                           StateCase{"Offline", Murmel::UserStateTypeOffLine, "Offline"}),
                         vellix::test::CaseName());

TEST_F(ProfileViewTest, APresenceChangeShowsWithoutAReload) {
  ProfileView* view = openProfile(PageEnum::profile, ann());
  EXPECT_EQ(statusOf(view), "Online");
  presence_->set(Murmel::UserStateTypeInvisible);
  EXPECT_TRUE(waitUntil([&] { return statusOf(view) == "Offline"; }));
  // Still the one request of the first load: the new status came through the observable and not
  // from loading the page again.
  EXPECT_EQ(gateway_->calls("GetGames").size(), 1u);
}

TEST_F(ProfileViewTest, ABlankBiographyReadsNoBioYet) {
  User blank = bob();
  // Whitespace alone counts as no biography, so the placeholder must appear just as it would for
  // an empty text.
  blank.set_description("  \n\t ");
  ProfileView* view = openProfile(PageEnum::otherProfile, blank);
  EXPECT_EQ(view->findChild<QLabel*>("biography")->text(), "No bio yet.");
}

// A failed load shows the reload pill and raises no toast. The new answer has to be scripted
// before the click, since the click sends the request.
TEST_F(ProfileViewTest, AFailedLoadOffersReloadWhichShowsOnlyTheSecondLoadsGames) {
  fail("GetGames");
  ProfileView* view = openProfile(PageEnum::otherProfile, bob());
  EXPECT_FALSE(view->loadOk());
  EXPECT_EQ(shownToast(), "");
  answerGames({"PUBLISHED"});
  QTest::mouseClick(view->findChild<QWidget*>("reloadPill"), Qt::LeftButton);
  // Both conditions are needed: loading() is already false after the failed load, so waiting for
  // that alone could end before the second load has begun.
  ASSERT_TRUE(waitUntil([&] { return !view->loading() && view->loadOk(); }));
  EXPECT_EQ(view->games().size(), 1u);
}

TEST_F(ProfileViewTest, LeavingBeforeTheAnswerTouchesNothing) {
  GetGamesReply reply;
  // The last argument makes the gateway hold the answer back until release(), which gives the test
  // time to delete the page while the request is open.
  gateway_->script("GetGames", vellix::devbackend::Script{std::nullopt, reply.SerializeAsString(), {}, true});
  app().mainPageStore().switchToPage(PageData{PageEnum::profile, Murmel::UserStateTypeOnline, "", "", ann()});
  auto* view = show(new ProfileView(app().pageStores()));
  // The request must have reached the gateway before the page goes; otherwise there would be no
  // held answer to release.
  ASSERT_TRUE(waitUntil([&] { return gateway_->calls("GetGames").size() == 1; }));
  const vellix::test::LateAnswer late(app().mainPageStore());
  ASSERT_TRUE(late.marked());
  delete view;
  // A count of 1 shows that the answer was still held when the page was deleted, so it arrives
  // with its page gone.
  EXPECT_EQ(gateway_->release("GetGames"), 1u);
  ASSERT_TRUE(late.handled("GetGames"));
  late.expectNothingCameOfIt();
}

class ProfileEditTest : public ProfileViewTest {
 protected:
  // Opens Ann's own page and switches it to editing. The page is kept in view_ because
  // saveAndWait() asks it whether editing is over.
  ProfileEditView* openEditor() {
    view_ = openProfile(PageEnum::profile, ann());
    view_->onEdit();
    auto* editor = view_->findChild<ProfileEditView*>();
    EXPECT_NE(editor, nullptr);
    return editor;
  }
  // The refusal that the editor answers with its thirty-day toast. fail() stands for the other
  // kind of error, which gives the general message.
  void answerUsernameRefused() {
    gateway_->script("ChangeUsername",
                     vellix::devbackend::Script{grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "1032")});
  }
  // Lets both calls of a save succeed. Tests also use it after a refusal or failure, to replace
  // the scripted error before they save again.
  void answerChanges() {
    ChangeUsernameReply username;
    username.set_userid("u-ann");
    answer("ChangeUsername", username);
    ChangeUserInfoReply info;
    info.set_success(true);
    answer("ChangeUserInfo", info);
  }
  // Saves and waits until the editor is idle again or gone.
  void saveAndWait(ProfileEditView* editor) {
    // A successful save closes the editor and may delete it during the wait. The QPointer turns
    // null then, where the raw pointer would dangle.
    QPointer<ProfileEditView> watched(editor);
    editor->save();
    // Ends in both outcomes: after a success the page is no longer editing, and after an error the
    // editor is still there and idle.
    EXPECT_TRUE(waitUntil([&] { return !view_->editing() || (watched && watched->idle()); }));
  }

  // Set by openEditor(), or by the test itself where it opens the page another way; it must be set
  // before saveAndWait() is called.
  ProfileView* view_ = nullptr;
};

// Two texts to put into the boxes, whether Save is then enabled, and which of the two "empty"
// notes is shown.
struct EnablingCase {
  const char* name;
  const char* nickname;
  const char* username;
  bool enabled;
  bool nicknameNote;
  bool usernameNote;
};

class ProfileEnablingTest : public ProfileEditTest, public ::testing::WithParamInterface<EnablingCase> {};

TEST_P(ProfileEnablingTest, SaveNeedsBothNamesAndOnlyEmptyBoxesAreMarked) {
  ProfileEditView* editor = openEditor();
  editor->nickname()->setText(GetParam().nickname);
  editor->username()->setText(GetParam().username);
  EXPECT_EQ(editor->enableSave(), GetParam().enabled);
  // isHidden() reports the note's own state. isVisible() would also depend on the widgets around
  // it being on screen.
  EXPECT_EQ(!editor->findChild<QWidget*>("nicknameEmpty")->isHidden(), GetParam().nicknameNote);
  EXPECT_EQ(!editor->findChild<QWidget*>("usernameEmpty")->isHidden(), GetParam().usernameNote);
}

// Blank and empty differ: a nickname of three spaces disables Save just as an empty one does, but
// only a box without a single character gets its note.
INSTANTIATE_TEST_SUITE_P(Names, ProfileEnablingTest,
                         ::testing::Values(EnablingCase{"BothFilled", "Ann", "ann", true, false, false},
                                           EnablingCase{"NicknameEmpty", "", "ann", false, true, false},
                                           EnablingCase{"NicknameBlank", "   ", "ann", false, false, false},
                                           EnablingCase{"UsernameEmpty", "Ann", "", false, false, true},
                                           EnablingCase{"UsernameBlank", "Ann", " ", false, false, false},
                                           EnablingCase{"BothEmpty", "", "", false, true, true}),
                         vellix::test::CaseName());

// The fields still equal the stored user and the radio the current presence, so saving closes the
// editor and sends none of the three updates.
TEST_F(ProfileEditTest, NothingChangedReturnsWithoutAnyCall) {
  ProfileEditView* editor = openEditor();
  saveAndWait(editor);
  EXPECT_FALSE(view_->editing());
  EXPECT_TRUE(gateway_->calls("ChangeUsername").empty());
  EXPECT_TRUE(gateway_->calls("ChangeUserInfo").empty());
  EXPECT_TRUE(presence_->updates.empty());
}

// The username is sent first and its refusal ends the save, so the changed nickname must not have
// gone out. The editor stays open with the typed text and can save again.
TEST_F(ProfileEditTest, ARecentUsernameChangeShowsTheThirtyDayToastAndSendsNothingElse) {
  answerUsernameRefused();
  ProfileEditView* editor = openEditor();
  editor->username()->setText("ann_2");
  editor->nickname()->setText("Annie");
  saveAndWait(editor);
  EXPECT_EQ(shownToast(), "Your username has been changed in lasted 30 days");
  EXPECT_TRUE(editor->idle());
  EXPECT_TRUE(editor->enableSave());
  EXPECT_EQ(editor->username()->text(), "ann_2");
  EXPECT_TRUE(gateway_->calls("ChangeUserInfo").empty());
  // With the username as it was, the second save sends only the nickname and the biography.
  answerChanges();
  // Back at the stored name, the username no longer counts as changed. The call count therefore
  // stays at 1, which is the refused one.
  editor->username()->setText("ann");
  saveAndWait(editor);
  EXPECT_EQ(gateway_->calls("ChangeUsername").size(), 1u);
  ASSERT_EQ(gateway_->calls("ChangeUserInfo").size(), 1u);
  const auto sent = gateway_->calls("ChangeUserInfo")[0].requestAs<ChangeUserInfoArgs>();
  EXPECT_EQ(sent.nickname(), "Annie");
  // The biography was not edited but goes along with the nickname, because both travel in one
  // request.
  EXPECT_EQ(sent.description(), "Builds forests.");
  EXPECT_FALSE(view_->editing());
  EXPECT_EQ(app().globalStore().currentUser().nickname(), "Annie");
}

TEST_F(ProfileEditTest, AFailedNicknameAfterASavedUsernameSendsOnlyTheRestNextTime) {
  ChangeUsernameReply username;
  username.set_userid("u-ann");
  answer("ChangeUsername", username);
  fail("ChangeUserInfo");
  ProfileEditView* editor = openEditor();
  editor->username()->setText("ann_2");
  editor->nickname()->setText("Annie");
  saveAndWait(editor);
  EXPECT_EQ(shownToast(), "Failed to save user profile.");
  // The new username is stored as soon as its own call succeeds, although the save as a whole
  // failed. The next save compares with "ann_2", finds no change and repeats just the second call.
  EXPECT_EQ(app().globalStore().currentUser().username(), "ann_2");
  answerChanges();
  saveAndWait(editor);
  EXPECT_EQ(gateway_->calls("ChangeUsername").size(), 1u);
  EXPECT_EQ(gateway_->calls("ChangeUserInfo").size(), 2u);
  EXPECT_FALSE(view_->editing());
}

// A click on the radio changes nothing but the editor's own state; the presence store hears of it
// when the edit is saved.
TEST_F(ProfileEditTest, OfflineForADayIsSentAsInvisible) {
  ProfileEditView* editor = openEditor();
  EXPECT_TRUE(editor->findChild<PresenceRadio*>("onlineRadio")->selected());
  QTest::mouseClick(editor->findChild<QWidget*>("offlineRadio"), Qt::LeftButton);
  EXPECT_EQ(editor->state(), Murmel::UserStateTypeInvisible);
  EXPECT_TRUE(presence_->updates.empty());
  saveAndWait(editor);
  EXPECT_EQ(presence_->updates, std::vector<Murmel::UserStateType>{Murmel::UserStateTypeInvisible});
  EXPECT_FALSE(view_->editing());
}

// The radios stand for online and invisible, and plain offline is neither of them. Saving without
// a choice must then leave the presence as it is.
TEST_F(ProfileEditTest, NeitherRadioIsSelectedForAnotherPresence) {
  presence_->set(Murmel::UserStateTypeOffLine);
  ProfileEditView* editor = openEditor();
  EXPECT_FALSE(editor->findChild<PresenceRadio*>("onlineRadio")->selected());
  EXPECT_FALSE(editor->findChild<PresenceRadio*>("offlineRadio")->selected());
  saveAndWait(editor);
  EXPECT_TRUE(presence_->updates.empty());
}

TEST_F(ProfileEditTest, AUsernameIsCutToFifteenCharacters) {
  ProfileEditView* editor = openEditor();
  auto* box = editor->findChild<dorvel::widgets::SingleLineInputBox*>("usernameBox");
  box->field()->focusEditor();
  // Types 20 letters, a to t, as key events into the focused editor, so that the limit is tested
  // as a user meets it: the first 15 fit.
  QTest::keyClicks(box->field()->editor(), "abcdefghijklmnopqrst");
  EXPECT_EQ(editor->username()->text().size(), 15);
}

// The page goes away while its save is under way. The save must still finish and store the
// nickname, without using the deleted editor.
TEST_F(ProfileEditTest, LeavingBeforeTheSaveAnswersTouchesNothing) {
  ChangeUserInfoReply info;
  info.set_success(true);
  // Just the nickname changes below, so this held answer is the one the save waits for; no
  // username call comes before it.
  gateway_->script("ChangeUserInfo", vellix::devbackend::Script{std::nullopt, info.SerializeAsString(), {}, true});
  ProfileEditView* editor = openEditor();
  editor->nickname()->setText("Annie");
  editor->save();
  ASSERT_TRUE(waitUntil([&] { return gateway_->calls("ChangeUserInfo").size() == 1; }));
  delete view_;
  EXPECT_EQ(gateway_->release("ChangeUserInfo"), 1u);
  ASSERT_TRUE(waitUntil([&] { return app().globalStore().currentUser().nickname() == "Annie"; }));
  // Runs the event loop a little longer, so that work still queued after the store update happens
  // inside this test and not after it.
  vellix::test::pumpFor(std::chrono::milliseconds(50));
}

// The typed nickname lived in the editor alone: the stored user still has the old one and the
// gateway was never asked.
TEST_F(ProfileEditTest, BackDiscardsWhatWasTyped) {
  ProfileEditView* editor = openEditor();
  editor->nickname()->setText("Someone else");
  QTest::mouseClick(editor->findChild<QWidget*>("backWidget"), Qt::LeftButton);
  EXPECT_FALSE(view_->editing());
  EXPECT_EQ(app().globalStore().currentUser().nickname(), "Ann");
  EXPECT_TRUE(gateway_->calls("ChangeUserInfo").empty());
}

// The own profile as the user menu opens it: "User Profile" in the navigation column.
TEST_F(ProfileEditTest, ASavedEditShowsOnTheOwnProfileOpenedFromTheUserMenu) {
  answerChanges();
  // The navigation column gets a window of its own beside the fixture's, and it stays alive
  // through the edit so that its badge can be checked at the end.
  QWidget navigation;
  navigation.resize(180, 760);
  auto* nav = new NavLeft(Menu::Play, app().pageStores(), &navigation);
  nav->setGeometry(0, 0, 180, 760);
  navigation.show();
  nav->toggleUserMenu();
  QWidget* entry = nav->userMenu()->findChild<QWidget*>("userProfileEntry");
  ASSERT_NE(entry, nullptr);
  QTest::mouseClick(entry, Qt::LeftButton, {}, entry->rect().center());
  ASSERT_EQ(app().mainPageStore().page(), PageEnum::profile);

  // The click has already put the page record into the store, so the view is built without another
  // switchToPage(); that is what ties this test to the user menu.
  view_ = show(new ProfileView(app().pageStores()));
  ASSERT_TRUE(waitUntil([&] { return !view_->loading(); }));
  view_->onEdit();
  auto* editor = view_->findChild<ProfileEditView*>();
  ASSERT_NE(editor, nullptr);
  editor->nickname()->setText("Annie");
  editor->username()->setText("annie_2");
  editor->about()->setText("Builds lakes.");
  saveAndWait(editor);
  ASSERT_FALSE(view_->editing());
  // The display shown now; the ones replaced are hidden until they are deleted.
  ProfileShowView* display = nullptr;
  // Several displays can exist for a moment after the save, so findChild() might return an
  // outdated one. The loop takes one that is visible and waits until there is one.
  ASSERT_TRUE(waitUntil([&] {
    for (ProfileShowView* candidate : view_->findChildren<ProfileShowView*>()) {
      if (candidate->isVisible()) display = candidate;
    }
    return display != nullptr;
  }));
  EXPECT_EQ(display->findChild<QLabel*>("nickname")->text(), "Annie");
  EXPECT_EQ(display->findChild<QLabel*>("biography")->text(), "Builds lakes.");
  const auto pills = display->findChildren<QWidget*>("usernamePill");
  ASSERT_EQ(pills.size(), 1);
  // The username is read through the pill's accessible name, which puts an @ in front of it.
  EXPECT_EQ(pills[0]->accessibleName(), "@annie_2");
  // The navigation column's badge follows the saved nickname without a page switch.
  EXPECT_TRUE(waitUntil([&] { return nav->findChild<QLabel*>("userName")->text() == "Annie"; }));
}

// Reads the editor's box as the user sees it: the window's dark page under the box's 4 % white fill,
// and the typed text in 87 % white.
struct BoxCase {
  // The `box` field is the object name by which the test finds the input box in the editor.
  const char* name;
  const char* box;
};

class TypedTextTest : public ProfileEditTest, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(TypedTextTest, TheBoxKeepsItsDarkFillAndShowsTheTextInLightType) {
  constexpr QRgb kPage = 0xFF141517;
  // Makes the window paint the dark page colour itself; the expected fill below is computed from
  // exactly this background.
  window_->setAutoFillBackground(true);
  QPalette palette = window_->palette();
  palette.setColor(QPalette::Window, QColor::fromRgba(kPage));
  window_->setPalette(palette);
  ProfileEditView* editor = openEditor();
  auto* box = editor->findChild<dorvel::widgets::SingleLineInputBox*>(GetParam().box);
  ASSERT_NE(box, nullptr);
  box->field()->focusEditor();
  QTest::keyClicks(box->field()->editor(), "WWWW");
  vellix::test::pumpFor(std::chrono::milliseconds(50));

  const QImage shot = window_->grab().toImage();
  // The picture is of the whole window, so the box is mapped into window coordinates. Using them
  // as pixel positions assumes a device pixel ratio of 1.
  const QRect area(box->mapTo(window_.get(), QPoint(0, 0)), box->size());
  // The fill, right of the text and left of the counter, is the page lightened by 4 % white.
  const QColor fill = shot.pixelColor(area.left() + area.width() / 2, area.center().y());
  // For red this is 20 + 235 * 0.04 = 29.4, give or take 3. The bare page with 20 would fail, and
  // so would a light box.
  EXPECT_NEAR(fill.red(), 0x14 + (255 - 0x14) * 0.04, 3);
  EXPECT_NEAR(fill.green(), 0x15 + (255 - 0x15) * 0.04, 3);
  EXPECT_NEAR(fill.blue(), 0x17 + (255 - 0x17) * 0.04, 3);
  // The typed text: light pixels near 87 % white in the text's place at the box's left.
  int lightest = 0;
  // Searches a strip 64 px wide, kept 12 px off the box's top and bottom so that its edges do not
  // count. Text in 87 % white over the fill comes to about 226; the limit of 200 leaves room for
  // smoothed glyph edges, while dark type would stay far below it.
  for (int x = area.left() + 16; x < area.left() + 80; ++x) {
    for (int y = area.top() + 12; y < area.bottom() - 12; ++y) lightest = std::max(lightest, qGray(shot.pixel(x, y)));
  }
  EXPECT_GE(lightest, 200);
}

INSTANTIATE_TEST_SUITE_P(Boxes, TypedTextTest,
                         ::testing::Values(BoxCase{"Nickname", "nicknameBox"}, BoxCase{"Username", "usernameBox"}),
                         vellix::test::CaseName());

// A window width and the left edge expected for Save. At 1160 that is 1160 - 348 = 812, and from
// 1247 on the limit of 899 holds.
struct WidthCase {
  const char* name;
  int windowWidth;
  int saveLeft;  // B = min(899, W - 348), from the page body's left edge
};

class SavePlaceTest : public ProfileEditTest, public ::testing::WithParamInterface<WidthCase> {};

TEST_P(SavePlaceTest, SaveStandsBPixelsFromThePageBodyInsideTheWindow) {
  const int width = GetParam().windowWidth;
  app().mainPageStore().switchToPage(PageData{PageEnum::profile, Murmel::UserStateTypeOnline, "", "", ann()});
  // Opened by hand instead of with openEditor(), which has no way to choose the window's size.
  view_ = show(new ProfileView(app().pageStores()), QSize(width, 760));
  ASSERT_TRUE(waitUntil([&] { return !view_->loading(); }));
  view_->onEdit();
  vellix::test::pumpFor(std::chrono::milliseconds(20));
  QWidget* save = view_->findChild<QWidget*>("saveButton");
  ASSERT_NE(save, nullptr);
  // The left edge equals the width of the input boxes, so Save moves with them until they stop
  // growing.
  EXPECT_EQ(save->x(), GetParam().saveLeft);
  // Within the page body, which is the window less the 180-px navigation column.
  EXPECT_LE(save->geometry().right() + 1, width - 180);
  // QRect::bottom() is the last row inside the rectangle, hence the + 1: ten free rows must remain
  // under the button.
  EXPECT_EQ(save->geometry().bottom() + 1, view_->height() - 10);
}

// 1247 is the width at which both limits meet, 1247 - 348 = 899; the two wider cases show that
// Save then stays where it is.
INSTANTIATE_TEST_SUITE_P(Widths, SavePlaceTest,
                         ::testing::Values(WidthCase{"Minimum1160", 1160, 812}, WidthCase{"Middle1247", 1247, 899},
                                           WidthCase{"Wide1400", 1400, 899}, WidthCase{"Full1920", 1920, 899}),
                         vellix::test::CaseName());

TEST_F(ProfileEditTest, TheRequiredMarksAreRoundRedDots) {
  ProfileEditView* editor = openEditor();
  const auto dots = editor->findChildren<QWidget*>("requiredDot");
  // One dot for each of the two names that must be filled in; the biography has none.
  ASSERT_EQ(dots.size(), 2);
  for (QWidget* dot : dots) {
    EXPECT_EQ(dot->size(), QSize(4, 4));
    const QImage shot = dot->grab().toImage();
    // A pixel next to the centre, which a circle 4 px across covers completely, so the colour is
    // unmixed.
    EXPECT_EQ(shot.pixelColor(1, 1), QColor(0xF6, 0x47, 0x52));
    // A square would fill its corners red too.
    for (const QPoint corner : {QPoint(0, 0), QPoint(3, 0), QPoint(0, 3), QPoint(3, 3)}) {
      // The dot's green value is 71, so a corner passes below 31 or above 111. That is far enough
      // off to tell an uncovered or barely touched corner from a red one.
      EXPECT_GT(std::abs(shot.pixelColor(corner).green() - 0x47), 40) << corner.x() << "," << corner.y();
    }
  }
}

TEST_F(ProfileViewTest, TheBiographyFollowsTheHeaderWithoutAGap) {
  ProfileView* view = openProfile(PageEnum::profile, ann());
  QWidget* header = view->findChild<QWidget*>("profileHeader");
  QWidget* bio = view->findChild<QWidget*>("biographyBlock");
  ASSERT_NE(header, nullptr);
  ASSERT_NE(bio, nullptr);
  EXPECT_EQ(header->y(), 40);
  // One past the header's last row is the first free row, so equality means that the blocks touch
  // without overlapping.
  EXPECT_EQ(bio->y(), header->geometry().bottom() + 1);
}

class PinnedBarTest : public ProfileViewTest, public ::testing::WithParamInterface<WidthCase> {};

TEST_P(PinnedBarTest, ThePinnedTitleIsAWide) {
  // Forty cards make the page much higher than the window at both widths; with fewer there might
  // be nothing to scroll and the bar would not appear.
  answerGames(std::vector<std::string>(40, "PUBLISHED"));
  const int width = GetParam().windowWidth;
  app().mainPageStore().switchToPage(PageData{PageEnum::profile, Murmel::UserStateTypeOnline, "", "", ann()});
  auto* view = show(new ProfileView(app().pageStores()), QSize(width, 760));
  ASSERT_TRUE(waitUntil([&] { return !view->loading(); }));
  auto* display = view->findChild<ProfileShowView*>();
  ASSERT_NE(display, nullptr);
  vellix::test::pumpFor(std::chrono::milliseconds(20));
  // Scrolls to the very end, which takes the section title out of view. The pause before it lets
  // the layout settle, as the scroll bar's maximum depends on the page's final height.
  display->scrollArea()->verticalScrollBar()->setValue(display->scrollArea()->verticalScrollBar()->maximum());
  QWidget* bar = view->findChild<QWidget*>("pinnedTitleBar");
  ASSERT_TRUE(bar->isVisible());
  // At 1160 the bar is 820 px wide and at 1920 it is 1580, so it grows with the window and has no
  // upper limit in this range.
  EXPECT_EQ(bar->width(), width - 340);
  EXPECT_EQ(bar->height(), 36);
}

// The cards sit in rows 20 px apart, 80 px in from the left, the first row right under the section
// title; the grid is as high as its rows, so the page scrolls as one.
TEST_F(ProfileViewTest, TheGridLaysOutItsCardsUnderTheTitle) {
  answerGames(std::vector<std::string>(6, "PUBLISHED"));
  app().mainPageStore().switchToPage(PageData{PageEnum::profile, Murmel::UserStateTypeOnline, "", "", ann()});
  auto* view = show(new ProfileView(app().pageStores()), QSize(1160, 760));
  ASSERT_TRUE(waitUntil([&] { return !view->loading(); }));
  auto* grid = view->findChild<ProfileShowView*>()->grid();
  // Waits for the last of the six cards, so that both rows are laid out before they are measured.
  ASSERT_TRUE(waitUntil([&] { return grid->cellRect(5).isValid(); }));
  const QSize card(190, 134);
  ASSERT_EQ(grid->gridLayout().columns, 4);  // in the 820-px page body
  EXPECT_EQ(grid->cellRect(0), QRect(QPoint(80, 0), card));
  EXPECT_EQ(grid->cellRect(1), QRect(QPoint(80 + 210, 0), card));
  // The fifth card starts the second row: one card height of 134 and the gap of 20 put it at 154.
  // Two rows with one gap make the 288 px checked next.
  EXPECT_EQ(grid->cellRect(4), QRect(QPoint(80, 154), card));
  EXPECT_EQ(grid->height(), 2 * 134 + 20);
  EXPECT_EQ(grid->y(), view->findChild<QWidget*>("sectionTitle")->geometry().bottom() + 1);
}

TEST_F(ProfileViewTest, ACardClickOpensTheGameDetailAndTheWheelMovesThePage) {
  answerGames(std::vector<std::string>(40, "PUBLISHED"));
  app().mainPageStore().switchToPage(PageData{PageEnum::profile, Murmel::UserStateTypeOnline, "", "", ann()});
  auto* view = show(new ProfileView(app().pageStores()), QSize(1160, 760));
  ASSERT_TRUE(waitUntil([&] { return !view->loading(); }));
  auto* display = view->findChild<ProfileShowView*>();
  auto* grid = display->grid();
  ASSERT_TRUE(waitUntil([&] { return grid->cellRect(1).isValid(); }));
  const QPoint inCard = grid->cellRect(1).center();
  // One wheel notch down over a card. The event goes to the grid's viewport, yet the scroll area
  // around the grid has to move, by 120 px.
  QWheelEvent wheel(inCard, grid->viewport()->mapToGlobal(inCard), QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(grid->viewport(), &wheel);
  EXPECT_EQ(display->scrollArea()->verticalScrollBar()->value(), 120);
  EXPECT_EQ(grid->cellRect(1).center(), inCard) << "the grid itself does not scroll";
  // The same point still lies in the second card, because the grid moved as a whole and its own
  // coordinates did not change. All games are published, so that card is g-1.
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, inCard);
  EXPECT_EQ(app().mainPageStore().page(), PageEnum::gameDetail);
  EXPECT_EQ(app().mainPageStore().pageData().gameId, "g-1");
}

INSTANTIATE_TEST_SUITE_P(Widths, PinnedBarTest,
                         ::testing::Values(WidthCase{"Minimum1160", 1160, 0}, WidthCase{"Full1920", 1920, 0}),
                         vellix::test::CaseName());

// The sizes at one window size: the editor's box width B = min(899, W - 348), Save's distance from
// the body's bottom (10 px, or H - 940 in a window more than 950 px high), and the display's card
// c = min(300, 190 + (W - 1160) / 4) wide and 0.45 c + 48 high in (W - 320) / (c + 20) columns.
struct FollowCase {
  // The page opens at one size and is measured at another. Where the two are equal, the case
  // checks a page that was never resized.
  const char* name;
  QSize openedAt;
  QSize shownAt;
  int boxWidth;
  int saveBottom;
  QSize card;
  int columns;
};
// Googletest finds this by argument-dependent lookup, so it must stay in the struct's namespace.
// Without it, a failing case would be printed as raw bytes.
void PrintTo(const FollowCase& each, std::ostream* out) { *out << each.name; }

constexpr QSize k1160{1160, 760};
constexpr QSize k1500{1500, 900};
constexpr QSize k1920{1920, 1080};

// The page as the main view shows it: in the window's frame, right of the navigation column, at a
// window size; a resize of the window then reaches the page as it does in the program.
class FollowTest : public ProfileViewTest, public ::testing::WithParamInterface<FollowCase> {
 protected:
  // Unlike openProfile(), this puts the page into the title-bar frame beside a navigation column,
  // so its width comes from the frame's layout. The returned view is the page body.
  ProfileView* openFramed(QSize window) {
    app().mainPageStore().switchToPage(PageData{PageEnum::profile, Murmel::UserStateTypeOnline, "", "", ann()});
    auto* view = new ProfileView(app().pageStores());
    show(new dorvel::widgets::TwoPartTitleBar(new NavLeft(Menu::None, app().pageStores()), view), window);
    EXPECT_TRUE(waitUntil([&] { return !view->loading(); }));
    return view;
  }
  // Resizes the window and waits until the frame has given the page body its new size: the window
  // less the navigation column and the 1-px window border on both sides.
  static void resizeWindow(QWidget* body, QSize window) {
    body->window()->resize(window);
    // 182 is the column's 180 px and two border pixels, so a window of 1500 leaves a body of 1318.
    // A failed ASSERT leaves this helper only; the calling test goes on.
    ASSERT_TRUE(waitUntil([&] { return body->width() == window.width() - 182; }));
    vellix::test::pumpFor(std::chrono::milliseconds(20));
  }
  // `color` drawn over `under`, as the raster engine composes it.
  static QColor over(QRgb under, QRgb color) {
    // Painting a single pixel gives the blend with the painter's own rounding, which a formula
    // written out here could miss by a step.
    QImage pixel(1, 1, QImage::Format_ARGB32_Premultiplied);
    pixel.fill(QColor::fromRgba(under));
    QPainter painter(&pixel);
    painter.fillRect(pixel.rect(), QColor::fromRgba(color));
    painter.end();
    return pixel.pixelColor(0, 0);
  }
  // Compares channel by channel: each may differ by the tolerance, and one that differs by more is
  // enough to fail. Alpha is ignored.
  static bool near(QColor a, QColor b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
  }
};

TEST_P(FollowTest, TheEditorsBoxesAndSaveShareBAtEveryWidth) {
  const FollowCase& each = GetParam();
  ProfileView* view = openFramed(each.openedAt);
  view->onEdit();
  auto* editor = view->findChild<ProfileEditView*>();
  ASSERT_NE(editor, nullptr);
  // The editor is already open when the size changes, so the boxes and Save must follow the window
  // and not just start out right.
  resizeWindow(view, each.shownAt);
  const int b = each.boxWidth;
  for (const char* name : {"nicknameBox", "usernameBox", "aboutBox"}) {
    auto* box = editor->findChild<QWidget*>(name);
    ASSERT_NE(box, nullptr) << name;
    EXPECT_EQ(box->width(), b) << name;
    // Mapped to the page body, because x() would count from whatever widget holds the box inside
    // the editor.
    EXPECT_EQ(box->mapTo(view, QPoint(0, 0)).x(), 90) << name;
  }
  QWidget* save = editor->findChild<QWidget*>("saveButton");
  const QRect saveInBody(save->mapTo(view, QPoint(0, 0)), save->size());
  EXPECT_EQ(saveInBody.left(), b);
  EXPECT_EQ(view->height() - (saveInBody.bottom() + 1), each.saveBottom);

  // In the window's picture, where a colour stands at least half over the page: along each one-line
  // box's middle row, the box's 4 % white fill runs from its middle (through the counter, which is
  // lighter) and ends 90 + B from the body's left edge; along Save's middle row, the first amber
  // column is B from the body's left edge.
  const QImage shot = window_->grab().toImage();
  const QPoint body = view->mapTo(window_.get(), QPoint(0, 0));
  const QRgb page = dorvel::palette::kPage;
  // The grey value halfway between the bare page and the filled box, rounded up. A column at or
  // above it counts as fill, so a smoothed edge falls to one side or the other.
  const int halfFilled = (qGray(page) + qGray(over(page, dorvel::palette::kWhite4).rgb()) + 1) / 2;
  for (const char* name : {"nicknameBox", "usernameBox"}) {
    auto* box = editor->findChild<QWidget*>(name);
    const QPoint origin = box->mapTo(window_.get(), QPoint(0, 0));
    const int row = origin.y() + box->height() / 2;
    // Walks right from the box's middle to the first column that is darker than half filled. That
    // column lies just past the box: at 1160 it is 90 + 812 = 902 from the body's edge.
    int x = origin.x() + box->width() / 2;
    while (x < shot.width() && qGray(shot.pixel(x, row)) >= halfFilled) ++x;
    EXPECT_EQ(x - body.x(), 90 + b) << name;
  }
  // The same halfway rule on the red channel, where amber stands out from the dark page. The
  // search starts at the body's left edge, so colours in the navigation column cannot match.
  const int halfAmber = (qRed(page) + qRed(dorvel::palette::kAmber) + 1) / 2;
  const int saveRow = body.y() + saveInBody.center().y();
  int amber = body.x();
  while (amber < shot.width() && qRed(shot.pixel(amber, saveRow)) < halfAmber) ++amber;
  EXPECT_EQ(amber - body.x(), b);
}

TEST_P(FollowTest, TheGridsCardsAndColumnsFollowTheWidth) {
  const FollowCase& each = GetParam();
  // Twelve cards fill three rows with four columns as well as with five, so there is a full first
  // row and a second one to check in each case.
  answerGames(std::vector<std::string>(12, "PUBLISHED"));
  ProfileView* view = openFramed(each.openedAt);
  auto* display = view->findChild<ProfileShowView*>();
  ASSERT_NE(display, nullptr);
  resizeWindow(view, each.shownAt);
  auto* grid = display->grid();
  ASSERT_TRUE(waitUntil([&] { return grid->cellRect(0).isValid(); }));
  const int c = each.card.width();
  EXPECT_EQ(grid->gridLayout().columns, each.columns);
  // Covers the whole first row and the first card of the second, which proves both the horizontal
  // step and the wrap at the expected column.
  for (int cell = 0; cell < each.columns + 1; ++cell) {
    const QPoint at(80 + (cell % each.columns) * (c + 20), (cell / each.columns) * (each.card.height() + 20));
    EXPECT_EQ(grid->cellRect(cell), QRect(at, each.card)) << cell;
  }
  // Rounds up: 12 cards in 5 columns give (12 + 4) / 5 = 3 rows. The height then has one gap fewer
  // than rows: at 1160 it is 3 * 154 - 20 = 442.
  const int rows = (12 + each.columns - 1) / each.columns;
  EXPECT_EQ(grid->height(), rows * (each.card.height() + 20) - 20);

  // In the window's picture: along a row of the first cards' name panels, the 1-px outlines stand at
  // both edges of each card, 80 px in from the body's left edge and 20 px apart, and nowhere else.
  const QImage shot = window_->grab().toImage();
  const QPoint body = view->mapTo(window_.get(), QPoint(0, 0));
  // The cell's rectangle is relative to the grid's viewport, so it is moved into window
  // coordinates before it is used on the picture.
  const QRect first = grid->cellRect(0).translated(grid->viewport()->mapTo(window_.get(), QPoint(0, 0)));
  const int row = first.bottom() - 3;
  // The colour an outline has on screen: the translucent frame drawn over the panel fill. The
  // search below allows each channel to be off by 2.
  const QColor outline = over(dorvel::palette::kCardPanelFill, dorvel::palette::kCardFrame);
  std::vector<int> edges;
  for (int x = body.x(); x < body.x() + view->width(); ++x) {
    if (near(shot.pixelColor(x, row), outline, 2)) edges.push_back(x - body.x());
  }
  std::vector<int> expected;
  // Two columns per card, its first and its last. With c = 190 the list begins 80, 269, 290, 479;
  // since whole lists are compared, a missing line fails as surely as a stray one.
  for (int column = 0; column < each.columns; ++column) {
    expected.push_back(80 + column * (c + 20));
    expected.push_back(80 + column * (c + 20) + c - 1);
  }
  EXPECT_EQ(edges, expected);
}

// At 1500 the card is 190 + 340 / 4 = 275 wide and 0.45 * 275 + 48, rounded to 172, high, in 1180
// / 295 = 4 columns. At 1920 the width stops at 300, which gives 1600 / 320 = 5 columns, and Save
// stands 1080 - 940 = 140 above the bottom. The widened and narrowed cases expect the same numbers
// as pages opened at that size, so nothing may linger from the earlier one.
INSTANTIATE_TEST_SUITE_P(Widths, FollowTest,
                         ::testing::Values(FollowCase{"Opened1160", k1160, k1160, 812, 10, {190, 134}, 4},
                                           FollowCase{"Opened1500", k1500, k1500, 899, 10, {275, 172}, 4},
                                           FollowCase{"Opened1920", k1920, k1920, 899, 140, {300, 183}, 5},
                                           FollowCase{"Widened1160To1500", k1160, k1500, 899, 10, {275, 172}, 4},
                                           FollowCase{"Widened1160To1920", k1160, k1920, 899, 140, {300, 183}, 5},
                                           FollowCase{"Narrowed1920To1500", k1920, k1500, 899, 10, {275, 172}, 4},
                                           FollowCase{"Narrowed1920To1160", k1920, k1160, 812, 10, {190, 134}, 4}),
                         vellix::test::CaseName());

}  // namespace
