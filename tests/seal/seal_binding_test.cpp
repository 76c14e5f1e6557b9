/*
 * Checks the C++ layer over libseal: seal::sealVerify on bytes in memory, seal::readAndVerify on a
 * path, and seal::SealLibrary with a library name of the test's choosing. The results keep two
 * things apart: error is set when no verdict could be reached, while genuine is the verdict
 * itself. A file with a wrong signature therefore has no error and is simply not genuine.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <string>

#include "seal/src/seal_binding.h"
#include "tests/seal/seal_test_support.h"

namespace {

TEST(SealBinding, FindsLibsealByNameAndAcceptsTheSignedFile) {
  SEALTEST_REQUIRE_DEVELOPMENT_KEY();
  const seal::SealCheck check = seal::sealVerify(vellix::test::readFile(sealtest::developmentFile()));
  // The streamed *check.error is evaluated only when the expectation fails, which is exactly when
  // the optional holds a value.
  EXPECT_FALSE(check.error) << *check.error;
  EXPECT_TRUE(check.genuine);
}

TEST(SealBinding, RejectsTheUnsignedTemplate) {
  const seal::SealCheck check = seal::sealVerify(sealtest::templateJson());
  EXPECT_FALSE(check.error) << *check.error;
  EXPECT_FALSE(check.genuine);
}

TEST(SealBinding, ReadAndVerifyHandsBackTheBytesItChecked) {
  SEALTEST_REQUIRE_DEVELOPMENT_KEY();
  const seal::SealFile file = seal::readAndVerify(sealtest::developmentFile());
  EXPECT_FALSE(file.check.error) << *file.check.error;
  EXPECT_TRUE(file.check.genuine);
  EXPECT_EQ(file.bytes, vellix::test::readFile(sealtest::developmentFile()));
}

TEST(SealBinding, ReadAndVerifyOfAChangedFileIsNotGenuine) {
  SEALTEST_REQUIRE_DEVELOPMENT_KEY();
  QTemporaryDir dir;
  std::string bytes = vellix::test::readFile(sealtest::developmentFile());
  // One digit of a port changes and the length stays the same, so the JSON remains well formed and
  // only the signature can give the change away. If the text "47010" left the development file,
  // replace would throw std::out_of_range.
  bytes.replace(bytes.find("47010"), 5, "47012");
  const std::filesystem::path path = dir.filePath("seal.json").toStdString();
  vellix::test::writeFile(path, bytes);
  const seal::SealFile file = seal::readAndVerify(path);
  EXPECT_FALSE(file.check.error) << *file.check.error;
  EXPECT_FALSE(file.check.genuine);
}

TEST(SealBinding, AnUnreadableFileIsAnError) {
  QTemporaryDir dir;
  // The first path does not exist and the second is a directory. Both errors have to name the
  // path.
  for (const std::filesystem::path& path : {std::filesystem::path(dir.filePath("missing.json").toStdString()),
                                            std::filesystem::path(dir.path().toStdString())}) {
    const seal::SealFile file = seal::readAndVerify(path);
    ASSERT_TRUE(file.check.error) << path;
    EXPECT_NE(file.check.error->find(path.string()), std::string::npos);
    EXPECT_FALSE(file.check.genuine);
  }
}

// seal.json is read whole before anything else can happen: something other than a plain file in
// its place is an error at once, never a wait for a writer or an endless read.
TEST(SealBinding, SomethingOtherThanAPlainFileIsAnErrorNotAWait) {
  QTemporaryDir dir;
  const std::filesystem::path fifo = dir.filePath("fifo.json").toStdString();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::filesystem::path linkToDevice = dir.filePath("device.json").toStdString();
  std::filesystem::create_symlink("/dev/zero", linkToDevice);
  // Opening a FIFO for reading normally blocks until a writer comes, and /dev/zero never reaches
  // an end. The symlink shows that the kind of the target counts, not that of the link.
  for (const std::filesystem::path& path : {fifo, linkToDevice, std::filesystem::path("/dev/zero")}) {
    const seal::SealFile file = seal::readAndVerify(path);
    ASSERT_TRUE(file.check.error) << path;
    EXPECT_NE(file.check.error->find(path.string()), std::string::npos) << *file.check.error;
    EXPECT_NE(file.check.error->find("not a plain file"), std::string::npos) << *file.check.error;
    EXPECT_FALSE(file.check.genuine);
    EXPECT_TRUE(file.bytes.empty());
  }
}

TEST(SealBinding, AMissingLibraryOrFunctionIsAnErrorNotACrash) {
  seal::SealLibrary missing("libseal-not-installed.so");
  seal::SealCheck check = missing.verify("{}");
  ASSERT_TRUE(check.error);
  EXPECT_NE(check.error->find("cannot open libseal-not-installed.so"), std::string::npos) << *check.error;
  EXPECT_FALSE(check.genuine);
  // The answer stays the same on later calls.
  EXPECT_EQ(missing.verify("{}").error, check.error);

  // The maths library can be opened but does not export the function, so this reaches the symbol
  // lookup, the step after the one that failed above.
  seal::SealLibrary withoutFunction("libm.so.6");
  check = withoutFunction.verify("{}");
  ASSERT_TRUE(check.error);
  EXPECT_EQ(*check.error, "libm.so.6 has no seal_verify");
}

}  // namespace
