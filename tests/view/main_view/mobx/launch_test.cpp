// Starting the studio and the game launcher from the main store: the running flags are set before
// the start, cleared when the start fails, and cleared again when the program ends. The programs
// are small scripts that run until the test lets them end.
#include "dorvel/utils/paths.h"
#include "dorvel/view/main_view/mobx/main_page_store.h"
#include "korvan/src/gateway.pb.h"
#include "tests/view/main_view/mobx/store_backend.h"

#include <grpcpp/support/status.h>
#include <gtest/gtest.h>

#include <QUuid>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using dorvel::main_view::MainPageStore;
using vellix::devbackend::Script;
using vellix::test::await;
using vellix::test::waitUntil;

constexpr char kRunsUntilReleased[] =
    "#!/bin/sh\n"
    "while [ ! -e \"$VELLIX_TEST_RELEASE\" ]; do sleep 0.02; done\n";

class LaunchTest : public vellix::test::StoreBackendTest {
 protected:
  void SetUp() override {
    StoreBackendTest::SetUp();
    release_ =
        fs::path(dorvel::paths::applicationSupportDirectory()) / ("release-" + std::to_string(gateway_->gatewayPort()));
    releaseVariable_.emplace("VELLIX_TEST_RELEASE", release_.string());
    RequestTokenReply token;
    token.set_token("launch-token");
    gateway_->scriptReply("RequestToken", token);
  }

  void TearDown() override {
    // Whatever is still running ends now.
    vellix::test::writeFile(release_, "");
    EXPECT_TRUE(waitUntil([&] { return !store_.launcherRunning() && !store_.studioRunning(); }));
    StoreBackendTest::TearDown();
  }

  // A program that runs `script`: by default, until the release file exists.
  static void install(const fs::path& program, const std::string& script = kRunsUntilReleased) {
    fs::create_directories(program.parent_path());
    const fs::path part = program.string() + ".part";
    vellix::test::writeFile(part, script);
    fs::permissions(part, fs::perms(0755));
    fs::rename(part, program);
  }
  static fs::path launcher() { return dorvel::paths::launcherDirectory() / "VellixLauncher"; }
  static fs::path studio() { return dorvel::paths::studioDirectory() / "VellixStudio"; }

  void letProgramsEnd() {
    vellix::test::writeFile(release_, "");
    ASSERT_TRUE(waitUntil([&] { return !store_.launcherRunning() && !store_.studioRunning(); }));
    fs::remove(release_);
  }

  MainPageStore store_{app().globalStore(), app().userSession().scope()};
  fs::path release_;
  std::optional<vellix::test::ScopedVariable> releaseVariable_;
};

TEST_F(LaunchTest, ASecondLaunchWhileTheLauncherRunsAnswersFalseWithoutAGatewayCall) {
  install(launcher());
  EXPECT_TRUE(await(store_.launchLauncher("g-race", false)));
  EXPECT_TRUE(store_.launcherRunning());
  EXPECT_FALSE(await(store_.launchLauncher("g-race", false)));
  EXPECT_EQ(gateway_->calls("RequestToken").size(), 1u);
  EXPECT_EQ(gateway_->calls("RequestToken")[0].requestAs<RequestTokenArgs>().client(), RequestTokenArgs::kLauncher);

  letProgramsEnd();
  EXPECT_TRUE(await(store_.launchLauncher("g-race", true)));
  EXPECT_TRUE(store_.launcherRunning());
  EXPECT_EQ(gateway_->calls("RequestToken").size(), 2u);
}

TEST_F(LaunchTest, ASecondLaunchWhileTheFirstIsStillStartingAnswersFalse) {
  install(launcher());
  RequestTokenReply token;
  token.set_token("launch-token");
  gateway_->script("RequestToken", Script{std::nullopt, token.SerializeAsString(), {}, true});
  auto first = store_.launchLauncher("g-race", false);
  ASSERT_TRUE(waitUntil([&] { return gateway_->calls("RequestToken").size() == 1; }));
  EXPECT_TRUE(store_.launcherRunning());
  EXPECT_FALSE(await(store_.launchLauncher("g-race", false)));
  gateway_->release("RequestToken");
  EXPECT_TRUE(await(std::move(first)));
  EXPECT_EQ(gateway_->calls("RequestToken").size(), 1u);
}

TEST_F(LaunchTest, AStartThatFailsAnswersFalseAndClearsTheFlag) {
  fs::remove(launcher());
  EXPECT_FALSE(await(store_.launchLauncher("g-race", false)));
  EXPECT_FALSE(store_.launcherRunning());
  // The next attempt is not refused as a double start.
  install(launcher());
  EXPECT_TRUE(await(store_.launchLauncher("g-race", false)));
}

enum class Program { launcher, studio };
enum class Fault { missing, folder };

struct FailedStartCase {
  const char* name;
  Program program;
  Fault fault;
  const char* line;  // how the log line begins
  const char* reason;
};
void PrintTo(const FailedStartCase& c, std::ostream* out) { *out << c.name; }

class FailedStartTest : public LaunchTest, public ::testing::WithParamInterface<FailedStartCase> {};

// A program that cannot start answers false and leaves the system's reason in the log, as the user
// sees at most a toast.
TEST_P(FailedStartTest, AnswersFalseAndLogsWhy) {
  const auto& c = GetParam();
  const fs::path program = c.program == Program::launcher ? launcher() : studio();
  fs::remove(program);
  // A folder cannot be run, and the start's mode change cannot make it runnable.
  if (c.fault == Fault::folder) fs::create_directories(program);
  const bool started = c.program == Program::launcher ? await(store_.launchLauncher("g-race", false))
                                                      : await(store_.launchStudio("g-forest", "", ""));
  EXPECT_FALSE(started);
  const auto lines = newLogLinesStartingWith(c.line);
  ASSERT_EQ(lines.size(), 1u) << "no line beginning " << c.line;
  EXPECT_NE(lines[0].find(program.string()), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("launch-token"), std::string::npos) << "the token is never logged";
  fs::remove_all(program);
}

INSTANTIATE_TEST_SUITE_P(Programs, FailedStartTest,
                         ::testing::Values(FailedStartCase{"MissingLauncher", Program::launcher, Fault::missing,
                                                           "The game launcher did not start: ",
                                                           "No such file or directory"},
                                           FailedStartCase{"LauncherIsAFolder", Program::launcher, Fault::folder,
                                                           "The game launcher did not start: ", "Permission denied"},
                                           FailedStartCase{"MissingStudio", Program::studio, Fault::missing,
                                                           "The studio did not start: ", "No such file or directory"},
                                           FailedStartCase{"StudioIsAFolder", Program::studio, Fault::folder,
                                                           "The studio did not start: ", "Permission denied"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LaunchTest, NoLauncherTokenAnswersFalseAndClearsTheFlag) {
  install(launcher());
  gateway_->script("RequestToken", Script{grpc::Status(grpc::StatusCode::UNAVAILABLE, "down")});
  EXPECT_FALSE(await(store_.launchLauncher("g-race", false)));
  EXPECT_FALSE(store_.launcherRunning());
}

TEST_F(LaunchTest, TheStudioRunsUntilItEndsAndSendsItsEvent) {
  install(studio());
  EXPECT_TRUE(await(store_.launchStudio("g-forest", "Scene 1", "")));
  EXPECT_TRUE(store_.studioRunning());
  const auto event = collectedEvent("start_studio");
  ASSERT_TRUE(event);
  // The five attributes in their order (an empty one as its bare key); the session id is a fresh
  // random UUID.
  const std::string attributes =
      "&ep.gameId=g-forest&ep.templateId&ep.env=integration&ep.name=Scene+1&ep.desktopSession=";
  const auto found = event->find(attributes);
  ASSERT_NE(found, std::string::npos) << *event;
  const QUuid session = QUuid::fromString(QString::fromStdString(event->substr(found + attributes.size())));
  EXPECT_EQ(session.version(), QUuid::Random) << *event;
  EXPECT_FALSE(await(store_.launchStudio("g-forest", "Scene 1", "")));
  EXPECT_EQ(gateway_->calls("RequestToken").size(), 1u);
  EXPECT_EQ(gateway_->calls("RequestToken")[0].requestAs<RequestTokenArgs>().client(), RequestTokenArgs::kStudio);
  letProgramsEnd();
  EXPECT_TRUE(await(store_.launchStudio("g-new", "", "t-forest")));
}

TEST_F(LaunchTest, AStudioThatCannotStartClearsTheFlag) {
  install(studio());
  gateway_->script("RequestToken", Script{grpc::Status(grpc::StatusCode::UNAVAILABLE, "down")});
  EXPECT_FALSE(await(store_.launchStudio("g-forest", "", "")));
  EXPECT_FALSE(store_.studioRunning());
}

TEST_F(LaunchTest, AProgramEndingAfterItsStoreIsGoneWritesNothing) {
  // The launcher tells its process id; the studio, started from the fixture's store, ends only once
  // that process is gone (reaped), so by the time the studio's end is seen on the UI loop, the
  // launcher's was seen before it.
  install(launcher(),
          "#!/bin/sh\n"
          "echo $$ > \"$VELLIX_TEST_RELEASE.launcher.part\" && mv \"$VELLIX_TEST_RELEASE.launcher.part\" "
          "\"$VELLIX_TEST_RELEASE.launcher\"\n"
          "while [ ! -e \"$VELLIX_TEST_RELEASE\" ]; do sleep 0.02; done\n");
  install(studio(),
          "#!/bin/sh\n"
          "while [ ! -e \"$VELLIX_TEST_RELEASE\" ] || kill -0 \"$(cat \"$VELLIX_TEST_RELEASE.launcher\")\" "
          "2>/dev/null; do\n"
          "  sleep 0.02\n"
          "done\n");
  std::optional<MainPageStore> slot(std::in_place, app().globalStore(), app().userSession().scope());
  EXPECT_TRUE(await(slot->launchLauncher("g-race", false)));
  slot.reset();
  // A store made where the gone one was, its flag set: a write through the gone store lands here.
  slot.emplace(app().globalStore(), app().userSession().scope());
  slot->setLauncherRunning(true);
  EXPECT_TRUE(await(store_.launchStudio("g-forest", "", "")));
  ASSERT_TRUE(waitUntil([&] { return fs::exists(release_.string() + ".launcher"); }));
  const std::vector<std::string> logBefore = newLogLines();

  vellix::test::writeFile(release_, "");
  ASSERT_TRUE(waitUntil([&] { return !store_.studioRunning(); }));
  EXPECT_TRUE(slot->launcherRunning());
  EXPECT_FALSE(store_.launcherRunning());
  EXPECT_EQ(newLogLines(), logBefore);
}

}  // namespace
