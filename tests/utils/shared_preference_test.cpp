/*
 * Exercises the preference store through its file on disk: values go in through one store object
 * and are read back through a later one, or straight from the JSON under a temporary home. The
 * tests pin down three promises. An object sees its own writes on top of the snapshot it took, a
 * damaged or planted file is moved aside instead of being used, and a write that cannot be
 * represented answers false and leaves the file as it was. The tests at the end cover the helper
 * from the same header that sets a file's mode from octal text.
 */
#include "dorvel/utils/shared_preference.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string_view>
#include <thread>

#include "tests/support/test_support.h"

namespace {

using dorvel::PreferenceKey;
using dorvel::SharedPreference;

// The parts are joined with dots to name the entry, so this key is stored as
// "SOFTWARE.vellix.Desktop.CLIENT_ID". Tests that plant raw JSON spell that joined name
// themselves.
const PreferenceKey kClientId{"SOFTWARE", "vellix", "Desktop", "CLIENT_ID"};

class SharedPreferenceTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return home_.root() / ".config" / "vellix" / "preferences.json"; }

  // The mask keeps the setuid, setgid and sticky bits beside the nine permission bits, so a
  // comparison with 0600 also proves that no special bit is set. stat follows links. If it fails,
  // the expectation records that and the zeroed struct yields mode 0.
  static mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  }

  // The tests hand no path to the store, which has to find its file under this home by itself. As
  // a fixture member it exists before the test body creates its first store object.
  vellix::test::TempHome home_;
};

TEST_F(SharedPreferenceTest, EntriesSurviveIntoALaterObject) {
  // All 256 byte values, zero and those above 0x7F included: many of these cannot stand in JSON
  // text as they are, so the round trip proves that the store encodes them without loss.
  const dorvel::Bytes allBytes = [] {
    dorvel::Bytes bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
    return bytes;
  }();
  {
    auto preferences = SharedPreference::getInstance();
    EXPECT_TRUE(preferences->setString(kClientId, "123.456"));
    EXPECT_TRUE(preferences->setBytes({"SOFTWARE", "vellix", "Desktop", "TOKEN"}, allBytes));
    // The number lies far below the 32-bit minimum of -2147483648, so a narrowing anywhere on the
    // way would change it. The key is a single part that already contains dots.
    EXPECT_TRUE(preferences->setInt64({"vellix.user.murmel.initialized.u1"}, -9'000'000'000'000LL));
    EXPECT_EQ(preferences->getString(kClientId), "123.456");  // its own write
  }
  // The first object has left its scope, so these values can only have come back through what was
  // stored, not through that object's memory.
  auto later = SharedPreference::getInstance();
  EXPECT_EQ(later->getString(kClientId), "123.456");
  EXPECT_EQ(later->getBytes({"SOFTWARE", "vellix", "Desktop", "TOKEN"}), allBytes);
  EXPECT_EQ(later->getInt64({"vellix.user.murmel.initialized.u1"}), -9'000'000'000'000LL);

  // The entry is one top-level member whose name contains the dots, not a chain of nested objects.
  // Files already on disk depend on this layout.
  const auto stored = nlohmann::json::parse(vellix::test::readFile(file()));
  EXPECT_EQ(stored.at("SOFTWARE.vellix.Desktop.CLIENT_ID"), "123.456");
  // The store has to create both the file and its folder for the owner alone, since the entries
  // can include tokens.
  EXPECT_EQ(modeOf(file()), 0600u);
  EXPECT_EQ(modeOf(file().parent_path()), 0700u);
}

TEST_F(SharedPreferenceTest, AnObjectAnswersFromItsSnapshot) {
  // This object is made before any file exists, so its snapshot is empty. The write below goes
  // through another object and must not show up here, while an object made after the write does
  // see it.
  auto earlier = SharedPreference::getInstance();
  ASSERT_TRUE(SharedPreference::getInstance()->setString(kClientId, "x"));
  EXPECT_FALSE(earlier->getString(kClientId));
  EXPECT_EQ(SharedPreference::getInstance()->getString(kClientId), "x");
}

TEST_F(SharedPreferenceTest, KindsAreKeptApart) {
  auto preferences = SharedPreference::getInstance();
  // The text, the number and the bytes all spell 12, so a getter that converted between kinds
  // would find something plausible to return. Asking for the wrong kind must look the same as
  // asking for a missing entry.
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
  // Removing is about the end state: the entry is absent afterwards, so the answer is true even
  // with no file. The check that follows shows that not even the folder is created for it.
  EXPECT_TRUE(preferences->remove(kClientId));
  EXPECT_FALSE(std::filesystem::exists(file().parent_path())) << "removing from no file writes nothing";
  ASSERT_TRUE(preferences->setString(kClientId, "x"));
  ASSERT_TRUE(preferences->setString({"other"}, "y"));
  EXPECT_TRUE(preferences->remove(kClientId));
  const auto before = std::filesystem::last_write_time(file());
  // Replacing a file by renaming a new one over it gives it another inode, even when both writes
  // fall within one tick of the file clock. The modification time checked beside it covers a
  // rewrite in place.
  const auto inode = [&] {
    struct stat info {};
    ::stat(file().c_str(), &info);
    return info.st_ino;
  };
  const auto inodeBefore = inode();
  EXPECT_TRUE(preferences->remove({"never", "there"}));
  EXPECT_EQ(inode(), inodeBefore) << "removing a missing entry leaves the file untouched";
  EXPECT_EQ(std::filesystem::last_write_time(file()), before);
  EXPECT_FALSE(preferences->getString(kClientId));
  auto later = SharedPreference::getInstance();
  EXPECT_FALSE(later->getString(kClientId));
  EXPECT_EQ(later->getString({"other"}), "y");
}

// A key without parts throws instead of answering false or empty, so callers can tell a mistake in
// the code from a missing entry or a failed write.
TEST_F(SharedPreferenceTest, AnEmptyKeyIsAProgrammingError) {
  auto preferences = SharedPreference::getInstance();
  EXPECT_THROW(preferences->getString({}), std::invalid_argument);
  EXPECT_THROW(preferences->setInt64({}, 1), std::invalid_argument);
}

// Each write has to load the whole file, add one entry and store it again. Without a lock around
// these steps, one thread could write back a copy that lacks the other's newest entry, and some of
// the 200 entries would be missing at the end.
TEST_F(SharedPreferenceTest, InterleavedWritersKeepEveryEntry) {
  constexpr int kPerWriter = 100;
  // The lambda captures nothing: kPerWriter is a compile-time constant, and the prefix arrives as
  // an argument, which std::thread copies for each writer.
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
  // Created after both joins, so its snapshot includes the last write of either thread.
  auto preferences = SharedPreference::getInstance();
  for (int i = 0; i < kPerWriter; ++i) {
    EXPECT_EQ(preferences->getInt64({"a", std::to_string(i)}), i);
    EXPECT_EQ(preferences->getInt64({"b", std::to_string(i)}), i);
  }
}

TEST_F(SharedPreferenceTest, CorruptFileIsKeptAsideAndAFreshOneStarted) {
  std::filesystem::create_directories(file().parent_path());
  // The text breaks off inside a string, as an interrupted write would leave it. The damaged part
  // names the very key that is read next, so a lenient parser would be caught returning "12".
  vellix::test::writeFile(file(), "{\"SOFTWARE.vellix.Desktop.CLIENT_ID\": \"12");
  auto preferences = SharedPreference::getInstance();
  EXPECT_FALSE(preferences->getString(kClientId));
  EXPECT_EQ(vellix::test::readFile(file()), "{\"SOFTWARE.vellix.Desktop.CLIENT_ID\": \"12");  // reading keeps it

  // Only a write moves the damaged file aside; the read above left it in place. The old bytes must
  // then be found unchanged under the ".corrupt" name.
  ASSERT_TRUE(preferences->setString({"fresh"}, "1"));
  EXPECT_EQ(vellix::test::readFile(file().string() + ".corrupt"), "{\"SOFTWARE.vellix.Desktop.CLIENT_ID\": \"12");
  const auto stored = nlohmann::json::parse(vellix::test::readFile(file()));
  // Comparing the whole document, not just one member, shows that nothing of the damaged text was
  // carried over into the new file.
  EXPECT_EQ(stored, nlohmann::json({{"fresh", "1"}}));
}

TEST_F(SharedPreferenceTest, EachCorruptFileIsKeptAsideWithoutReplacingAnEarlierOne) {
  std::filesystem::create_directories(file().parent_path());
  // The second text is empty: a file of zero bytes is not valid JSON, so it counts as corrupt and
  // is kept like the others.
  const std::string corrupt[] = {"{\"first\": ", "", "{\"third\": tru"};
  for (const std::string& text : corrupt) {
    // Each round overwrites the good file left by the previous round, so the store meets a new
    // damaged file while earlier copies already exist.
    vellix::test::writeFile(file(), text);
    ASSERT_TRUE(SharedPreference::getInstance()->setString({"fresh"}, "1"));
  }
  // The first copy gets the plain suffix and later ones a counter from 1: the three texts end up
  // in ".corrupt", ".corrupt.1" and ".corrupt.2", in the order they were written.
  const std::string kept[] = {file().string() + ".corrupt", file().string() + ".corrupt.1",
                              file().string() + ".corrupt.2"};
  for (std::size_t i = 0; i < std::size(kept); ++i) {
    ASSERT_TRUE(std::filesystem::exists(kept[i])) << kept[i];
    EXPECT_EQ(vellix::test::readFile(kept[i]), corrupt[i]) << kept[i];
  }
  EXPECT_EQ(nlohmann::json::parse(vellix::test::readFile(file())), nlohmann::json({{"fresh", "1"}}));
}

// A preferences file holds a few short entries. One of gigabytes (a runaway writer, a damaged
// disk) is set aside unread like any corrupt file, instead of being read whole into memory by
// every store object. The store runs in a child whose address space is bounded well below the
// file's size, so reading it would fail there rather than strain the machine.
TEST_F(SharedPreferenceTest, AFileFarLargerThanAnyRealOneIsSetAsideUnread) {
  // 2 << 30 is 2147483648 bytes. The constant is widened before the shift because the result does
  // not fit a 32-bit int.
  constexpr std::uintmax_t kHugeSize = std::uintmax_t{2} << 30;
  std::filesystem::create_directories(file().parent_path());
  // The file starts with a complete, valid entry before it is stretched with zero bytes. A store
  // that parsed just the beginning would answer "kept", which the child reports as exit code 4.
  vellix::test::writeFile(file(), "{\"SOFTWARE.vellix.Desktop.CLIENT_ID\": \"kept\"}");
  std::filesystem::resize_file(file(), kHugeSize);  // sparse: costs no disk

  // The child leaves through _exit on each path, so it neither returns into the test runner nor
  // runs the destructor of the temporary home, which still belongs to the parent.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Sanitizer runtimes reserve and map memory on their own terms: the bound is for plain builds.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    // The first field of statm is the current address space in pages. With 25600 pages of 4096
    // bytes, which is 100 MiB, the limit becomes 612 MiB: room for normal work, but not for a 2
    // GiB buffer.
    const rlim_t bound = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (512u << 20);
    const rlimit limit{bound, bound};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
#endif
    try {
      auto preferences = SharedPreference::getInstance();
      if (preferences->getString(kClientId)) ::_exit(4);
      ::_exit(preferences->setString({"fresh"}, "1") ? 0 : 5);
    } catch (...) {
      ::_exit(6);  // out of memory reading the file
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A child killed by a signal has no exit code, so this must hold before WEXITSTATUS means
  // anything.
  ASSERT_TRUE(WIFEXITED(status)) << "the store died reading the file";
  ASSERT_EQ(WEXITSTATUS(status), 0) << "3: no bound, 4: read the file, 5: not written, 6: threw reading the file";
  // The size is compared instead of the content, so the test itself does not load two gigabytes.
  EXPECT_EQ(std::filesystem::file_size(file().string() + ".corrupt"), kHugeSize);
  EXPECT_EQ(nlohmann::json::parse(vellix::test::readFile(file())), nlohmann::json({{"fresh", "1"}}));
}

TEST_F(SharedPreferenceTest, AValueNestedFarTooDeepIsACorruptFileNotACrash) {
  constexpr int kDepth = 100'000;
  std::filesystem::create_directories(file().parent_path());
  // The brackets balance, so this is well-formed JSON; only its depth of 100000 makes it
  // unacceptable. Code that recurses once per level could run out of stack on it.
  const std::string deep = "{\"deep\": " + std::string(kDepth, '[') + std::string(kDepth, ']') + "}";
  vellix::test::writeFile(file(), deep);
  auto preferences = SharedPreference::getInstance();
  EXPECT_FALSE(preferences->getString({"deep"}));
  ASSERT_TRUE(preferences->setString({"fresh"}, "1"));
  // The empty answer above would also fit an array stored under a text key. The copy set aside is
  // what proves that the file was judged corrupt.
  EXPECT_EQ(vellix::test::readFile(file().string() + ".corrupt"), deep);
  EXPECT_EQ(nlohmann::json::parse(vellix::test::readFile(file())), nlohmann::json({{"fresh", "1"}}));
}

// Text that is not UTF-8 cannot be stored in the JSON file: the write answers false and changes
// nothing, whichever part of the entry carries it.
enum class Write { textValue, textKey, bytesKey, numberKey };

// One bad text and the place it goes: the value for textValue, otherwise the second part of the
// key, with an ordinary value beside it.
struct InvalidTextCase {
  std::string name;
  Write write;
  std::string text;
};

// GoogleTest finds this overload by argument-dependent lookup, so a failing case is reported by
// name instead of by its raw bytes.
void PrintTo(const InvalidTextCase& c, std::ostream* out) { *out << c.name; }

class InvalidUtf8Test : public SharedPreferenceTest, public ::testing::WithParamInterface<InvalidTextCase> {};

TEST_P(InvalidUtf8Test, TheWriteAnswersFalseAndKeepsTheFile) {
  const InvalidTextCase& c = GetParam();
  auto preferences = SharedPreference::getInstance();
  // A valid entry comes first so that there is a file to compare with: the failed write must leave
  // exactly these bytes.
  ASSERT_TRUE(preferences->setString(kClientId, "kept"));
  const std::string before = vellix::test::readFile(file());
  const PreferenceKey key{"SOFTWARE", c.write == Write::textValue ? std::string("plain") : c.text};
  // Starts as true so that a case in which no write ran cannot pass for a refused one.
  bool written = true;
  // nlohmann::json throws by default when it serializes a string that is not UTF-8. The store must
  // turn that into false, as callers check the answer and expect no exception.
  EXPECT_NO_THROW({
    switch (c.write) {
      case Write::textValue: written = preferences->setString(key, c.text); break;
      case Write::textKey: written = preferences->setString(key, "value"); break;
      case Write::bytesKey: written = preferences->setBytes(key, {1, 2}); break;
      case Write::numberKey: written = preferences->setInt64(key, 7); break;
    }
  });
  EXPECT_FALSE(written);
  EXPECT_EQ(vellix::test::readFile(file()), before);
  // The refused entry must not linger in the object's memory either, or this object would disagree
  // with the file.
  EXPECT_FALSE(preferences->getString(key));
  EXPECT_EQ(SharedPreference::getInstance()->getString(kClientId), "kept");
}

// The first literal is split because a hex escape takes every hex digit that follows, and b is
// one: unsplit, \x80b would be a single escape too large for a char. The other values break
// different UTF-8 rules: \xC0\xAF, for example, spells the slash 0x2F in two bytes where one
// suffices, and \xF4\x90\x80\x80 stands for U+110000, one past the last code point.
INSTANTIATE_TEST_SUITE_P(Texts, InvalidUtf8Test,
                         ::testing::Values(InvalidTextCase{"LoneContinuationValue", Write::textValue,
                                                           "a\x80"
                                                           "b"},
                                           InvalidTextCase{"TruncatedSequenceValue", Write::textValue, "\xE2\x82"},
                                           InvalidTextCase{"OverlongSlashValue", Write::textValue, "\xC0\xAF"},
                                           InvalidTextCase{"SurrogateValue", Write::textValue, "\xED\xA0\x80"},
                                           InvalidTextCase{"BeyondUnicodeValue", Write::textValue, "\xF4\x90\x80\x80"},
                                           InvalidTextCase{"InvalidByteTextKey", Write::textKey, "id\xFF"},
                                           InvalidTextCase{"InvalidByteBytesKey", Write::bytesKey, "\xFE"},
                                           InvalidTextCase{"InvalidByteNumberKey", Write::numberKey, "\xC3"}),
                         [](const ::testing::TestParamInfo<InvalidTextCase>& info) { return info.param.name; });

// Something planted in place of the preferences file or its lock is never followed: the planted
// target keeps its content and no entry is read from it.
enum class Planted { fileLinkToEntries, fileLinkToFolder, lockLinkToMissingFile, lockLinkToFile };

struct PlantedCase {
  std::string name;
  Planted planted;
  bool writeSucceeds;  // a link in place of the file is a corrupt file; a linked lock is refused
};

void PrintTo(const PlantedCase& c, std::ostream* out) { *out << c.name; }

class PlantedLinkTest : public SharedPreferenceTest, public ::testing::WithParamInterface<PlantedCase> {};

TEST_P(PlantedLinkTest, IsNeverFollowed) {
  const PlantedCase& c = GetParam();
  // Valid JSON under the key that is read below, so following the link would produce "planted"
  // instead of nothing.
  const std::string planted = R"({"SOFTWARE.vellix.Desktop.CLIENT_ID": "planted"})";
  const auto target = home_.root() / "target";
  std::filesystem::create_directories(file().parent_path());
  const bool lock = c.planted == Planted::lockLinkToMissingFile || c.planted == Planted::lockLinkToFile;
  switch (c.planted) {
    case Planted::fileLinkToEntries:
    case Planted::lockLinkToFile: vellix::test::writeFile(target, planted); break;
    case Planted::fileLinkToFolder: std::filesystem::create_directories(target); break;
    case Planted::lockLinkToMissingFile: break;
  }
  const std::filesystem::path link = lock ? std::filesystem::path(file().string() + ".lock") : file();
  // In the lockLinkToMissingFile case the link dangles. Opening the lock with plain create
  // semantics would then create the target through it, which the check for a missing target below
  // would reveal.
  std::filesystem::create_symlink(target, link);

  auto preferences = SharedPreference::getInstance();
  EXPECT_FALSE(preferences->getString(kClientId)) << "nothing is read through the link";
  EXPECT_EQ(preferences->setString({"fresh"}, "1"), c.writeSucceeds);

  // is_symlink looks at the path itself. A link in place of the file must have been moved to
  // ".corrupt" as a link, not copied from its target, while a refused lock link stays where it
  // was.
  EXPECT_TRUE(std::filesystem::is_symlink(lock ? link : std::filesystem::path(file().string() + ".corrupt")));
  switch (c.planted) {
    case Planted::fileLinkToEntries:
    case Planted::lockLinkToFile: EXPECT_EQ(vellix::test::readFile(target), planted); break;
    case Planted::fileLinkToFolder: EXPECT_TRUE(std::filesystem::is_empty(target)); break;
    case Planted::lockLinkToMissingFile: EXPECT_FALSE(std::filesystem::exists(target)); break;
  }
  if (c.writeSucceeds) {
    // symlink_status does not follow links, so a link to a regular file would not pass as the new
    // file.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file())));
    EXPECT_EQ(nlohmann::json::parse(vellix::test::readFile(file())), nlohmann::json({{"fresh", "1"}}));
  }
}

INSTANTIATE_TEST_SUITE_P(Links, PlantedLinkTest,
                         ::testing::Values(PlantedCase{"FileLinkedToEntries", Planted::fileLinkToEntries, true},
                                           PlantedCase{"FileLinkedToAFolder", Planted::fileLinkToFolder, true},
                                           PlantedCase{"LockLinkedToAMissingFile", Planted::lockLinkToMissingFile,
                                                       false},
                                           PlantedCase{"LockLinkedToAFile", Planted::lockLinkToFile, false}),
                         [](const ::testing::TestParamInfo<PlantedCase>& info) { return info.param.name; });

TEST_F(SharedPreferenceTest, ChangeAttributeTakesStrictOctalMaskedWith0755) {
  const auto target = home_.root() / "program";
  vellix::test::writeFile(target, "x");
  struct Case {
    std::string mode;
    bool accepted;
    mode_t expected;
  };
  // Accepted modes are cut down with 0755: 777 loses write access for group and others, 4755 loses
  // the setuid bit, and 644 passes unchanged. A digit outside octal, a sign, an empty text and the
  // five-digit 07777 are refused outright, not trimmed to something usable.
  const std::vector<Case> cases = {
      {"755", true, 0755}, {"777", true, 0755}, {"4755", true, 0755}, {"700", true, 0700}, {"644", true, 0644},
      {"8", false, 0},     {"", false, 0},      {"7a", false, 0},     {"-755", false, 0},  {"07777", false, 0},
  };
  for (const auto& c : cases) {
    ::chmod(target.c_str(), 0600);
    EXPECT_EQ(dorvel::changeAttribute(target.string(), c.mode), c.accepted) << c.mode;
    // Each round starts from 0600, which no accepted case expects, so both a refused call that
    // changed the mode and an accepted one that did nothing are noticed.
    EXPECT_EQ(modeOf(target), c.accepted ? c.expected : 0600u) << c.mode;
  }
  EXPECT_FALSE(dorvel::changeAttribute((home_.root() / "missing").string(), "755"));
}

TEST_F(SharedPreferenceTest, ChangeAttributeNeverFollowsALink) {
  // A private file elsewhere that a link stands for: widening its mode would hand it to other users.
  const auto secret = home_.root() / "secret";
  vellix::test::writeFile(secret, "key");
  ::chmod(secret.c_str(), 0600);
  const auto link = home_.root() / "program-link";
  std::filesystem::create_symlink(secret, link);
  // The link must be refused, not skipped with success, and the mode is then read from the target
  // itself.
  EXPECT_FALSE(dorvel::changeAttribute(link.string(), "755"));
  EXPECT_EQ(modeOf(secret), 0600u);
}

}  // namespace
