/*
 * Runs the session store without a reachable Secret Service and checks that it refuses to save or
 * recover a session instead of falling back to plain files. A token already present in the
 * preferences is neither used nor touched. The last test checks the token rule alone and needs no
 * such set-up.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "dorvel/session/session_store.h"
#include "dorvel/utils/shared_preference.h"
#include "tests/support/test_support.h"

namespace {

using dorvel::SharedPreference;

const dorvel::PreferenceKey kUserIdKey{"SOFTWARE", "vellix", "Desktop", "USERID"};
const dorvel::PreferenceKey kTokenKey{"SOFTWARE", "vellix", "Desktop", "TOKEN"};

// No Secret Service: the session bus address points nowhere.
class NoSecretServiceTest : public ::testing::Test {
 protected:
  std::vector<std::filesystem::path> filesUnderHome() const {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.root())) {
      // Directories are left out, so an empty directory does not count as something stored.
      if (!entry.is_directory()) files.push_back(entry.path());
    }
    return files;
  }

  vellix::test::TempHome home_;
  vellix::test::ScopedVariable noBus_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vellix-bus"};
};

TEST_F(NoSecretServiceTest, NothingIsStoredAnywhere) {
  EXPECT_FALSE(dorvel::session::persistSession("user-1", "token-abc"));
  EXPECT_FALSE(dorvel::session::recoverSession());
  EXPECT_TRUE(filesUnderHome().empty());
}

TEST_F(NoSecretServiceTest, PlainTokenOfEarlierVersionsIsNeitherAnsweredNorMoved) {
  {
    auto preferences = SharedPreference::getInstance();
    ASSERT_TRUE(preferences->setString(kUserIdKey, "user-1"));
    ASSERT_TRUE(preferences->setBytes(kTokenKey, {'o', 'l', 'd'}));
  }
  const auto before = vellix::test::readFile(home_.root() / ".config/vellix/preferences.json");
  EXPECT_FALSE(dorvel::session::recoverSession());
  // Comparing the bytes rules out any rewrite, and the read below shows that the token is still
  // there although recovery did not return it.
  EXPECT_EQ(vellix::test::readFile(home_.root() / ".config/vellix/preferences.json"), before);
  EXPECT_EQ(SharedPreference::getInstance()->getBytes(kTokenKey), dorvel::Bytes({'o', 'l', 'd'}));
}

TEST(AccessTokenTest, OnlyNonEmptyPrintableAsciiIsValid) {
  struct Case {
    std::string token;
    bool valid;
  };
  // The valid range runs from space (0x20) to ~ (0x7e), so both ends are tested along with 0x7f
  // just beyond. The last token gives its length of 3, since a plain literal would stop at the
  // zero byte and leave the valid "a".
  const std::vector<Case> cases = {
      {"abc.DEF-123_~ +/=", true},
      {" ", true},
      {"~", true},
      {"", false},
      {"tok\nen", false},
      {"tab\there", false},
      {"\x7f", false},
      {"caf\xc3\xa9", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(dorvel::session::isValidAccessToken(c.token), c.valid) << c.token;
}

}  // namespace
