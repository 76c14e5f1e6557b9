// The login screen as a person uses it: typing into its boxes, pressing its button and Enter,
// clicking its links, against the development backend's gateway.

#include "dorvel/view/account_view/login_view.h"
#include "dorvel/app/main_window.h"
#include "dorvel/global/store/global_store.h"
#include "dorvel/session/session_store.h"
#include "dorvel/utils/analytics.h"
#include "dorvel/utils/configuration.h"
#include "dorvel/utils/paths.h"
#include "dorvel/view/account_view/account_store.h"
#include "dorvel/view/account_view/bundle.h"
#include "dorvel/widgets/buttons.h"
#include "dorvel/widgets/input_boxes.h"
#include "dorvel/widgets/overlay_host.h"
#include "dorvel/widgets/toast.h"
#include "tests/support/opened_urls.h"
#include "tests/support/test_servers.h"
#include "tests/view/account_view/backend_fixture.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QUrl>

#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using dorvel::Current;
using dorvel::account::LoginView;
using dorvel::account::SubmitButton;
using vellix::test::waitUntil;

// Finds the widget that takes the keystrokes inside a named box. Gives null for an unknown name,
// which typeInto() reports; other callers use the result directly.
QWidget* editorOf(LoginView& view, const char* box) {
  auto* input = view.findChild<dorvel::widgets::InputBoxBase*>(box);
  return input == nullptr ? nullptr : input->field()->editor();
}

// Types `text` into the named box as keystrokes, replacing what it held.
void typeInto(LoginView& view, const char* box, const QString& text) {
  QWidget* editor = editorOf(view, box);
  // A fatal assertion in a helper returns from the helper alone; the calling test goes on.
  ASSERT_NE(editor, nullptr) << box;
  // Selects everything and deletes it with keys, so the box sees the same edits as from a person.
  // For an empty text this is all that happens, which leaves the box emptied.
  QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(editor, Qt::Key_Backspace);
  if (!text.isEmpty()) QTest::keyClicks(editor, text);
}

SubmitButton* button(LoginView& view) { return view.findChild<SubmitButton*>("loginButton"); }

// The shown toast's text and width, or nothing.
std::optional<std::pair<QString, int>> shownToast() {
  auto* toast = dorvel::widgets::Toast::singleToast();
  // A toast object can exist without an entry or while hidden; both count as no toast.
  if (toast == nullptr || toast->entry() == nullptr || !toast->visible()) return std::nullopt;
  auto* pill = toast->entry()->findChild<dorvel::widgets::NotificationView*>("notificationView");
  if (pill == nullptr) return std::nullopt;
  return std::pair{pill->text(), pill->width()};
}

class LoginViewTest : public vellix::test::BackendFixture {
 protected:
  void SetUp() override {
    BackendFixture::SetUp();
    app().globalStore().switchTo(Current::account);
    // Created after the switch to the account page and without a main window, so a page change in
    // these cases alters the store but does not replace this screen.
    view_ = std::make_unique<LoginView>(app().globalStore(), app().accountStore());
    view_->show();
    ASSERT_TRUE(waitUntil([&] { return view_->isVisible(); }));
  }
  void TearDown() override {
    // The toast is reached through a static function and not owned by the screen, so it is closed
    // here to keep it from showing up in the next case. The screen is then destroyed before its
    // stores are reset.
    dorvel::widgets::Toast::closeToastCallback();
    view_.reset();
    app().accountStore().setRememberMe(false);
    dorvel::session::removeSession();
    BackendFixture::TearDown();
  }

  std::unique_ptr<LoginView> view_;
};

// One filling of the two boxes with what must follow. The button and the border are separate
// results: an empty address disables the button without a red border.
struct ButtonCase {
  const char* name;
  QString email;
  QString password;
  bool enabled;
  bool redBorder;
};
// GoogleTest finds this by its name and argument type when it prints a parameter; without it the
// output would be the raw bytes of the struct.
void PrintTo(const ButtonCase& each, std::ostream* out) { *out << each.name; }

// Takes WithParamInterface instead of TestWithParam, because LoginViewTest already brings in
// testing::Test and a second copy of that base would be ambiguous.
class LoginButtonTest : public LoginViewTest, public ::testing::WithParamInterface<ButtonCase> {};

// For "abc" with "secret" both texts are present but the address has no "@": the button is off and
// the border red. For an empty address with "secret" the button is off too, but there is no
// address to judge and the border stays plain.
TEST_P(LoginButtonTest, IsEnabledOnlyWithBothTextsAndAnAddressThatHoldsAt) {
  typeInto(*view_, "emailInput", GetParam().email);
  typeInto(*view_, "passwordInput", GetParam().password);
  EXPECT_EQ(button(*view_)->isActive(), GetParam().enabled);
  EXPECT_EQ(view_->enableLogin(), GetParam().enabled);
  EXPECT_EQ(
      view_->findChild<dorvel::widgets::InputBox*>("emailInput")->borderState() == dorvel::widgets::BorderState::error,
      GetParam().redBorder);
  // A press on an enabled button starts one sign-in; on a disabled one it starts nothing.
  QTest::mousePress(button(*view_), Qt::LeftButton);
  // A started sign-in can be waited for. A missing one cannot, so the other branch runs the event
  // loop for 50 ms to let a wrongly sent request arrive.
  if (GetParam().enabled) {
    EXPECT_TRUE(waitUntil([&] { return !gateway_->calls("SignIn").empty(); }));
  } else {
    vellix::test::pumpFor(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(gateway_->calls("SignIn").size(), GetParam().enabled ? 1u : 0u);
}

// "secret" need not be Ann's password: the test counts the SignIn calls and does not look at their
// outcome.
INSTANTIATE_TEST_SUITE_P(Boxes, LoginButtonTest,
                         testing::Values(ButtonCase{"BothEmpty", "", "", false, false},
                                         ButtonCase{"PasswordOnly", "", "secret", false, false},
                                         ButtonCase{"EmailOnly", "ann@example.test", "", false, false},
                                         ButtonCase{"EmailWithoutAt", "abc", "secret", false, true},
                                         ButtonCase{"BothGiven", "ann@example.test", "secret", true, false}),
                         vellix::test::CaseName());

TEST_F(LoginViewTest, AddingAtClearsTheRedBorderAndEmptyingTheBoxKeepsTheVerdict) {
  typeInto(*view_, "emailInput", "abc");
  typeInto(*view_, "passwordInput", "secret");
  EXPECT_TRUE(view_->emailInvalid());
  QTest::keyClicks(editorOf(*view_, "emailInput"), "@example.test");
  EXPECT_FALSE(view_->emailInvalid());
  EXPECT_TRUE(button(*view_)->isActive());

  typeInto(*view_, "emailInput", "abc");
  ASSERT_TRUE(view_->emailInvalid());
  // Emptying the box does not judge the address again, so the result for "abc" stands. The button
  // is off for its own reason, the missing text.
  typeInto(*view_, "emailInput", "");
  EXPECT_TRUE(view_->emailInvalid()) << "an emptied box keeps the last verdict";
  EXPECT_FALSE(button(*view_)->isActive());
}

TEST_F(LoginViewTest, EnterWhileDisabledDoesNothingAndWhileEnabledStartsExactlyOneSignIn) {
  typeInto(*view_, "emailInput", "ann@example.test");
  QWidget* password = editorOf(*view_, "passwordInput");
  // The password is still empty here, so Enter must follow the same rule as the button.
  QTest::keyClick(password, Qt::Key_Return);
  vellix::test::pumpFor(std::chrono::milliseconds(50));
  EXPECT_TRUE(gateway_->calls("SignIn").empty());
  EXPECT_FALSE(view_->loggingIn());

  typeInto(*view_, "passwordInput", "vellix-dev-ann");
  QTest::keyClick(password, Qt::Key_Return);
  // Checked before the event loop runs again, so the flag must be set inside the key handler
  // itself. That is what stops a second Enter from starting another sign-in.
  EXPECT_TRUE(view_->loggingIn());
  EXPECT_FALSE(button(*view_)->isActive()) << "disabled while the sign-in runs";
  // Key_Enter is the key on the number pad and Key_Return the main one; the screen has to handle
  // both.
  QTest::keyClick(password, Qt::Key_Enter);
  ASSERT_TRUE(waitUntil([this] { return app().globalStore().current() == Current::main; }));
  // Counted after main has been reached, when a second request from the extra Enter would have had
  // time to show.
  EXPECT_EQ(gateway_->calls("SignIn").size(), 1u);
  EXPECT_EQ(app().globalStore().currentUser().id(), "u-ann");
}

TEST_F(LoginViewTest, RememberMeFlipsTheStoresFlagWithTheBox) {
  ASSERT_FALSE(app().accountStore().rememberMe());
  auto* remember = view_->findChild<QWidget*>("rememberMe");
  ASSERT_NE(remember, nullptr);
  // Aims 5 pixels from the left edge at half height; without a position the click would go to the
  // middle of the widget.
  QTest::mouseClick(remember, Qt::LeftButton, {}, QPoint(5, remember->height() / 2));
  EXPECT_TRUE(app().accountStore().rememberMe());
  QTest::mouseClick(remember, Qt::LeftButton, {}, QPoint(5, remember->height() / 2));
  EXPECT_FALSE(app().accountStore().rememberMe());
}

// The status the gateway answers with, and the toast it must lead to. The width is compared
// exactly, so a change of font or padding in the toast shows up here as well.
struct OutcomeCase {
  const char* name;
  grpc::Status status;
  QString toast;
  int width;
};
void PrintTo(const OutcomeCase& each, std::ostream* out) { *out << each.name; }

class LoginOutcomeTest : public LoginViewTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(LoginOutcomeTest, AFailureShowsItsToastAndGivesTheBoxesBackWithTheirTexts) {
  gateway_->script("SignIn", vellix::devbackend::Script{GetParam().status, std::nullopt});
  typeInto(*view_, "emailInput", "ann@example.test");
  typeInto(*view_, "passwordInput", "whatever");
  QTest::mousePress(button(*view_), Qt::LeftButton);
  // Relies on the press having started the sign-in before it returned; otherwise this condition
  // would hold before anything had happened.
  ASSERT_TRUE(waitUntil([&] { return !view_->loggingIn(); }));
  const auto toast = shownToast();
  ASSERT_TRUE(toast);
  EXPECT_EQ(toast->first, GetParam().toast);
  EXPECT_EQ(toast->second, GetParam().width);
  EXPECT_EQ(view_->emailController()->text(), "ann@example.test");
  EXPECT_EQ(view_->passwordController()->text(), "whatever");
  EXPECT_TRUE(editorOf(*view_, "passwordInput")->isEnabled());
  // Active without any typing, because both texts were kept and still satisfy the login rule.
  EXPECT_TRUE(button(*view_)->isActive());
  EXPECT_EQ(app().globalStore().current(), Current::account);
}

// A wrong password (1023) and an unknown account (1000) give the same text, so the toast does not
// tell which it was. A different number and a message that is no number, "down", both end as
// "Internal error."
INSTANTIATE_TEST_SUITE_P(
    Outcomes, LoginOutcomeTest,
    testing::Values(OutcomeCase{"WrongPassword", grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "1023"),
                                "Wrong email address or password.", 285},
                    OutcomeCase{"UnknownAccount", grpc::Status(grpc::StatusCode::NOT_FOUND, "1000"),
                                "Wrong email address or password.", 285},
                    OutcomeCase{"OtherCode", grpc::Status(grpc::StatusCode::INTERNAL, "1500"), "Internal error.", 160},
                    OutcomeCase{"NetworkDown", grpc::Status(grpc::StatusCode::UNAVAILABLE, "down"), "Internal error.",
                                160}),
    vellix::test::CaseName());

TEST_F(LoginViewTest, ASignInRefusedAfterTheScreenIsGoneShowsNothing) {
  // The refusal is held back, so the screen can be destroyed while its sign-in is still open.
  gateway_->script(
      "SignIn", vellix::devbackend::Script{grpc::Status(grpc::StatusCode::INTERNAL, "1500"), std::nullopt, {}, true});
  typeInto(*view_, "emailInput", "ann@example.test");
  typeInto(*view_, "passwordInput", "whatever");
  QTest::mousePress(button(*view_), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return gateway_->calls("SignIn").size() == 1; }));
  view_.reset();
  // The result is the number of answers let go; 1 confirms that the request was really waiting.
  EXPECT_EQ(gateway_->release("SignIn"), 1u);
  // The store logs the refusal, then the screen's continuation finds no screen to give a toast.
  const auto logFile = dorvel::paths::applicationSupportDirectory() / "log.txt";
  // With the screen gone, the log is the sign that the refusal has been handled; looking for a
  // toast earlier would prove nothing. The file is opened anew on each poll to see added lines,
  // and a missing file reads as empty text, so the wait simply goes on.
  ASSERT_TRUE(waitUntil([&] {
    std::ifstream log(logFile);
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    return text.find("failed: code=1500") != std::string::npos;
  }));
  // Runs what is queued at this point, so a continuation that follows the log line also gets its
  // turn before the check.
  QCoreApplication::processEvents();
  EXPECT_EQ(shownToast(), std::nullopt);
  EXPECT_EQ(app().globalStore().current(), Current::account);
}

struct WebsiteCase {
  const char* name;
  std::string environment;
  QString host;
};
void PrintTo(const WebsiteCase& each, std::ostream* out) { *out << each.name; }

class LoginWebsiteTest : public LoginViewTest, public ::testing::WithParamInterface<WebsiteCase> {};

TEST_P(LoginWebsiteTest, EachLinkOpensItsPageOnTheEnvironmentsHost) {
  // SetUp() loaded "development" and already built the screen, so the links must look up the host
  // when clicked and not when made. The ports stay those of the running backend.
  dorvel::Configuration::load(GetParam().environment, "eu", "127.0.0.1", gateway_->gatewayPort(), "127.0.0.1",
                              chat_->port());
  vellix::test::OpenedUrls opened;
  // The order of the names is the order of the recorded addresses, which the checks below read by
  // index.
  for (const char* link : {"joinNow", "forgotPassword", "termsOfService", "privacyPolicy"}) {
    auto* widget = view_->findChild<QWidget*>(link);
    ASSERT_NE(widget, nullptr) << link;
    QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(2, widget->height() / 2));
  }
  ASSERT_EQ(opened.urls().size(), 4u);
  const QString base = "https://" + GetParam().host;
  EXPECT_EQ(opened.urls()[0].toString(QUrl::FullyEncoded),
            base + "/signup?redirect_uri=vellix%3A%2F%2Fdorvel%2Fsignup-completed&response_type=desktop");
  EXPECT_EQ(opened.urls()[1].toString(), base + "/forgot");
  EXPECT_EQ(opened.urls()[2].toString(), base + "/tos");
  EXPECT_EQ(opened.urls()[3].toString(), base + "/privacy");
}

INSTANTIATE_TEST_SUITE_P(Environments, LoginWebsiteTest,
                         testing::Values(WebsiteCase{"Staging", "staging", "www-stg.vellix.com"},
                                         WebsiteCase{"Integration", "integration", "www-int.vellix.com"},
                                         WebsiteCase{"Production", "production", "www.vellix.com"}),
                         vellix::test::CaseName());

TEST_F(LoginViewTest, EmptyingAValidAddressTurnsLogInOffAndNeitherPressNorEnterSignsIn) {
  typeInto(*view_, "emailInput", "ann@example.test");
  typeInto(*view_, "passwordInput", "vellix-dev-ann");
  ASSERT_TRUE(button(*view_)->isActive());
  typeInto(*view_, "emailInput", "");
  // The counterpart of the "abc" case: here the kept verdict is "valid", so it cannot be what
  // turns the button off. The login rule has to check for an empty address by itself.
  EXPECT_FALSE(view_->emailInvalid()) << "an emptied box keeps the last verdict";
  EXPECT_FALSE(button(*view_)->isActive());
  EXPECT_FALSE(view_->enableLogin());
  QTest::mousePress(button(*view_), Qt::LeftButton);
  QTest::keyClick(editorOf(*view_, "passwordInput"), Qt::Key_Return);
  // Nothing is expected to happen, so there is no condition to wait for; 100 ms leaves room for an
  // unwanted request.
  vellix::test::pumpFor(std::chrono::milliseconds(100));
  EXPECT_FALSE(view_->loggingIn());
  EXPECT_TRUE(gateway_->calls("SignIn").empty());
}

TEST_F(LoginViewTest, TheTitleTheReminderAndRememberMeComeFromTheTextTable) {
  const dorvel::Locale& locale = app().globalStore().locale();
  // Compares with the table and then with the literal text. The first finds a screen that does not
  // use the table, the second a table whose wording changed.
  EXPECT_EQ(view_->findChild<QLabel*>("title")->text(), dorvel::account::i18n(locale, "title"));
  EXPECT_EQ(view_->findChild<QLabel*>("title")->text(), "Log in to Vellix");
  EXPECT_EQ(view_->findChild<QLabel*>("remind")->text(), "Don't have an account?");
  EXPECT_EQ(view_->findChild<dorvel::widgets::CheckBox*>("rememberMe")->label(),
            dorvel::account::i18n(locale, "remember"));
}

struct BundleCase {
  const char* name;
  dorvel::Locale locale;
  std::string key;
  std::string text;
};
void PrintTo(const BundleCase& each, std::ostream* out) { *out << each.name; }

class BundleTest : public ::testing::TestWithParam<BundleCase> {};

// The lookup goes from "de_DE" to "de_DE@mt" to "en_US" and ends with the key itself. "title" is
// in both German tables and the plain one wins with "Anmelden"; "remind" is just in the second and
// gives "Kein Konto?"; "or" falls through to English.
TEST_P(BundleTest, FindsTheLocalesTextThenTheMachineTranslationThenEnglish) {
  const dorvel::account::Bundle bundle({
      {"en_US", {{"title", "Log in"}, {"remind", "No account?"}, {"or", "or"}}},
      {"de_DE", {{"title", "Anmelden"}}},
      {"de_DE@mt", {{"title", "Einloggen"}, {"remind", "Kein Konto?"}}},
      {"fr_FR@mt", {{"remind", "Pas de compte ?"}}},
  });
  EXPECT_EQ(bundle.find(GetParam().locale, GetParam().key), GetParam().text);
}

// "fr_FR" has no plain table at all, so a missing table must lead on to the next step just as a
// missing key does. "forget" is in no table and comes back unchanged.
INSTANTIATE_TEST_SUITE_P(Lookups, BundleTest,
                         testing::Values(BundleCase{"OwnLocale", {"de", "DE"}, "title", "Anmelden"},
                                         BundleCase{"MachineTranslation", {"de", "DE"}, "remind", "Kein Konto?"},
                                         BundleCase{
                                             "OnlyMachineTranslation", {"fr", "FR"}, "remind", "Pas de compte ?"},
                                         BundleCase{"EnglishForAMissingKey", {"de", "DE"}, "or", "or"},
                                         BundleCase{"EnglishForAnUnknownLocale", {"ja", "JP"}, "title", "Log in"},
                                         BundleCase{"TheKeyWhenNobodyHasIt", {"de", "DE"}, "forget", "forget"}),
                         vellix::test::CaseName());

TEST(LoginBundleTest, HoldsTheLoginScreensEnglishTexts) {
  const dorvel::Locale english{"en", "US"};
  EXPECT_EQ(dorvel::account::i18n(english, "title"), "Log in to Vellix");
  EXPECT_EQ(dorvel::account::i18n(english, "remind"), "Don't have an account?");
  EXPECT_EQ(dorvel::account::i18n(english, "remember"), "Remember me");
  EXPECT_EQ(dorvel::account::i18n(english, "register-remind"), "Already have a Vellix account?");
}

// A value for the invite variable and the address that pressing the button must open. An empty
// setting stands for a variable that is not set, which leads to the default invite.
struct InviteCase {
  const char* name;
  std::optional<std::string> setting;
  std::optional<QString> opened;  // none: nothing opens
};
void PrintTo(const InviteCase& each, std::ostream* out) { *out << each.name; }

class EarlyAccessTest : public LoginViewTest, public ::testing::WithParamInterface<InviteCase> {};

TEST_P(EarlyAccessTest, OpenDiscordOpensTheConfiguredInviteAndTheCloseIconClosesTheDialog) {
  // Set before the dialog is made and kept until the end of the test, so it covers the click
  // whenever the address is read.
  vellix::test::ScopedVariable invite("VELLIX_COMMUNITY_INVITE_URL", GetParam().setting);
  // One recorder for each scheme, so a plain http address that was opened would be noticed too.
  // Their lists are joined below, which lets one size check cover both.
  vellix::test::OpenedUrls https;
  vellix::test::OpenedUrls http(QStringLiteral("http"));
  // Held in a QPointer because closing destroys the dialog: the pointer then turns null, which is
  // what the last wait looks for.
  QPointer<dorvel::account::EarlyAccessAlert> alert = dorvel::account::showEarlyAccessAlert(view_.get());
  ASSERT_TRUE(waitUntil([&] { return alert && alert->isVisible(); }));
  EXPECT_EQ(alert->size(), QSize(460, 215));
  auto* host = dorvel::widgets::OverlayHost::find(view_.get());
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->entries(dorvel::widgets::OverlayLayer::dialogs).size(), 1u);
  auto* discord = alert->findChild<dorvel::account::DiscordButton*>("discordButton");
  ASSERT_NE(discord, nullptr);
  EXPECT_EQ(discord->size(), QSize(177, 40));
  QTest::mouseClick(discord, Qt::LeftButton);
  std::vector<QUrl> opened = https.urls();
  opened.insert(opened.end(), http.urls().begin(), http.urls().end());
  if (GetParam().opened) {
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].toString(), *GetParam().opened);
  } else {
    EXPECT_TRUE(opened.empty());
  }
  EXPECT_TRUE(alert);  // the dialog stays until it is closed
  QTest::mouseClick(alert->findChild<QWidget*>("earlyAccessClose"), Qt::LeftButton);
  EXPECT_TRUE(waitUntil([&] { return alert.isNull(); }));
}

// A refused setting opens nothing at all; it does not fall back to the default invite.
INSTANTIATE_TEST_SUITE_P(
    Invites, EarlyAccessTest,
    testing::Values(InviteCase{"Default", std::nullopt, QStringLiteral("https://discord.gg/vellix")},
                    InviteCase{"Configured", "https://chat.example.test/invite/abc",
                               QStringLiteral("https://chat.example.test/invite/abc")},
                    InviteCase{"PlainHttpRefused", "http://chat.example.test/invite", std::nullopt},
                    InviteCase{"NotAnAddress", "file:///etc/passwd", std::nullopt}),
    vellix::test::CaseName());

// The login screen inside the root page switch, as the program shows it.
class LoginInWindowTest : public vellix::test::BackendFixture {
 protected:
  void SetUp() override {
    BackendFixture::SetUp();
    // As the program does: every event names the signed-in user, so the screen's "page_loaded"
    // reads the store while the screen is made.
    dorvel::GAEvent::setCurrentUserIdProvider([&global = app().globalStore()] { return global.currentUser().id(); });
    dorvel::RootPages pages;
    // Only the login screen is under test, so the other pages are empty widgets. They still have
    // to exist because the store can switch to them, for example to main after a sign-in.
    pages.loading = [] { return new QWidget; };
    pages.account = [this] { return new LoginView(app().globalStore(), app().accountStore()); };
    pages.main = [] { return new QWidget; };
    pages.update = [] { return new QWidget; };
    window_ = std::make_unique<dorvel::MainWindow>(app().globalStore(), app().accountStore(), std::move(pages));
    window_->resize(600, 500);
    window_->show();
    app().globalStore().switchTo(Current::account);
    // The page switch may finish later than the call, so the case waits for the login screen to be
    // in place. The null check comes first because another page makes shown() return null.
    ASSERT_TRUE(waitUntil([&] { return shown() != nullptr && shown()->isVisible(); }));
  }
  void TearDown() override {
    dorvel::widgets::Toast::closeToastCallback();
    // The window goes while the user id provider is still set, so an event sent during its
    // destruction can name the user. The provider holds a reference to the store and must be
    // cleared before the application object is gone.
    window_.reset();
    dorvel::GAEvent::setCurrentUserIdProvider(nullptr);
    app().accountStore().setRememberMe(false);
    dorvel::session::removeSession();
    BackendFixture::TearDown();
  }
  // Gives null when the window shows one of the placeholder pages, so it also tells whether the
  // login screen is the current one.
  LoginView* shown() const { return dynamic_cast<LoginView*>(window_->content()); }

  std::unique_ptr<dorvel::MainWindow> window_;
};

TEST_F(LoginInWindowTest, RememberMeFlipsOnlyTheMarkAndTheFlagAndTheBoxesKeepTheirTexts) {
  LoginView* view = shown();
  typeInto(*view, "emailInput", "ann@example.test");
  typeInto(*view, "passwordInput", "secret");
  auto* remember = view->findChild<dorvel::widgets::CheckBox*>("rememberMe");
  ASSERT_NE(remember, nullptr);
  // Two clicks, one to turn the flag on and one to turn it off again; the screen and its texts are
  // checked after each.
  for (const bool expected : {true, false}) {
    QTest::mouseClick(remember, Qt::LeftButton, {}, QPoint(5, remember->height() / 2));
    vellix::test::pumpFor(std::chrono::milliseconds(50));
    ASSERT_EQ(shown(), view) << "the login screen was made anew";
    EXPECT_EQ(app().accountStore().rememberMe(), expected);
    EXPECT_EQ(remember->checked(), expected);
    EXPECT_EQ(view->emailController()->text(), "ann@example.test");
    EXPECT_EQ(view->passwordController()->text(), "secret");
    // The controller and the editor each hold the text, so both are compared: one could be right
    // while the box shows something else.
    EXPECT_EQ(static_cast<QLineEdit*>(editorOf(*view, "emailInput"))->text(), "ann@example.test");
  }
}

// The chat port takes the connection and never greets: the sign-in passes the gateway, waits out
// the greeting's bound (1.5 s here) and rolls back.
TEST_F(LoginInWindowTest, ASignInWhoseGreetingNeverComesEndsWithItsToastOnTheScreenThatStartedIt) {
  // Unlike withholdGreeting(), where the port does not answer, this listener accepts the
  // connection, so the sign-in has to sit through the whole waiting time.
  vellix::test::SilentListener stalledChat;
  dorvel::Configuration::load("development", "eu", "127.0.0.1", gateway_->gatewayPort(), "127.0.0.1",
                              stalledChat.port());
  LoginView* view = shown();
  // Remembered because comparing pointers is not enough: a rebuilt screen could be given the
  // address of the old one.
  const int builds = window_->buildCount();
  typeInto(*view, "emailInput", "ann@example.test");
  typeInto(*view, "passwordInput", "vellix-dev-ann");
  QTest::mousePress(button(*view), Qt::LeftButton);

  // The gateway accepted her and the token and user are written: the same screen still waits,
  // its boxes read-only with their texts.
  ASSERT_TRUE(waitUntil([&] { return gateway_->calls("GetUser").size() == 1; }));
  // 700 ms is well inside the 1500 ms bound, so the sign-in must still be waiting for the greeting
  // when the checks below run.
  vellix::test::pumpFor(std::chrono::milliseconds(700));
  ASSERT_EQ(shown(), view);
  EXPECT_EQ(window_->buildCount(), builds);
  EXPECT_TRUE(view->loggingIn());
  for (const char* box : {"emailInput", "passwordInput"}) {
    auto* editor = static_cast<QLineEdit*>(editorOf(*view, box));
    EXPECT_TRUE(editor->isReadOnly()) << box;
    EXPECT_TRUE(editor->isEnabled()) << box << ": read-only, not disabled";
  }
  EXPECT_EQ(static_cast<QLineEdit*>(editorOf(*view, "emailInput"))->text(), "ann@example.test");

  // The limit of 10 s leaves a wide margin over the 1.5 s bound, so a slow machine does not fail
  // the case.
  ASSERT_TRUE(waitUntil([&] { return !view->loggingIn(); }, std::chrono::seconds(10)));
  ASSERT_EQ(shown(), view);
  const auto toast = shownToast();
  ASSERT_TRUE(toast);
  EXPECT_EQ(toast->first, "Internal error.");
  EXPECT_EQ(toast->second, 160);
  EXPECT_EQ(view->emailController()->text(), "ann@example.test");
  EXPECT_EQ(static_cast<QLineEdit*>(editorOf(*view, "emailInput"))->text(), "ann@example.test");
  // The boxes must accept typing again after the failure, with the address still in place for
  // another try.
  EXPECT_FALSE(static_cast<QLineEdit*>(editorOf(*view, "emailInput"))->isReadOnly());
  EXPECT_TRUE(button(*view)->isActive());
  EXPECT_EQ(app().globalStore().current(), Current::account);
  // The token was written before the wait for the greeting, so its absence now shows that the
  // failed sign-in was undone and not just reported.
  EXPECT_FALSE(app().globalStore().accessToken());
}

}  // namespace
