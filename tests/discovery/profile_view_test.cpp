/*
 * Drives the profile page and its editor against a scripted gateway and checks what they show,
 * send and store. The fixture signs Ann in, installs a recorded presence and scripts the answer to
 * GetGames; openProfile then puts a page record in the page store and builds the view, which loads
 * its games. Answers therefore have to be scripted before the view is opened or the save is
 * started. The editing tests go on from a loaded view to its editor, whose saves reach the
 * gateway, the presence and the current user in the global store.
 */
#include "dorvel/global/store/global_store.h"
#include "dorvel/view/main_view/explore_view/explore_card.h"
#include "dorvel/view/main_view/profile_view/own_presence.h"
#include "dorvel/view/main_view/profile_view/profile_edit_view.h"
#include "dorvel/view/main_view/profile_view/profile_view.h"
#include "engine/store/store.h"
#include "tests/discovery/discovery_fixture.h"

#include <QLabel>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace dorvel::main_view;
using vellix::test::waitUntil;

// The presence as the chat store keeps it: an observable, and the updates asked for.
class RecordedPresence final : public OwnPresence {
 public:
  // The view can follow changes because the value is read from an observable; a plain field would
  // leave the shown status stale.
  Murmel::UserStateType state() const override { return state_.get(); }
  QCoro::Task<bool> update(Murmel::UserStateType type) override {
    updates.push_back(type);
    state_.set(type);
    co_return true;
  }
  // Changes the presence as if from elsewhere: nothing is added to updates, so the tests can tell
  // this from a change the editor asked for.
  void set(Murmel::UserStateType type) { state_.set(type); }

  std::vector<Murmel::UserStateType> updates;

 private:
  engine::store::Observable<Murmel::UserStateType> state_{"RecordedPresence.state", Murmel::UserStateTypeOnline};
};

User ann() {
  User user;
  user.set_id("u-ann");
  user.set_username("ann");
  user.set_nickname("Ann");
  user.set_description("Builds forests.");
  user.set_type("USER");
  return user;
}

User bob() {
  User user;
  user.set_id("u-bob");
  user.set_username("bob");
  user.set_type("USER");
  return user;
}

class ProfileViewTest : public vellix::test::DiscoveryFixture {
 protected:
  void SetUp() override {
    DiscoveryFixture::SetUp();
    dorvel::globalStore().setCurrentUser(ann());
    presence_ = std::make_shared<RecordedPresence>();
    setOwnPresence(presence_);
    // Two of the five are PUBLISHED, g-0 and g-2, which is where the count of 2 in the first test
    // comes from.
    answerGames({"PUBLISHED", "DRAFT", "PUBLISHED", "REJECTED", "DEPRECATED"});
  }
  void TearDown() override {
    setOwnPresence(nullptr);
    DiscoveryFixture::TearDown();
  }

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

  // Switches the page before building the view, since the view takes its user and state from the
  // page record. Returns once loading has ended, whether well or badly; loadOk tells which. EXPECT
  // is used because ASSERT cannot return from a function with a result.
  ProfileView* openProfile(PageEnum page, const User& user, Murmel::UserStateType state = Murmel::UserStateTypeOnline) {
    mainPageStore().switchToPage(PageData{page, state, "", "", user});
    auto* view = show(new ProfileView);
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
  // The literal is split before the 2 because a hex escape takes in every hex digit that follows
  // it, so the 2 would be read as part of the escape.
  EXPECT_EQ(titleOf(view), QString::fromUtf8("I AM MAKING\xEF\xBC\x88" "2\xEF\xBC\x89"));
  EXPECT_EQ(view->findChildren<QWidget*>("exploreCard").size(), 2);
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
  // Looks through the view's labels as a whole, so the username and the biography are covered
  // along with the nickname.
  EXPECT_EQ(vellix::test::labelsRenderingMarkup(view, "<b>"), std::vector<std::string>{});
}

TEST_F(ProfileViewTest, TheOwnProfileOpenedAsAnotherUsersStillCountsAsOwn) {
  presence_->set(Murmel::UserStateTypeInvisible);
  ProfileView* view = openProfile(PageEnum::otherProfile, ann(), Murmel::UserStateTypeOnline);
  auto* display = view->findChild<ProfileShowView*>();
  ASSERT_NE(display, nullptr);
  // The page kind is otherProfile, so ownership can only have been found by comparing the user
  // with the current one.
  EXPECT_TRUE(display->ownProfile());
  EXPECT_NE(view->findChild<QWidget*>("editProfileButton"), nullptr);
  EXPECT_EQ(statusOf(view), "Offline");  // the store's presence, not the page record's
}

struct StateCase {
  const char* name;
  Murmel::UserStateType state;
  const char* text;
};

class OtherProfileStateTest : public ProfileViewTest, public ::testing::WithParamInterface<StateCase> {};

// The own presence stays online in all five cases, so a status of Offline can only come from the
// page record.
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
  EXPECT_EQ(gateway_->calls("GetGames").size(), 1u);
}

TEST_F(ProfileViewTest, ABlankBiographyReadsNoBioYet) {
  User blank = bob();
  blank.set_description("  \n\t ");
  ProfileView* view = openProfile(PageEnum::otherProfile, blank);
  EXPECT_EQ(view->findChild<QLabel*>("biography")->text(), "No bio yet.");
}

TEST_F(ProfileViewTest, AFailedLoadOffersReloadWhichShowsOnlyTheSecondLoadsGames) {
  fail("GetGames");
  ProfileView* view = openProfile(PageEnum::otherProfile, bob());
  EXPECT_FALSE(view->loadOk());
  EXPECT_EQ(shownToast(), "");
  answerGames({"PUBLISHED"});
  QTest::mouseClick(view->findChild<QWidget*>("reloadPill"), Qt::LeftButton);
  // Both conditions are needed: waiting for loading() to be false alone could end before the click
  // has started the second load.
  ASSERT_TRUE(waitUntil([&] { return !view->loading() && view->loadOk(); }));
  EXPECT_EQ(view->games().size(), 1u);
}

TEST_F(ProfileViewTest, LeavingBeforeTheAnswerTouchesNothing) {
  GetGamesReply reply;
  // The final true holds the answer back until release is called, which keeps the request open
  // while the view is deleted.
  gateway_->script("GetGames", vellix::devbackend::Script{std::nullopt, reply.SerializeAsString(), {}, true});
  mainPageStore().switchToPage(PageData{PageEnum::profile, Murmel::UserStateTypeOnline, "", "", ann()});
  auto* view = show(new ProfileView);
  ASSERT_TRUE(waitUntil([&] { return gateway_->calls("GetGames").size() == 1; }));
  delete view;
  EXPECT_EQ(gateway_->release("GetGames"), 1u);
  // Runs the event loop so that the late answer is delivered; code that still used the deleted
  // view would run here.
  vellix::test::pumpFor(std::chrono::milliseconds(100));
}

class ProfileEditTest : public ProfileViewTest {
 protected:
  // Opens the editor on Ann's loaded profile. The editor belongs to the view and may be gone after
  // a successful save, so the pointer is not to be used past that point.
  ProfileEditView* openEditor() {
    view_ = openProfile(PageEnum::profile, ann());
    view_->onEdit();
    auto* editor = view_->findChild<ProfileEditView*>();
    EXPECT_NE(editor, nullptr);
    return editor;
  }
  void answerUsernameRefused() {
    gateway_->script("ChangeUsername", vellix::devbackend::Script{grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "1032")});
  }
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
    // A successful save closes the editor, which may destroy it; QPointer then turns null, where
    // the raw pointer would dangle.
    QPointer<ProfileEditView> watched(editor);
    editor->save();
    // Ends in one of two ways: the view left editing after a success, or the editor is still there
    // and idle after a failure.
    EXPECT_TRUE(waitUntil([&] { return !view_->editing() || (watched && watched->idle()); }));
  }

  ProfileView* view_ = nullptr;
};

// Saving and the notes follow different rules. Three spaces as nickname count as blank, so saving
// is off, but the box is not empty, so its note stays hidden; an empty string turns saving off and
// shows the note.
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
  EXPECT_EQ(!editor->findChild<QWidget*>("nicknameEmpty")->isHidden(), GetParam().nicknameNote);
  EXPECT_EQ(!editor->findChild<QWidget*>("usernameEmpty")->isHidden(), GetParam().usernameNote);
}

INSTANTIATE_TEST_SUITE_P(Names, ProfileEnablingTest,
                         ::testing::Values(EnablingCase{"BothFilled", "Ann", "ann", true, false, false},
                                           EnablingCase{"NicknameEmpty", "", "ann", false, true, false},
                                           EnablingCase{"NicknameBlank", "   ", "ann", false, false, false},
                                           EnablingCase{"UsernameEmpty", "Ann", "", false, false, true},
                                           EnablingCase{"UsernameBlank", "Ann", " ", false, false, false},
                                           EnablingCase{"BothEmpty", "", "", false, true, true}),
                         vellix::test::CaseName());

TEST_F(ProfileEditTest, NothingChangedReturnsWithoutAnyCall) {
  ProfileEditView* editor = openEditor();
  // The editor starts with Ann's stored values, so the save finds no difference, makes no call and
  // just closes.
  saveAndWait(editor);
  EXPECT_FALSE(view_->editing());
  EXPECT_TRUE(gateway_->calls("ChangeUsername").empty());
  EXPECT_TRUE(gateway_->calls("ChangeUserInfo").empty());
  EXPECT_TRUE(presence_->updates.empty());
}

TEST_F(ProfileEditTest, ARecentUsernameChangeShowsTheThirtyDayToastAndSendsNothingElse) {
  answerUsernameRefused();
  ProfileEditView* editor = openEditor();
  editor->username()->setText("ann_2");
  editor->nickname()->setText("Annie");
  // The username goes first, and its refusal ends the save before the nickname is sent. The editor
  // stays open with what was typed, so the user can correct it.
  saveAndWait(editor);
  EXPECT_EQ(shownToast(), "Your username has been changed in lasted 30 days");
  EXPECT_TRUE(editor->idle());
  EXPECT_TRUE(editor->enableSave());
  EXPECT_EQ(editor->username()->text(), "ann_2");
  EXPECT_TRUE(gateway_->calls("ChangeUserInfo").empty());
  // With the username as it was, the second save sends only the nickname and the biography.
  answerChanges();
  editor->username()->setText("ann");
  saveAndWait(editor);
  // The gateway keeps the calls made during the test, so this 1 is the refused attempt; the second
  // save added none.
  EXPECT_EQ(gateway_->calls("ChangeUsername").size(), 1u);
  ASSERT_EQ(gateway_->calls("ChangeUserInfo").size(), 1u);
  const auto sent = gateway_->calls("ChangeUserInfo")[0].requestAs<ChangeUserInfoArgs>();
  EXPECT_EQ(sent.nickname(), "Annie");
  EXPECT_EQ(sent.description(), "Builds forests.");
  EXPECT_FALSE(view_->editing());
  EXPECT_EQ(dorvel::globalStore().currentUser().nickname(), "Annie");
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
  // The accepted username is already in the store although the save as a whole failed. The next
  // save compares against it and skips ChangeUsername, leaving one call there and two of
  // ChangeUserInfo.
  EXPECT_EQ(dorvel::globalStore().currentUser().username(), "ann_2");
  answerChanges();
  saveAndWait(editor);
  EXPECT_EQ(gateway_->calls("ChangeUsername").size(), 1u);
  EXPECT_EQ(gateway_->calls("ChangeUserInfo").size(), 2u);
  EXPECT_FALSE(view_->editing());
}

TEST_F(ProfileEditTest, OfflineForADayIsSentAsInvisible) {
  ProfileEditView* editor = openEditor();
  EXPECT_TRUE(editor->findChild<PresenceRadio*>("onlineRadio")->selected());
  QTest::mouseClick(editor->findChild<QWidget*>("offlineRadio"), Qt::LeftButton);
  EXPECT_EQ(editor->state(), Murmel::UserStateTypeInvisible);
  // Clicking changes the editor's state alone; the presence is asked to change when the save runs.
  EXPECT_TRUE(presence_->updates.empty());
  saveAndWait(editor);
  EXPECT_EQ(presence_->updates, std::vector<Murmel::UserStateType>{Murmel::UserStateTypeInvisible});
  EXPECT_FALSE(view_->editing());
}

TEST_F(ProfileEditTest, NeitherRadioIsSelectedForAnotherPresence) {
  // The offline radio stands for invisible, not for this state, so neither radio matches. An
  // untouched choice must not be sent, or saving would alter the presence.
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
  QTest::keyClicks(box->field()->editor(), "abcdefghijklmnopqrst");
  EXPECT_EQ(editor->username()->text().size(), 15);
}

TEST_F(ProfileEditTest, LeavingBeforeTheSaveAnswersTouchesNothing) {
  ChangeUserInfoReply info;
  info.set_success(true);
  gateway_->script("ChangeUserInfo", vellix::devbackend::Script{std::nullopt, info.SerializeAsString(), {}, true});
  ProfileEditView* editor = openEditor();
  editor->nickname()->setText("Annie");
  editor->save();
  ASSERT_TRUE(waitUntil([&] { return gateway_->calls("ChangeUserInfo").size() == 1; }));
  // Deletes the editor along with the view while its save is unanswered; neither pointer may be
  // used after this.
  delete view_;
  EXPECT_EQ(gateway_->release("ChangeUserInfo"), 1u);
  // The gateway accepted the change, so the store must still receive it even though the view is
  // gone.
  ASSERT_TRUE(waitUntil([&] { return dorvel::globalStore().currentUser().nickname() == "Annie"; }));
  vellix::test::pumpFor(std::chrono::milliseconds(50));
}

TEST_F(ProfileEditTest, BackDiscardsWhatWasTyped) {
  ProfileEditView* editor = openEditor();
  editor->nickname()->setText("Someone else");
  QTest::mouseClick(editor->findChild<QWidget*>("backWidget"), Qt::LeftButton);
  EXPECT_FALSE(view_->editing());
  // What is typed lives in the editor until it is saved, so going back leaves the stored user as
  // it was.
  EXPECT_EQ(dorvel::globalStore().currentUser().nickname(), "Ann");
  EXPECT_TRUE(gateway_->calls("ChangeUserInfo").empty());
}

}  // namespace
