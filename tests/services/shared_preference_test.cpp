/*
 * Exercises the preference store through its JSON file in a temporary home: what is written, who
 * sees it and when, and how damage is handled. An object reads from the state it found when it was
 * obtained plus its own writes, so the tests get a new instance whenever they need to see what
 * reached the file. Writes have to merge with entries stored by other objects in the meantime. The
 * last test covers dorvel::changeAttribute, which sets file modes.
 */
#include "dorvel/utils/shared_preference.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "tests/support/test_support.h"

namespace {

using dorvel::PreferenceKey;
using dorvel::SharedPreference;

const PreferenceKey kClientId{"SOFTWARE", "vellix", "Desktop", "CLIENT_ID"};

class SharedPreferenceTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return home_.root() / ".config" / "vellix" / "preferences.json"; }

  // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky, so
  // a mode of 04755 would not pass for 0755.
  static mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  }

  vellix::test::TempHome home_;
};

TEST_F(SharedPreferenceTest, EntriesSurviveIntoALaterObject) {
  // All 256 values are covered because JSON text cannot hold arbitrary bytes directly: zero,
  // quotes and invalid UTF-8 have to survive the trip as well.
  const dorvel::Bytes allBytes = [] {
    dorvel::Bytes bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
    return bytes;
  }();
  {
    auto preferences = SharedPreference::getInstance();
    EXPECT_TRUE(preferences->setString(kClientId, "123.456"));
    EXPECT_TRUE(preferences->setBytes({"SOFTWARE", "vellix", "Desktop", "TOKEN"}, allBytes));
    EXPECT_TRUE(preferences->setInt64({"vellix.user.murmel.initialized.u1"}, -9'000'000'000'000LL));
    EXPECT_EQ(preferences->getString(kClientId), "123.456");  // its own write
  }
  auto later = SharedPreference::getInstance();
  EXPECT_EQ(later->getString(kClientId), "123.456");
  EXPECT_EQ(later->getBytes({"SOFTWARE", "vellix", "Desktop", "TOKEN"}), allBytes);
  EXPECT_EQ(later->getInt64({"vellix.user.murmel.initialized.u1"}), -9'000'000'000'000LL);

  const auto stored = nlohmann::json::parse(vellix::test::readFile(file()));
  // The parts of a key are joined with dots into one flat member name.
  EXPECT_EQ(stored.at("SOFTWARE.vellix.Desktop.CLIENT_ID"), "123.456");
  // Only the owner may read the file or enter its directory.
  EXPECT_EQ(modeOf(file()), 0600u);
  EXPECT_EQ(modeOf(file().parent_path()), 0700u);
}

TEST_F(SharedPreferenceTest, AnObjectAnswersFromItsSnapshot) {
  // This object is obtained before the other one writes, so it goes on answering without the
  // entry, while an object obtained afterwards finds it.
  auto earlier = SharedPreference::getInstance();
  ASSERT_TRUE(SharedPreference::getInstance()->setString(kClientId, "x"));
  EXPECT_FALSE(earlier->getString(kClientId));
  EXPECT_EQ(SharedPreference::getInstance()->getString(kClientId), "x");
}

TEST_F(SharedPreferenceTest, KindsAreKeptApart) {
  auto preferences = SharedPreference::getInstance();
  // The three entries look alike, as text "12", number 12 and the bytes of "12", yet a getter of
  // another kind has to answer nothing and must not convert.
  ASSERT_TRUE(preferences->setString({"text"}, "12"));
  ASSERT_TRUE(preferences->setInt64({"number"}, 12));
  ASSERT_TRUE(preferences->setBytes({"bytes"}, {'1', '2'}));
  auto later = SharedPreference::getInstance();
  EXPECT_FALSE(later->getInt64({"text"}));
  EXPECT_FALSE(later->getBytes({"text"}));
  EXPECT_FALSE(later->getString({"number"}));
  EXPECT_FALSE(later->getBytes({"number"}));
  EXPECT_FALSE(later->getString({"bytes"}));
  EXPECT_FALSE(later->getInt64({"bytes"}));
  EXPECT_FALSE(later->getString({"missing"}));
}

TEST_F(SharedPreferenceTest, RemoveDeletesAndIgnoresMissingEntries) {
  auto preferences = SharedPreference::getInstance();
  EXPECT_TRUE(preferences->remove(kClientId));
  EXPECT_FALSE(std::filesystem::exists(file().parent_path())) << "removing from no file writes nothing";
  ASSERT_TRUE(preferences->setString(kClientId, "x"));
  ASSERT_TRUE(preferences->setString({"other"}, "y"));
  EXPECT_TRUE(preferences->remove(kClientId));
  const auto before = std::filesystem::last_write_time(file());
  // A file replaced by a new one gets another inode even when the clock is too coarse for the
  // modification time to differ, so both are compared.
  const auto inode = [&] {
    struct stat info {};
    ::stat(file().c_str(), &info);
    return info.st_ino;
  };
  const auto inodeBefore = inode();
  EXPECT_TRUE(preferences->remove({"never", "there"}));
  EXPECT_EQ(inode(), inodeBefore) << "removing a missing entry leaves the file untouched";
  EXPECT_EQ(std::filesystem::last_write_time(file()), before);
  // The object that removed the entry sees the removal at once, as it does its own writes.
  EXPECT_FALSE(preferences->getString(kClientId));
  auto later = SharedPreference::getInstance();
  EXPECT_FALSE(later->getString(kClientId));
  EXPECT_EQ(later->getString({"other"}), "y");
}

TEST_F(SharedPreferenceTest, AnEmptyKeyIsAProgrammingError) {
  auto preferences = SharedPreference::getInstance();
  // An empty key throws for reading and for writing alike, unlike a missing entry, which is an
  // ordinary empty answer.
  EXPECT_THROW(preferences->getString({}), std::invalid_argument);
  EXPECT_THROW(preferences->setInt64({}, 1), std::invalid_argument);
}

TEST_F(SharedPreferenceTest, InterleavedWritersKeepEveryEntry) {
  constexpr int kPerWriter = 100;
  auto writer = [](const std::string& prefix) {
    for (int i = 0; i < kPerWriter; ++i) {
      // A fresh object each time, as callers do, so each write races with the other thread's.
      SharedPreference::getInstance()->setInt64({prefix, std::to_string(i)}, i);
    }
  };
  std::thread first(writer, "a");
  std::thread second(writer, "b");
  first.join();
  second.join();
  auto preferences = SharedPreference::getInstance();
  for (int i = 0; i < kPerWriter; ++i) {
    EXPECT_EQ(preferences->getInt64({"a", std::to_string(i)}), i);
    EXPECT_EQ(preferences->getInt64({"b", std::to_string(i)}), i);
  }
}

TEST_F(SharedPreferenceTest, CorruptFileIsKeptAsideAndAFreshOneStarted) {
  std::filesystem::create_directories(file().parent_path());
  // The text breaks off inside a string, as after an interrupted write, so it cannot be parsed.
  vellix::test::writeFile(file(), "{\"SOFTWARE.vellix.Desktop.CLIENT_ID\": \"12");
  auto preferences = SharedPreference::getInstance();
  EXPECT_FALSE(preferences->getString(kClientId));
  EXPECT_EQ(vellix::test::readFile(file()), "{\"SOFTWARE.vellix.Desktop.CLIENT_ID\": \"12");  // reading keeps it

  // The first write moves the damaged file aside with its bytes intact and starts again with this
  // entry alone.
  ASSERT_TRUE(preferences->setString({"fresh"}, "1"));
  EXPECT_EQ(vellix::test::readFile(file().string() + ".corrupt"), "{\"SOFTWARE.vellix.Desktop.CLIENT_ID\": \"12");
  const auto stored = nlohmann::json::parse(vellix::test::readFile(file()));
  EXPECT_EQ(stored, nlohmann::json({{"fresh", "1"}}));
}

TEST_F(SharedPreferenceTest, ChangeAttributeTakesStrictOctalMaskedWith0755) {
  const auto target = home_.root() / "program";
  vellix::test::writeFile(target, "x");
  struct Case {
    std::string mode;
    bool accepted;
    mode_t expected;
  };
  // Accepted modes are read as octal and masked: 4755 loses its setuid bit and 777 its write bits
  // for group and others, both giving 0755. 07777 is refused outright and not masked.
  const std::vector<Case> cases = {
      {"755", true, 0755}, {"777", true, 0755}, {"4755", true, 0755}, {"700", true, 0700}, {"644", true, 0644},
      {"8", false, 0}, {"", false, 0}, {"7a", false, 0}, {"-755", false, 0}, {"07777", false, 0},
  };
  for (const auto& c : cases) {
    ::chmod(target.c_str(), 0600);
    EXPECT_EQ(dorvel::changeAttribute(target.string(), c.mode), c.accepted) << c.mode;
    // A refused mode has to leave the 0600 set just before the call.
    EXPECT_EQ(modeOf(target), c.accepted ? c.expected : 0600u) << c.mode;
  }
  EXPECT_FALSE(dorvel::changeAttribute((home_.root() / "missing").string(), "755"));
}

}  // namespace
