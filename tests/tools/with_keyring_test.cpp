// tools/with-keyring.sh keeps the keyring of a HOME it is given from one call to the next, and
// makes a throwaway one otherwise.

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <filesystem>
#include <optional>
#include <string>

#include <sys/stat.h>

namespace {

struct ScriptRun {
  int status = -1;
  std::string output;
};

// One call of the script with `arguments`, a shell command after them; bounded generously, since
// each call starts a session bus and a keyring daemon.
ScriptRun withKeyring(QStringList arguments, const QString& command) {
  QProcess process;
  arguments << "sh"
            << "-c" << command;
  process.start(VELLIX_WITH_KEYRING, arguments);
  if (!process.waitForFinished(60000)) {
    process.kill();
    process.waitForFinished(5000);
    return {};
  }
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          process.readAllStandardOutput().toStdString()};
}

const QString kStore = "printf %s s3cret | secret-tool store --label=vellix-test vellix-test kept";
const QString kLookUp = "secret-tool lookup vellix-test kept";

// Where the second call looks for the secret the first stored in a kept folder.
struct LookUpCase {
  std::string name;
  enum { sameFolder, anotherFolder, throwaway } where;
  std::optional<std::string> secret;
};
void PrintTo(const LookUpCase& each, std::ostream* out) { *out << each.name; }

class WithKeyringTest : public ::testing::TestWithParam<LookUpCase> {};

TEST_P(WithKeyringTest, ASecretStoredInOneCallIsFoundInTheNextOnlyWithTheSameFolder) {
  QTemporaryDir dir;
  const std::filesystem::path kept = dir.filePath("kept/home").toStdString();
  ASSERT_EQ(withKeyring({"--home", QString::fromStdString(kept.string())}, kStore).status, 0);
  // Made when missing, for this user only, and kept.
  struct stat info {};
  ASSERT_EQ(::lstat(kept.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(std::filesystem::exists(kept / ".local/share/keyrings/login.keyring"));

  QStringList arguments;
  switch (GetParam().where) {
    case LookUpCase::sameFolder: arguments = {"--home", QString::fromStdString(kept.string())}; break;
    case LookUpCase::anotherFolder: arguments = {"--home", dir.filePath("another")}; break;
    case LookUpCase::throwaway: break;
  }
  const ScriptRun lookUp = withKeyring(arguments, kLookUp);
  if (GetParam().secret) {
    EXPECT_EQ(lookUp.status, 0);
    EXPECT_EQ(lookUp.output, *GetParam().secret);
  } else {
    EXPECT_NE(lookUp.status, 0);
    EXPECT_EQ(lookUp.output, "");
  }
}

INSTANTIATE_TEST_SUITE_P(LookUps, WithKeyringTest,
                         testing::Values(LookUpCase{"SameFolder", LookUpCase::sameFolder, "s3cret"},
                                         LookUpCase{"AnotherFolder", LookUpCase::anotherFolder, std::nullopt},
                                         LookUpCase{"Throwaway", LookUpCase::throwaway, std::nullopt}),
                         vellix::test::CaseName());

TEST(WithKeyringFolderTest, ALinkOrAFileIsNoFolderToKeep) {
  QTemporaryDir dir;
  const std::filesystem::path folder = dir.filePath("folder").toStdString();
  std::filesystem::create_directory(folder);
  std::filesystem::create_directory_symlink(folder, dir.filePath("link").toStdString());
  vellix::test::writeFile(dir.filePath("file").toStdString(), "x");
  for (const char* name : {"link", "file"}) {
    EXPECT_EQ(withKeyring({"--home", dir.filePath(name)}, "true").status, 2) << name;
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder)) << "a keyring went through the link";
}

}  // namespace
