/*
 * Runs the start-up's load of the sealed configuration against files chosen by each test and
 * checks three results: the outcome returned, the global configuration and the log. SetUp first
 * installs a known configuration, so a refused load can be shown to have left it in place.
 * loadFrom then points the environment variable at a file and runs the load, and log() returns
 * what was written since SetUp. Files with special content are signed with the development key,
 * which takes them past verification to the content checks.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <string>

#include "dorvel/utils/configuration.h"
#include "dorvel/utils/paths.h"
#include "seal/src/sealed_configuration.h"
#include "tests/seal/seal_test_support.h"
#include "tools/sealsign/sealsign.h"

namespace {

using Outcome = seal::SealedConfigurationLoad::Outcome;

// The start-up's check and load with VELLIX_SEAL_FILE pointing at a file of the test. The log
// keeps writing to the file it opened first, so one home serves the whole suite and each test reads
// only the lines written since it began.
class SealedConfigurationTest : public ::testing::Test {
 protected:
  // The home has to exist before the first test initialises the paths and must outlast the last
  // one, so it is created and deleted with the suite and not with each fixture.
  static void SetUpTestSuite() { home_ = new vellix::test::TempHome(); }
  static void TearDownTestSuite() {
    delete home_;
    home_ = nullptr;
  }

  void SetUp() override {
    // The paths come first because wholeLog asks them for the log's place. The offset is taken
    // last, so lines logged by this set-up are not counted as the test's.
    ASSERT_TRUE(dorvel::paths::initialize());
    dorvel::Configuration::load("integration", "eu", "previous.example", 1234, "previous-chat.example", 5678);
    logOffset_ = wholeLog().size();
  }
  seal::SealedConfigurationLoad loadFrom(const std::filesystem::path& path) {
    // The variable has to be set before the load runs. It is held in the fixture, so it stays in
    // place while the test inspects the results, and a second call replaces it.
    sealFile_.emplace("VELLIX_SEAL_FILE", path.string());
    return seal::loadSealedConfiguration();
  }

  std::filesystem::path writeSealFile(const std::string& bytes) {
    const std::filesystem::path path = dir_.filePath("seal.json").toStdString();
    vellix::test::writeFile(path, bytes);
    return path;
  }

  // A log that does not exist yet reads as empty, which makes the offset 0 and lets log() return
  // the whole file later.
  static std::string wholeLog() {
    const auto path = dorvel::paths::applicationSupportDirectory() / "log.txt";
    return std::filesystem::exists(path) ? vellix::test::readFile(path) : std::string();
  }
  std::string log() const { return wholeLog().substr(logOffset_); }

  // This is the text form of the values SetUp loads, so the two have to be changed together.
  static std::string previousText() {
    return "Configuration{region=eu,environment=integration,backendRpcEndpoint=previous.example:1234,"
           "murmelRpcEndpoint=previous-chat.example:5678}";
  }

  static inline vellix::test::TempHome* home_ = nullptr;
  std::size_t logOffset_ = 0;
  QTemporaryDir dir_;
  std::optional<vellix::test::ScopedVariable> sealFile_;
};

TEST_F(SealedConfigurationTest, LoadsTheGenuineFileAndLogsEachStep) {
  SEALTEST_REQUIRE_DEVELOPMENT_KEY();
  const auto load = loadFrom(sealtest::developmentFile());
  ASSERT_EQ(load.outcome, Outcome::loaded) << load.error.value_or("");
  const std::string expected =
      "Configuration{region=eu,environment=development,backendRpcEndpoint=localhost:47010,"
      "murmelRpcEndpoint=localhost:47011}";
  EXPECT_EQ(dorvel::configuration().toString(), expected);

  const std::string text = log();
  const auto pathLine = text.find("Start load seal file from path " + sealtest::developmentFile().string());
  const auto loadedLine = text.find("Seal file verification succeed. Configuration has been loaded.");
  const auto configurationLine = text.find(expected);
  ASSERT_NE(pathLine, std::string::npos) << text;
  ASSERT_NE(loadedLine, std::string::npos) << text;
  ASSERT_NE(configurationLine, std::string::npos) << text;
  // find gives positions in the text, so rising positions mean the path was logged first, then the
  // success, then the configuration.
  EXPECT_LT(pathLine, loadedLine);
  EXPECT_LT(loadedLine, configurationLine);
}

TEST_F(SealedConfigurationTest, AChangedFileIsRefusedBeforeItIsParsed) {
  SEALTEST_REQUIRE_DEVELOPMENT_KEY();
  std::string bytes = vellix::test::readFile(sealtest::developmentFile());
  // Both names have nine characters, so the file stays valid JSON with a usable host. Only the
  // signature check can refuse it.
  bytes.replace(bytes.find("localhost"), 9, "evilhost1");
  const auto load = loadFrom(writeSealFile(bytes));
  EXPECT_EQ(load.outcome, Outcome::notGenuine);
  EXPECT_EQ(dorvel::configuration().toString(), previousText());
  const std::string text = log();
  EXPECT_NE(text.find("Start load seal file from path "), std::string::npos) << text;
  EXPECT_NE(text.find("Seal file verification failed. Ready to exit"), std::string::npos) << text;
  EXPECT_EQ(text.find("Configuration has been loaded."), std::string::npos) << text;
}

TEST_F(SealedConfigurationTest, AMissingFileIsAnError) {
  const auto load = loadFrom(dir_.filePath("missing.json").toStdString());
  // A file that cannot be read counts as failed and not as notGenuine. The error carries the
  // system's reason, and the log must not claim that a verification took place.
  ASSERT_EQ(load.outcome, Outcome::failed);
  ASSERT_TRUE(load.error);
  EXPECT_NE(load.error->find("No such file or directory"), std::string::npos) << *load.error;
  EXPECT_EQ(log().find("Seal file verification failed"), std::string::npos);
  EXPECT_EQ(dorvel::configuration().toString(), previousText());
}

TEST_F(SealedConfigurationTest, AGenuineFileWithBadContentIsAnErrorAndKeepsThePreviousConfiguration) {
  SEALTEST_REQUIRE_DEVELOPMENT_KEY();
  // The signature is right, but port "0" is not accepted. The error has to name the key in quotes,
  // and the earlier configuration must survive whole, although the other values in the file are
  // usable.
  const sealsign::Sealed sealed =
      sealsign::seal(R"({"environment":"production","configuration":{"korvan.endpoint":"a","korvan.port":"0",)"
                     R"("murmel.endpoint":"b","murmel.port":"443"}})",
                     sealtest::developmentPrivateKey());
  ASSERT_TRUE(sealed.file) << sealed.error;
  const auto load = loadFrom(writeSealFile(*sealed.file));
  ASSERT_EQ(load.outcome, Outcome::failed);
  ASSERT_TRUE(load.error);
  EXPECT_NE(load.error->find("\"korvan.port\""), std::string::npos) << *load.error;
  EXPECT_EQ(dorvel::configuration().toString(), previousText());
  EXPECT_EQ(log().find("Configuration has been loaded."), std::string::npos);
}

// What the start-up logs of a genuine file stays one line per call and holds no credential.
TEST_F(SealedConfigurationTest, AnEndpointWithCredentialsIsRefusedWithoutLoggingThem) {
  SEALTEST_REQUIRE_DEVELOPMENT_KEY();
  // The endpoint holds a user name and password before the @. The file is genuine, so the refusal
  // comes from the content check, whose error must not quote the value it refuses.
  const sealsign::Sealed sealed = sealsign::seal(
      R"({"environment":"production","configuration":{"korvan.endpoint":"admin:hunter2@gateway.example",)"
      R"("korvan.port":"443","murmel.endpoint":"chat.example","murmel.port":"443"}})",
      sealtest::developmentPrivateKey());
  ASSERT_TRUE(sealed.file) << sealed.error;
  const auto load = loadFrom(writeSealFile(*sealed.file));
  ASSERT_EQ(load.outcome, Outcome::failed);
  ASSERT_TRUE(load.error);
  EXPECT_EQ(load.error->find("hunter2"), std::string::npos) << "the start-up logs the error: " << *load.error;
  EXPECT_EQ(log().find("hunter2"), std::string::npos) << log();
  EXPECT_EQ(dorvel::configuration().toString(), previousText());
}

TEST_F(SealedConfigurationTest, AnEnvironmentWithALineBreakStaysOnItsLogLine) {
  SEALTEST_REQUIRE_DEVELOPMENT_KEY();
  // In a raw string \n is two characters, which JSON reads as an escape. The loaded environment
  // therefore contains a real line break.
  const sealsign::Sealed sealed = sealsign::seal(
      R"({"environment":"production\n2023-01-01 00:00:00 [INFO] forged","configuration":{)"
      R"("korvan.endpoint":"gateway.example","korvan.port":"443","murmel.endpoint":"chat.example","murmel.port":"443"}})",
      sealtest::developmentPrivateKey());
  ASSERT_TRUE(sealed.file) << sealed.error;
  const auto load = loadFrom(writeSealFile(*sealed.file));
  ASSERT_EQ(load.outcome, Outcome::loaded) << load.error.value_or("");
  // The configuration keeps the line break as it is, and only the log writes it as a backslash and
  // an n. Otherwise the rest of the value would begin a line that looks like a log entry of its
  // own.
  EXPECT_EQ(dorvel::configuration().environment(), "production\n2023-01-01 00:00:00 [INFO] forged");
  const std::string text = log();
  EXPECT_EQ(text.find("\n2023-01-01 00:00:00 [INFO] forged"), std::string::npos) << text;
  EXPECT_NE(text.find("environment=production\\n2023-01-01"), std::string::npos) << text;
}

}  // namespace
