// The whole program started as a person starts it, against the development backend on free ports.

#include "tests/app/app_process.h"
#include "tests/support/test_support.h"
#include "tests/support/x_display.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::vector<std::string> kStartUpLines = {
    "Start load seal file from path ",
    "Seal file verification succeed. Configuration has been loaded.",
    "Configuration{",
    "local cacert file load completed.",
    "Korvan client initialization completed.",
    "zyn has been initialized.",
    "Deep link been initialized.",
    "Vellix window initialize succeed, ready to present.",
};

using StartUpTest = vellix::test::GatewayAppTest;

TEST_F(StartUpTest, WritesItsLogLinesInOrderAndShowsTheWindow) {
  // On a real X server: a window is shown once the display has mapped it.
  vellix::test::XvfbDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  vellix::test::MapWatcher watcher(display.name());
  ASSERT_TRUE(watcher.connected());
  app_.setVariable("QT_QPA_PLATFORM", "xcb");
  app_.setVariable("DISPLAY", QString::fromStdString(display.name()));

  const qint64 program = app_.start().processId();
  ASSERT_TRUE(app_.waitForLogLine("Vellix window initialize succeed, ready to present.")) << app_.log();
  EXPECT_TRUE(watcher.waitForMapped(static_cast<pid_t>(program), std::chrono::seconds(20)).has_value())
      << "no window of the program was mapped\n"
      << app_.log();
  const std::string log = app_.log();
  std::size_t from = 0;
  for (const std::string& line : kStartUpLines) {
    const std::size_t at = log.find(line, from);
    ASSERT_NE(at, std::string::npos) << "missing or out of order: " << line << "\n" << log;
    from = at + line.size();
  }
  EXPECT_NE(log.find("Start load seal file from path " + app_.sealFile().string()), std::string::npos);
  // Before the display goes.
  app_.stop();
}

TEST_F(StartUpTest, AOneByteChangeOfTheSealEndsTheProcessWithoutWindowOrGatewayConnection) {
  std::string sealed = vellix::test::readFile(app_.sealFile());
  const std::size_t at = sealed.find("development");
  ASSERT_NE(at, std::string::npos);
  sealed[at] = 'D';
  vellix::test::writeFile(app_.sealFile(), sealed);

  QProcess& process = app_.start();
  ASSERT_TRUE(process.waitForFinished(15000));
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  EXPECT_NE(process.exitCode(), 0);
  const std::string log = app_.log();
  const std::size_t pathLine = log.find("Start load seal file from path ");
  const std::size_t failureLine = log.find("Seal file verification failed. Ready to exit");
  ASSERT_NE(pathLine, std::string::npos) << log;
  ASSERT_NE(failureLine, std::string::npos) << log;
  EXPECT_LT(pathLine, failureLine);
  EXPECT_EQ(log.find("Korvan client initialization completed."), std::string::npos) << log;
  EXPECT_EQ(log.find("zyn has been initialized."), std::string::npos) << log;
  EXPECT_EQ(log.find("ready to present"), std::string::npos) << log;
  EXPECT_TRUE(gateway_->calls().empty());
}

TEST_F(StartUpTest, ASecondStartWithALinkTooLongSaysItIgnoredItAndExitsZero) {
  app_.start();
  ASSERT_TRUE(app_.waitForLogLine("Deep link been initialized.")) << app_.log();
  std::string errors;
  EXPECT_EQ(app_.runSecond({QString("vellix://dorvel/game/") + QString(4096, 'a')}, 10000, &errors), 0);
  EXPECT_NE(errors.find("Vellix: a link longer than 4096 bytes is ignored"), std::string::npos) << errors;
  EXPECT_EQ(app_.log().find("Deep link received"), std::string::npos) << app_.log();
}

TEST_F(StartUpTest, ASecondStartWithALinkHandsItOverExitsZeroAndLeavesTheLogAlone) {
  app_.start();
  ASSERT_TRUE(app_.waitForLogLine("Deep link been initialized.")) << app_.log();
  ASSERT_TRUE(app_.waitForLogLine("ready to present")) << app_.log();
  const std::filesystem::path previousLog = app_.logFile().parent_path() / "previous-log.txt";
  const bool hadPrevious = std::filesystem::exists(previousLog);

  EXPECT_EQ(app_.runSecond({"vellix://dorvel/game/g-race"}), 0);
  // Nobody is signed in: the running instance logs the link and drops it.
  ASSERT_TRUE(app_.waitForLogLine("Deep link ignored: nobody is signed in.")) << app_.log();
  const std::string log = app_.log();
  EXPECT_NE(log.find("Deep link received: vellix://dorvel/game/g-race"), std::string::npos) << log;
  // The second start neither rotated nor wrote the running instance's log.
  EXPECT_EQ(std::filesystem::exists(previousLog), hadPrevious);
  EXPECT_EQ(log.find("Start load seal file from path "), log.rfind("Start load seal file from path ")) << log;
}

// Without its folders the program has no log file to write the failure into: it says why on the
// console instead of ending without a word.
TEST_F(StartUpTest, FoldersThatCannotBeMadeEndTheStartUpWithTheReasonOnTheConsole) {
  const std::filesystem::path notAFolder = app_.root() / "data-is-a-file";
  vellix::test::writeFile(notAFolder, "a file where the data folder should be");
  QProcessEnvironment environment = app_.environment();
  environment.insert("XDG_DATA_HOME", QString::fromStdString((notAFolder / "data").string()));
  QProcess process;
  process.setProcessEnvironment(environment);
  process.start(QString::fromStdString(vellix::test::vellixProgram().string()));
  ASSERT_TRUE(process.waitForFinished(15000));
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  EXPECT_NE(process.exitCode(), 0);
  const std::string console = process.readAllStandardError().toStdString();
  EXPECT_NE(console.find("the application folders cannot be made"), std::string::npos) << console;
  EXPECT_TRUE(gateway_->calls().empty());
}

// A trust file that holds no certificate can never reach the gateway: the start-up ends at the
// certificates with that reason, instead of a window that waits on calls that cannot be made.
TEST_F(StartUpTest, ATrustFileWithoutACertificateEndsTheStartUpAtTheCertificates) {
  for (const std::string& bundle : {std::string(), std::string("none\n")}) {
    vellix::test::writeFile(app_.root() / "resources" / "assets" / "cacert.pem", bundle);
    QProcess& process = app_.start();
    ASSERT_TRUE(process.waitForFinished(15000)) << app_.log();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(process.exitCode(), 0);
    const std::string log = app_.log();
    EXPECT_NE(log.find("certificates failed: assets/cacert.pem holds no PEM certificate"), std::string::npos) << log;
    EXPECT_EQ(log.find("local cacert file load completed."), std::string::npos) << log;
    EXPECT_EQ(log.find("ready to present"), std::string::npos) << log;
    EXPECT_TRUE(gateway_->calls().empty());
  }
}

}  // namespace
