/*
 * Loads the built libseal.so with dlopen and feeds its exported function signed, altered, cut and
 * malformed bytes, expecting acceptance only for files signed with the build's own key. The
 * library is opened once for the suite, and the tests share the resolved pointer through the
 * fixture's static members. Signed input is the development file or is made on the spot with
 * sealsign::seal. Tests that need the development key skip without it, and the last two exercise
 * the signer itself with throwaway keys.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdint>
#include <limits>
#include <string>

#include "platform/seal/seal.h"
#include "platform/seal/sealed_file.h"
#include "tests/seal/seal_test_support.h"
#include "tools/sealsign/sealsign.h"

namespace {

using VerifyFunction = decltype(&seal_verify);

// libseal.so of this build, called directly.
class SealVerifyTest : public ::testing::Test {
 protected:
  // A failed ASSERT leaves this function early, so the symbol is looked up only on a handle that
  // opened. The handle is kept open because verify_ points into the library.
  static void SetUpTestSuite() {
    handle_ = ::dlopen(VELLIX_LIBSEAL_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << ::dlerror();
    verify_ = reinterpret_cast<VerifyFunction>(::dlsym(handle_, "seal_verify"));
    ASSERT_NE(verify_, nullptr);
  }

  // Any non-zero return counts as genuine. The size is narrowed to the int32_t the function takes,
  // which is ample for these small files.
  static bool genuine(const std::string& bytes) {
    return verify_(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size())) != 0;
  }

  static std::string signedDevelopmentFile() { return vellix::test::readFile(sealtest::developmentFile()); }

  static inline void* handle_ = nullptr;
  static inline VerifyFunction verify_ = nullptr;
};

TEST_F(SealVerifyTest, ExportsOnlySealVerify) {
  // sealfile::split, linked in from the format library, stays inside.
  EXPECT_EQ(::dlsym(handle_, "_ZN8sealfile5splitESt4spanIKhLm18446744073709551615EE"), nullptr);
}

TEST_F(SealVerifyTest, AcceptsTheBuildsSignedFile) {
  SEALTEST_REQUIRE_DEVELOPMENT_KEY();
  EXPECT_TRUE(genuine(signedDevelopmentFile()));
}

TEST_F(SealVerifyTest, RejectsEveryOneBitChangeAtEveryPosition) {
  SEALTEST_REQUIRE_DEVELOPMENT_KEY();
  const std::string file = signedDevelopmentFile();
  // The unchanged file has to pass first; otherwise the loop would succeed against a function that
  // rejects everything.
  ASSERT_TRUE(genuine(file));
  for (std::size_t position = 0; position < file.size(); ++position) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string changed = file;
      changed[position] = static_cast<char>(changed[position] ^ (1 << bit));
      ASSERT_FALSE(genuine(changed)) << "byte " << position << " bit " << bit;
    }
  }
}

TEST_F(SealVerifyTest, RejectsTruncatedAndExtendedFiles) {
  SEALTEST_REQUIRE_DEVELOPMENT_KEY();
  const std::string file = signedDevelopmentFile();
  // The length stops one short of the full size, so neither the prefix nor the suffix is ever the
  // whole file. Length 0 gives the empty input.
  for (std::size_t length = 0; length < file.size(); ++length) {
    ASSERT_FALSE(genuine(file.substr(0, length))) << "first " << length << " bytes";
    ASSERT_FALSE(genuine(file.substr(file.size() - length))) << "last " << length << " bytes";
  }
  for (const std::string& extra :
       {std::string("\n"), std::string(" "), std::string("}"), std::string(1, '\0'), std::string("\r\n")}) {
    EXPECT_FALSE(genuine(file + extra));
    EXPECT_FALSE(genuine(extra + file));
  }
}

TEST_F(SealVerifyTest, RejectsAFileSignedWithAnotherKey) {
  QTemporaryDir dir;
  const std::filesystem::path privateKey = dir.filePath("other.pem").toStdString();
  // generateKeyPair returns something that tests false on success, hence ASSERT_FALSE.
  ASSERT_FALSE(sealsign::generateKeyPair(privateKey, dir.filePath("other.pub").toStdString()));
  const sealsign::Sealed other = sealsign::seal(sealtest::templateJson(), privateKey);
  ASSERT_TRUE(other.file) << other.error;
  EXPECT_FALSE(genuine(*other.file));
}

TEST_F(SealVerifyTest, AcceptsOtherContentSignedWithTheTrustedKey) {
  SEALTEST_REQUIRE_DEVELOPMENT_KEY();
  // The content differs completely from the development file, which shows that acceptance depends
  // on the key and not on known bytes.
  const sealsign::Sealed sealed =
      sealsign::seal(R"({"environment":"production","configuration":{}})", sealtest::developmentPrivateKey());
  ASSERT_TRUE(sealed.file) << sealed.error;
  EXPECT_TRUE(genuine(*sealed.file));
}

TEST_F(SealVerifyTest, RejectsUnsignedAndMalformedFiles) {
  // 'A' is the base64 digit for zero, so this text followed by "==" has the full encoded length
  // and decodes to zero bytes only.
  const std::string signatureText(sealfile::kEncodedSignatureSize - 2, 'A');
  for (const std::string& content : {
           std::string(),
           sealtest::templateJson(),
           std::string("{}"),
           // The trailer alone, with no message before it.
           std::string(sealfile::kMemberOpening) + signatureText + "==" + std::string(sealfile::kClosing),
           // The right shape with a signature of zeros.
           std::string("{\"a\":1") + std::string(sealfile::kMemberOpening) + signatureText +
               "==" + std::string(sealfile::kClosing),
       }) {
    EXPECT_FALSE(genuine(content)) << content;
  }
}

TEST_F(SealVerifyTest, RejectsANonCanonicalEncodingOfTheRightSignature) {
  SEALTEST_REQUIRE_DEVELOPMENT_KEY();
  std::string file = signedDevelopmentFile();
  // The character before "==" carries two bits of the signature and four bits that must be zero;
  // setting one of those bits leaves what a lenient decoder reads unchanged.
  const std::size_t last = file.size() - sealfile::kClosing.size() - 3;
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::size_t value = alphabet.find(file[last]);
  ASSERT_NE(value, std::string_view::npos);
  ASSERT_EQ(value & 0xf, 0u);
  // As an example, 'Q' has the value 16 and becomes 'R' with 17: the top two bits are the same and
  // only a padding bit differs.
  file[last] = alphabet[value | 1];
  EXPECT_FALSE(genuine(file));
}

TEST_F(SealVerifyTest, RejectsNullAndNegativeLengths) {
  // A real byte backs the pointer, so the zero and negative lengths are tested apart from the null
  // pointer. A negative length turned into an unsigned size would be enormous.
  const uint8_t byte = '{';
  EXPECT_EQ(verify_(nullptr, 0), 0);
  EXPECT_EQ(verify_(nullptr, 100), 0);
  EXPECT_EQ(verify_(&byte, -1), 0);
  EXPECT_EQ(verify_(&byte, std::numeric_limits<int32_t>::min()), 0);
  EXPECT_EQ(verify_(&byte, 0), 0);
  EXPECT_EQ(verify_(&byte, 1), 0);
}

TEST(SealSign, RefusesInputThatCannotBeSealed) {
  QTemporaryDir dir;
  const std::filesystem::path privateKey = dir.filePath("key.pem").toStdString();
  ASSERT_FALSE(sealsign::generateKeyPair(privateKey, dir.filePath("key.pub").toStdString()));
  EXPECT_EQ(std::filesystem::status(privateKey).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // In turn: empty text, an array, an object without members, an object that already has a "seal"
  // member, an object that is not closed, and text that is not JSON.
  for (const char* input : {"", "[1]", "{}", "{\"seal\":\"x\"}", "{\"a\":1", "not json"}) {
    EXPECT_FALSE(sealsign::seal(input, privateKey).file) << input;
  }
  // This input can be sealed, so the refusal comes from the missing key file.
  EXPECT_FALSE(sealsign::seal("{\"a\":1}", dir.filePath("missing.pem").toStdString()).file);
}

TEST(SealSign, KeepsTheMessageAndDropsTrailingWhitespace) {
  QTemporaryDir dir;
  const std::filesystem::path privateKey = dir.filePath("key.pem").toStdString();
  ASSERT_FALSE(sealsign::generateKeyPair(privateKey, dir.filePath("key.pub").toStdString()));
  const sealsign::Sealed sealed = sealsign::seal("{ \"a\" : 1 }\n\n", privateKey);
  ASSERT_TRUE(sealed.file) << sealed.error;
  const auto parts = sealfile::split({reinterpret_cast<const uint8_t*>(sealed.file->data()), sealed.file->size()});
  ASSERT_TRUE(parts);
  // The message stops before the object's closing brace, and the inner spaces survive, including
  // the one after 1. The two line breaks are gone, so the sealed file ends in a brace.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(parts->message.data()), parts->message.size()), "{ \"a\" : 1 ");
  EXPECT_EQ(sealed.file->back(), '}');
}

}  // namespace
