// The sign-in store against the development backend: real gateway, real chat stream, the Secret
// Service of a private keyring.

#include "dorvel/view/account_view/account_store.h"
#include "dorvel/global/store/global_store.h"
#include "dorvel/session/session_store.h"
#include "dorvel/utils/analytics.h"
#include "dorvel/utils/paths.h"
#include "dorvel/view/account_view/session_restore.h"
#include "engine/async/async.h"
#include "korvan/src/account_gateway.h"
#include "korvan/src/backend_client.h"
#include "korvan/src/gateway.pb.h"
#include "murmel/src/client/murmel_client.h"
#include "tests/support/test_servers.h"
#include "tests/view/account_view/backend_fixture.h"

#include <gtest/gtest.h>

#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using dorvel::Current;
using dorvel::account::LoginError;
using vellix::test::await;

// The default password is the one the development backend accepts for Ann; passing another one
// gives a real refusal.
std::map<std::string, std::string> ann(const std::string& password = "vellix-dev-ann") {
  return {{"email", "ann@example.test"}, {"password", password}};
}

class AccountStoreTest : public vellix::test::BackendFixture {
 protected:
  // The flag and the stored session are cleared while the base fixture is still up, so that no
  // remembered sign-in is left for a later test to find.
  void TearDown() override {
    app().accountStore().setRememberMe(false);
    dorvel::session::removeSession();
    BackendFixture::TearDown();
  }
};

// One answer to SignIn and the result the store must make of it. The status doubles as the switch
// between a scripted refusal and a timeout.
struct ErrorCase {
  std::string name;
  std::optional<grpc::Status> status;  // none: withhold the answer past the bound
  LoginError expected;
};
void PrintTo(const ErrorCase& each, std::ostream* out) { *out << each.name; }

class SignInErrorTest : public AccountStoreTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(SignInErrorTest, MapsTheGatewaysAnswerAndChangesNothing) {
  // Declared outside the branch so that the shortened bound, when it is set, lasts for the whole
  // test and is undone at its end.
  std::optional<vellix::test::ScopedVariable> bound;
  if (GetParam().status) {
    gateway_->script("SignIn", vellix::devbackend::Script{GetParam().status, std::nullopt});
  } else {
    bound.emplace("VELLIX_GATEWAY_TIMEOUT_MS", "300");
    // The answer is held back for 3 seconds against a bound of 300 ms, so the sign-in has to end
    // by its own timeout.
    gateway_->script("SignIn", vellix::devbackend::Script{std::nullopt, std::nullopt, std::chrono::seconds(3)});
  }
  // The login screen is chosen first, so that the later check on the page can tell staying there
  // from being moved.
  app().globalStore().switchTo(Current::account);
  EXPECT_EQ(await(app().accountStore().onLogin(ann())), GetParam().expected);
  EXPECT_FALSE(app().globalStore().accessToken());
  EXPECT_EQ(app().globalStore().currentUser().id(), "");
  EXPECT_EQ(app().globalStore().current(), Current::account);
  EXPECT_FALSE(dorvel::session::recoverSession());
  // A refused sign-in must stop at once: without a token there is no user to fetch.
  EXPECT_TRUE(gateway_->calls("GetUser").empty());
}

// The codes 1023 and 1000 both give invalidAccount although their gRPC statuses differ, so a wrong
// password and an unknown account look alike to the user. Another code, a dead connection and a
// timeout give internalError.
INSTANTIATE_TEST_SUITE_P(
    Errors, SignInErrorTest,
    testing::Values(
        ErrorCase{"WrongPassword1023", grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "1023"),
                  LoginError::invalidAccount},
        ErrorCase{"UnknownAccount1000", grpc::Status(grpc::StatusCode::NOT_FOUND, "1000"), LoginError::invalidAccount},
        ErrorCase{"OtherCode", grpc::Status(grpc::StatusCode::INTERNAL, "1500"), LoginError::internalError},
        ErrorCase{"NetworkError", grpc::Status(grpc::StatusCode::UNAVAILABLE, "down"), LoginError::internalError},
        ErrorCase{"Timeout", std::nullopt, LoginError::internalError}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

TEST_F(AccountStoreTest, TheRealWrongPasswordGivesInvalidAccount) {
  // Nothing is scripted here, so the backend's own password check produces the code. This ties the
  // scripted cases above to what it really sends.
  EXPECT_EQ(await(app().accountStore().onLogin(ann("wrong"))), LoginError::invalidAccount);
}

TEST_F(AccountStoreTest, SignInWithoutRememberMeReachesMainAndStoresNothing) {
  app().globalStore().switchTo(Current::account);
  EXPECT_EQ(await(app().accountStore().onLogin(ann())), LoginError::non);
  EXPECT_EQ(app().globalStore().current(), Current::main);
  EXPECT_EQ(app().globalStore().currentUser().id(), "u-ann");
  ASSERT_TRUE(app().globalStore().accessToken());
  // The gateway is asked whom the token belongs to, which shows that the store kept a token that
  // is valid there and not just some text.
  EXPECT_EQ(gateway_->userForToken(*app().globalStore().accessToken()), "u-ann");
  // Checked without waiting: a successful onLogin ends only after the chat stream is open.
  EXPECT_EQ(chat_->openStreams("u-ann"), 1u);
  EXPECT_FALSE(dorvel::session::recoverSession());
  EXPECT_FALSE(dorvel::session::storedUserId());
}

TEST_F(AccountStoreTest, RememberMeStoresTheSessionThatTheRestoreThenUses) {
  app().accountStore().setRememberMe(true);
  ASSERT_EQ(await(app().accountStore().onLogin(ann())), LoginError::non);
  EXPECT_EQ(dorvel::session::recoverSession(), app().globalStore().accessToken());
  EXPECT_EQ(dorvel::session::storedUserId(), "u-ann");

  // These three steps imitate a restart within one process: the session is closed, the token
  // forgotten and the loading page shown. Only the stored session is left for the restore to work
  // from.
  app().userSession().scope().close();
  app().globalStore().setAccessToken(std::nullopt);
  app().globalStore().switchTo(Current::loading);
  EXPECT_TRUE(await(
      dorvel::account::recoverGlobalState(korvan::processGateway(), app().globalStore(), app().userSession().scope())));
  EXPECT_EQ(app().globalStore().current(), Current::main);
  EXPECT_EQ(app().globalStore().currentUser().id(), "u-ann");
}

TEST_F(AccountStoreTest, AWithheldGreetingIsAnInternalErrorWithinTheBoundAndRollsEverythingBack) {
  // Remembering is switched on so that the missing session at the end means something: without the
  // flag, nothing would be stored in any case.
  app().accountStore().setRememberMe(true);
  withholdGreeting();
  app().globalStore().switchTo(Current::account);
  EXPECT_EQ(await(app().accountStore().onLogin(ann())), LoginError::internalError);
  EXPECT_FALSE(app().globalStore().accessToken());
  EXPECT_EQ(app().globalStore().currentUser().id(), "");
  EXPECT_EQ(app().globalStore().current(), Current::account);
  EXPECT_FALSE(murmel::murmelClient().isCallOpen());
  // A closed call alone would not be enough, because an armed reconnect could open the stream
  // again after the sign-in was reported as failed.
  EXPECT_FALSE(murmel::murmelClient().isReconnectArmed());
  // Gives a late write of the session time to happen before its absence is checked.
  vellix::test::pumpFor(std::chrono::milliseconds(200));
  EXPECT_FALSE(dorvel::session::recoverSession());
  // Later gateway calls carry no token.
  await(korvan::backendClient()
            ->getDesktopVersion(GetDesktopVersionArgs{})
            .withTimeout(std::chrono::seconds(5))
            .withError());
  const auto versionCalls = gateway_->calls("GetDesktopVersion");
  ASSERT_EQ(versionCalls.size(), 1u);
  // The token had already been handed to the gateway client when the greeting failed to come, so
  // the rollback has to take it back there as well as in the global store.
  EXPECT_EQ(versionCalls[0].metadata.count("authorization"), 0u);
}

TEST_F(AccountStoreTest, LogoutReturnsToLoginWithTheStreamClosedBeforeTheNextSignIn) {
  app().accountStore().setRememberMe(true);
  ASSERT_EQ(await(app().accountStore().onLogin(ann())), LoginError::non);
  await(app().accountStore().onLogout());
  EXPECT_EQ(app().globalStore().current(), Current::account);
  EXPECT_FALSE(app().globalStore().accessToken());
  EXPECT_FALSE(murmel::murmelClient().isCallOpen());
  // Logging out ends the session but keeps the user's choice, so the next sign-in is remembered
  // again without setting the flag.
  EXPECT_TRUE(app().accountStore().rememberMe());
  // The client has closed its side already, but the server learns of it a little later. Waiting
  // here also makes the count of one stream after the next sign-in unambiguous.
  EXPECT_TRUE(vellix::test::waitUntil([&] { return chat_->openStreams("u-ann") == 0; }));

  ASSERT_EQ(await(app().accountStore().onLogin(ann())), LoginError::non);
  EXPECT_EQ(chat_->openStreams("u-ann"), 1u);
  // The logout's removal ran before the new sign-in stored its session.
  EXPECT_EQ(dorvel::session::recoverSession(), app().globalStore().accessToken());
}

// The window closes what it shows over its pages on this event, so it comes once per end, with the
// session closed and the login screen chosen already; it says whether the account was kicked out.
class SignedOutTest : public AccountStoreTest, public ::testing::WithParamInterface<dorvel::account::SignOut> {};

TEST_P(SignedOutTest, IsPublishedOnceAfterTheSessionClosedAndTheLoginScreenWasChosen) {
  ASSERT_EQ(await(app().accountStore().onLogin(ann())), LoginError::non);
  // The state is copied inside the listener, at the moment of the event. Reading it after the wait
  // would hide an event published before the session closed or before the page changed.
  struct Seen {
    dorvel::account::SignOut how;
    bool sessionOpen;
    Current page;
    bool signedIn;
  };
  std::vector<Seen> seen;
  auto listening = app().accountStore().signedOut().listen([&](dorvel::account::SignOut how) {
    seen.push_back({how, app().userSession().scope().isOpen(), app().globalStore().current(),
                    app().globalStore().accessToken().has_value()});
  });
  // Neither way of ending is awaited: a kick comes from the server and has no task to wait for, so
  // both are observed through the event alone.
  if (GetParam() == dorvel::account::SignOut::logout) {
    engine::async::fireAndForget(app().accountStore().onLogout());
  } else {
    chat_->kick("u-ann");
  }
  ASSERT_TRUE(vellix::test::waitUntil([&] { return !seen.empty(); }));
  // Keeps the event loop running after the first event, so that a second one would be recorded and
  // break the count of one.
  vellix::test::pumpFor(std::chrono::milliseconds(100));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].how, GetParam());
  EXPECT_FALSE(seen[0].sessionOpen);
  EXPECT_EQ(seen[0].page, Current::account);
  EXPECT_FALSE(seen[0].signedIn);
}

// Both ways of ending run through the same checks; they differ only in the value that the event
// carries.
INSTANTIATE_TEST_SUITE_P(Ends, SignedOutTest,
                         ::testing::Values(dorvel::account::SignOut::logout, dorvel::account::SignOut::kickedOut),
                         [](const auto& info) {
                           return info.param == dorvel::account::SignOut::logout ? "Logout" : "KickOut";
                         });

TEST_F(AccountStoreTest, AnInvalidRememberedTokenIsRemovedAndANetworkFailureKeepsIt) {
  ASSERT_TRUE(dorvel::session::persistSession("u-ann", "stale-token"));
  // An unreachable gateway says nothing about the token, so the restore fails but the remembered
  // session stays for another attempt.
  gateway_->script("CheckToken",
                   vellix::devbackend::Script{grpc::Status(grpc::StatusCode::UNAVAILABLE, "down"), std::nullopt});
  EXPECT_FALSE(await(
      dorvel::account::recoverGlobalState(korvan::processGateway(), app().globalStore(), app().userSession().scope())));
  EXPECT_EQ(dorvel::session::recoverSession(), "stale-token");

  // With the script gone the backend judges the token itself. It never issued "stale-token", and
  // this definite refusal is what removes the stored session.
  gateway_->clearScripts();
  EXPECT_FALSE(await(
      dorvel::account::recoverGlobalState(korvan::processGateway(), app().globalStore(), app().userSession().scope())));
  EXPECT_FALSE(dorvel::session::recoverSession());
  // Neither attempt got past the token check, so the user was never requested.
  EXPECT_TRUE(gateway_->calls("GetUser").empty());
}

// A gateway that answers from the test: the store's steps around each answer, without a server.
class ScriptedGateway final : public korvan::AccountGateway {
 public:
  // Sign-in succeeds with whatever token the test has set. The coroutine returns without waiting
  // for anything, so the outcome depends only on what the store does next.
  QCoro::Task<dorvel::Wrapper<SignInReply>> signIn(SignInArgs) override {
    ++signIns;
    SignInReply reply;
    reply.set_accesstoken(token);
    reply.set_userid("u-ann");
    co_return dorvel::Wrapper<SignInReply>{reply, std::nullopt};
  }
  QCoro::Task<dorvel::Wrapper<CheckTokenReply>> checkToken(CheckTokenArgs) override {
    CheckTokenReply reply;
    reply.set_valid(true);
    co_return dorvel::Wrapper<CheckTokenReply>{reply, std::nullopt};
  }
  // Fails each time with the chosen error. This is the point at which a sign-in or a restore has
  // to undo a token that it has already handed over.
  QCoro::Task<dorvel::Wrapper<GetUserReply>> getUser(GetUserArgs) override {
    ++userFetches;
    co_return dorvel::Wrapper<GetUserReply>{std::nullopt, userError};
  }
  // An empty result means success and a text means refusal. The call is recorded before the
  // decision, so refused tokens appear in the list too. Dropping the token by passing nullopt
  // succeeds even while tokens are refused.
  dorvel::LoadResult useAccessToken(std::optional<std::string> accessToken) override {
    tokensUsed.push_back(accessToken);
    if (accessToken && refuseTokens) return {"not printable"};
    return {};
  }

  std::string token = "t-scripted";
  std::string userError = "__network__error__";
  bool refuseTokens = false;
  int signIns = 0;
  int userFetches = 0;
  // The order of the calls is what the tests compare: a token followed by nullopt means that it
  // was set and then taken back.
  std::vector<std::optional<std::string>> tokensUsed;
};

TEST_F(AccountStoreTest, ATokenTheClientCannotCarryIsAnInternalErrorThatChangesNothing) {
  ScriptedGateway gateway;
  gateway.refuseTokens = true;
  // A separate store over the scripted gateway, but with the application's own global state and
  // session scope, so effects are still read through app(). The gateway is declared first and so
  // outlives the store that refers to it.
  dorvel::account::AccountStore store(gateway, app().globalStore(), app().mainPageStore(), app().userSession().scope());
  app().globalStore().switchTo(Current::account);
  EXPECT_EQ(await(store.onLogin(ann())), LoginError::internalError);
  EXPECT_EQ(gateway.signIns, 1);
  EXPECT_EQ(gateway.userFetches, 0);
  // One entry only: a token the client refused was never in use, so there is nothing to take back.
  // The user is not fetched either.
  EXPECT_EQ(gateway.tokensUsed, (std::vector<std::optional<std::string>>{"t-scripted"}));
  EXPECT_FALSE(app().globalStore().accessToken());
  EXPECT_EQ(app().globalStore().current(), Current::account);
}

TEST_F(AccountStoreTest, AFailedUserFetchAfterSignInDropsTheTokenFromTheGatewayAgain) {
  ScriptedGateway gateway;
  dorvel::account::AccountStore store(gateway, app().globalStore(), app().mainPageStore(), app().userSession().scope());
  store.setRememberMe(true);
  app().globalStore().switchTo(Current::account);
  EXPECT_EQ(await(store.onLogin(ann())), LoginError::internalError);
  // The token was accepted, then the user fetch failed, and nullopt withdrew it. Without that
  // second call, later requests would still carry the token of a sign-in that was reported as
  // failed.
  EXPECT_EQ(gateway.tokensUsed, (std::vector<std::optional<std::string>>{"t-scripted", std::nullopt}));
  EXPECT_FALSE(app().globalStore().accessToken());
  EXPECT_EQ(app().globalStore().currentUser().id(), "");
  vellix::test::pumpFor(std::chrono::milliseconds(200));
  EXPECT_FALSE(dorvel::session::recoverSession());
}

TEST_F(AccountStoreTest, TheRestoreDropsTheTokenFromTheGatewayWhenTheUserCannotBeFetched) {
  // Stored directly, as an earlier remembered sign-in would have left it. The scripted token check
  // calls it valid, so the restore gets as far as fetching the user.
  ASSERT_TRUE(dorvel::session::persistSession("u-ann", "t-remembered"));
  ScriptedGateway gateway;
  EXPECT_FALSE(await(dorvel::account::recoverGlobalState(gateway, app().globalStore(), app().userSession().scope())));
  EXPECT_EQ(gateway.tokensUsed, (std::vector<std::optional<std::string>>{"t-remembered", std::nullopt}));
  // A failed restore does not choose a page itself; what to show next is left to its caller.
  EXPECT_EQ(app().globalStore().current(), Current::loading);
  EXPECT_EQ(dorvel::session::recoverSession(), "t-remembered") << "a failed fetch keeps the remembered session";
}

// A failure after the gateway accepted the credentials is reported with its own cause, in the log
// and as the "login_failed" event's error code.
struct SessionFailureCase {
  const char* name;
  // Runs before the sign-in and damages one thing the session needs. It takes the base fixture
  // because the case is defined ahead of the test class.
  std::function<void(vellix::test::BackendFixture&)> breakIt;
  std::string errorCode;  // the event's error code
  // Only a part of the line, searched for anywhere in the log, so varying text such as a path can
  // be left out.
  std::string logLine;
};
void PrintTo(const SessionFailureCase& each, std::ostream* out) { *out << each.name; }

class SessionFailureTest : public AccountStoreTest, public ::testing::WithParamInterface<SessionFailureCase> {
 protected:
  // The collector is set up before the events are initialized and is shared by all cases of the
  // suite, so events from earlier cases are still in it when a later case runs.
  static void SetUpTestSuite() {
    collector_ = new vellix::test::AnalyticsCollector;
    dorvel::GAEvent::initialize(std::nullopt);
  }
  static void TearDownTestSuite() { delete collector_; }
  static inline vellix::test::AnalyticsCollector* collector_ = nullptr;

 public:
  using BackendFixture::withholdGreeting;
};

TEST_P(SessionFailureTest, IsReportedWithItsRealCause) {
  // Counts the events left by earlier cases, so that this case looks only at its own.
  const std::size_t seenBefore = collector_->eventsNamed("login_failed").size();
  GetParam().breakIt(*this);
  app().globalStore().switchTo(Current::account);
  EXPECT_EQ(await(app().accountStore().onLogin(ann())), LoginError::internalError);
  EXPECT_FALSE(app().globalStore().accessToken());

  std::vector<std::string> failures;
  EXPECT_TRUE(vellix::test::waitUntil([&] {
    failures = collector_->eventsNamed("login_failed");
    // Drops the events counted before. With one seen earlier and two now, one remains. The min
    // keeps the range valid should the collector ever return fewer than before.
    failures.erase(failures.begin(),
                   failures.begin() + static_cast<std::ptrdiff_t>(std::min(seenBefore, failures.size())));
    return !failures.empty();
  }));
  // One failed sign-in must give one event, not one for each step that is undone.
  ASSERT_EQ(failures.size(), 1u);
  // Form encoding writes a space as a plus, which QUrlQuery leaves alone. Replacing it first turns
  // "no+greeting" into "no%20greeting", which decodes to "no greeting". A real plus is sent as %2B
  // and is not affected.
  const QUrlQuery query(QUrl(QString::fromStdString(failures[0])).query().replace('+', "%20"));
  EXPECT_EQ(query.queryItemValue("ep.errorcode", QUrl::FullyDecoded).toStdString(), GetParam().errorCode);

  std::ifstream log(dorvel::paths::applicationSupportDirectory() / "log.txt");
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find(GetParam().logLine), std::string::npos) << text;
  // Holds in both directions: the greeting cause must be logged when it is the real one and must
  // be absent when the database failed, so one cause cannot be reported as the other.
  EXPECT_EQ(text.find("code=no greeting") != std::string::npos, GetParam().errorCode == "no greeting") << text;
}

// The two causes lie at different steps of opening the session. The expected log line for the
// database stops after "Cannot create " because the path that follows depends on the temporary
// home.
INSTANTIATE_TEST_SUITE_P(
    Causes, SessionFailureTest,
    testing::Values(SessionFailureCase{"PerUserDatabase",
                                       [](vellix::test::BackendFixture&) {
                                         // A file where Ann's database folder goes: the folder cannot be made.
                                         std::ofstream(dorvel::paths::applicationSupportDirectory() / "dorvel_u-ann")
                                             << "x";
                                       },
                                       "per-user database failed", "open user session failed: code=Cannot create "},
                    SessionFailureCase{"NoGreeting",
                                       [](vellix::test::BackendFixture& fixture) {
                                         // The case receives the base fixture, but
                                         // withholdGreeting is made public only in
                                         // SessionFailureTest. The cast is valid because the test
                                         // passes itself to breakIt, and it is of that class.
                                         static_cast<SessionFailureTest&>(fixture).withholdGreeting();
                                       },
                                       "no greeting", "chat connection failed: code=no greeting"}),
    vellix::test::CaseName());

}  // namespace
