/*
 * Exercises the box engine end to end: typed records are put into named boxes, closed or flushed
 * to a SQLite file, and read back by reopening or by ranked reads. The engine is one instance per
 * process, so every fixture test gets a home of its own and closes it afterwards. A home must be
 * set and an adapter registered before a box can open. Two tests start this same binary again as a
 * child process, to see what a normal exit saves and what a refused write logs. The node allocator
 * is tested on its own.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QProcess>
#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dorvel/persistence/box_engine.h"
#include "dorvel/utils/log.h"
#include "dorvel/utils/paths.h"
#include "tests/persistence/box_test_record.h"
#include "tests/support/test_support.h"

namespace {

using dorvel::box::Box;
using dorvel::box::BoxEngine;
using dorvel::box::BoxNotOpen;
using dorvel::box::Key;

using vellix::test::await;

// Blocks until the open has finished. A failure is recorded with the engine's message but does not
// stop the test, and the result is then null. EXPECT is used because ASSERT cannot return from a
// function that yields a value.
std::shared_ptr<Box<NoteRecord>> open(const std::string& name) {
  auto result = await(BoxEngine::instance().openBox<NoteRecord>(name));
  EXPECT_TRUE(result.box) << result.error;
  return result.box;
}

class BoxEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counter is static, so it keeps rising across the fixture objects of one process and no
    // two tests give the shared engine the same home name.
    home_ = temp_.root() / ("home-" + std::to_string(counter_++));
    BoxEngine::instance().setHome(home_);
    BoxEngine::instance().registerAdapter<NoteRecord>();
  }
  // The engine outlives the test: its boxes close with their home, so the next test opens afresh.
  void TearDown() override { BoxEngine::instance().closeHome(home_); }

  vellix::test::TempHome temp_;
  std::filesystem::path home_;
  static inline int counter_ = 0;
};

TEST_F(BoxEngineTest, WritesAreVisibleAtOnceAndKeysAreOrderedIntegersFirst) {
  auto box = open("notes");
  box->put(std::string("b"), {"text b", 1});
  box->put(std::int64_t{10}, {"ten", 10});
  box->put(std::string("a"), {"text a", 2});
  box->put(std::int64_t{-3}, {"minus three", -3});
  EXPECT_EQ(box->get(std::string("a"))->text, "text a");

  std::vector<Key> keys;
  for (const auto& [key, record] : box->entries()) keys.push_back(key);
  // Integers sort by signed value and come before all strings, whatever the order of the puts.
  EXPECT_EQ(keys, (std::vector<Key>{std::int64_t{-3}, std::int64_t{10}, std::string("a"), std::string("b")}));

  // The highest integer key is 10, so the new one is 11; the string keys play no part.
  EXPECT_EQ(box->add({"next", 0}), 11) << "a new automatic key is above every integer key";
  box->remove(std::string("a"));
  EXPECT_FALSE(box->containsKey(std::string("a")));
  box->close();

  auto reopened = open("notes");
  // Four puts and one add, less one removal, leave four records.
  EXPECT_EQ(reopened->size(), 4u);
  EXPECT_EQ(reopened->get(std::int64_t{11})->text, "next");
  EXPECT_FALSE(reopened->containsKey(std::string("a")));
}

TEST_F(BoxEngineTest, NamesIgnoreCaseAndOverlappingOpensShareOneBox) {
  // Both opens are started before either is awaited, so the second can meet the first still in
  // progress. The names differ only in case and must lead to the same object.
  auto first = BoxEngine::instance().openBox<NoteRecord>("Message-ABC");
  auto second = BoxEngine::instance().openBox<NoteRecord>("message-abc");
  auto a = await(std::move(first));
  auto b = await(std::move(second));
  ASSERT_TRUE(a.box && b.box);
  EXPECT_EQ(a.box, b.box);
  EXPECT_EQ(BoxEngine::instance().box<NoteRecord>("MESSAGE-abc"), a.box);
  a.box->close();
}

TEST_F(BoxEngineTest, AClosedBoxRefusesWorkAndReopensWithItsData) {
  auto box = open("contact");
  box->put(std::string("u1"), {"kept", 1});
  box->close();
  // Closing a closed box must do nothing, whereas put() on it and a lookup by name both throw.
  box->close();
  EXPECT_THROW(box->put(std::string("u2"), {"lost", 2}), BoxNotOpen);
  EXPECT_THROW(BoxEngine::instance().box<NoteRecord>("contact"), BoxNotOpen);
  EXPECT_EQ(open("contact")->get(std::string("u1"))->text, "kept");
  BoxEngine::instance().box<NoteRecord>("contact")->close();
}

// Whether this process has `file` mapped into its memory.
bool isMapped(const std::filesystem::path& file) {
  // Lines for mapped files end in a space and the file's resolved path, so a path spelled through
  // a symbolic link would not match. Where /proc is not available the loop never runs and the
  // answer is false.
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.ends_with(" " + file.string())) return true;
  }
  return false;
}

TEST_F(BoxEngineTest, ABoxOpensThroughAMemoryMapOfTheDatabaseFile) {
  auto box = open("notes");
  for (int i = 0; i < 100; ++i) box->put(std::int64_t{i}, {"note " + std::to_string(i), i});
  // The rows must have reached the database before a second connection runs the checkpoint below,
  // which can only move what is already in the log.
  BoxEngine::instance().flush();
  box->close();
  // Every page into the file itself, so the next open reads its rows there and not from the log.
  const auto file = home_ / dorvel::box::BoxStore::kFileName;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  auto reopened = open("notes");
  ASSERT_EQ(reopened->size(), 100u);
  EXPECT_EQ(reopened->get(std::int64_t{42})->text, "note 42");
  EXPECT_TRUE(isMapped(file));
  reopened->close();
}

TEST_F(BoxEngineTest, BoxesStayInTheHomeTheyWereOpenedIn) {
  auto shared = open("cached-image");
  const auto userHome = home_ / "dorvel_u1";
  // Changing the home affects later opens only: the image box stays in home_, and the contact box
  // goes to the new folder although the first box is still open.
  BoxEngine::instance().setHome(userHome);
  auto contacts = open("contact");
  shared->put(std::string("http://x"), {"/tmp/x", 0});
  contacts->put(std::string("u2"), {"friend", 0});
  BoxEngine::instance().flush();
  EXPECT_EQ(shared->home(), home_);
  EXPECT_EQ(contacts->home(), userHome);
  EXPECT_TRUE(std::filesystem::exists(userHome / dorvel::box::BoxStore::kFileName));
  // TearDown names only home_, so the box in userHome is closed here.
  shared->close();
  contacts->close();
}

TEST_F(BoxEngineTest, ARecordThatCannotBeReadIsSkippedAndTheRestLoads) {
  auto box = open("channel");
  box->put(std::string("good"), {"fine", 1});
  box->close();
  // The flush puts the good row and its table on disk before another connection adds a row to it.
  BoxEngine::instance().flush();

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((home_ / dorvel::box::BoxStore::kFileName).c_str(), &db), SQLITE_OK);
  // The bytes 03 00 announce three fields but stop after the first index, so parsing fails. The
  // statement names no columns and thus depends on their number and order in the table.
  ASSERT_EQ(sqlite3_exec(db, "INSERT INTO records VALUES('channel', 'bad', 200, x'0300')", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  auto reopened = open("channel");
  EXPECT_EQ(reopened->size(), 1u);
  EXPECT_TRUE(reopened->containsKey(std::string("good")));
  reopened->close();
}

TEST(NodeMemory, HandsOutAlignedBlocksReusesFreedOnesAndServesOtherSizesToo) {
  dorvel::box::NodeMemory memory;
  constexpr std::size_t kNode = 200;
  constexpr std::size_t kAlignment = alignof(std::max_align_t);
  std::vector<std::byte*> blocks;
  // Enough for several chunks, each block written whole.
  for (int i = 0; i < 2'000; ++i) {
    // The request asks only for the alignment of an int64, yet each block must suit max_align_t.
    // Where that is 16, a 200-byte node cannot be followed directly by the next one, since 200 is
    // not a multiple of 16.
    auto* block = static_cast<std::byte*>(memory.allocate(kNode, alignof(std::int64_t)));
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(block) % kAlignment, 0u);
    std::memset(block, i & 0xff, kNode);
    blocks.push_back(block);
  }
  // Sorting by address makes neighbours adjacent, so a gap of at least 200 bytes between each pair
  // proves that no two blocks overlap.
  std::sort(blocks.begin(), blocks.end());
  for (std::size_t i = 1; i < blocks.size(); ++i) ASSERT_GE(blocks[i] - blocks[i - 1], std::ptrdiff_t{kNode});

  void* freed = blocks[700];
  // Size and alignment repeat those of the allocation, as the allocator is told them again on
  // release of a block.
  memory.deallocate(freed, kNode, alignof(std::int64_t));
  EXPECT_EQ(memory.allocate(kNode, alignof(std::int64_t)), freed) << "a freed block is used again first";

  void* other = memory.allocate(3 * kNode, alignof(std::int64_t));
  std::memset(other, 1, 3 * kNode);
  memory.deallocate(other, 3 * kNode, alignof(std::int64_t));

  // Ends the life of all blocks at once, without a deallocate for each; the pointers in the list
  // must not be used after this. The allocator itself stays usable, as the next allocation shows.
  memory.release();
  auto* again = static_cast<std::byte*>(memory.allocate(kNode, alignof(std::int64_t)));
  std::memset(again, 2, kNode);
  memory.deallocate(again, kNode, alignof(std::int64_t));
}

// A box closed and another opened after other work: the second box's records land in the memory
// the first one had, not in memory the process must fault in again.
TEST(NodeMemory, TheNextBoxReusesTheChunksOfAClosedOne) {
  constexpr std::size_t kNode = 200;
  constexpr int kNodes = 10'000;
  // Holds addresses only for comparison; the memory behind them is given up when the block below
  // ends.
  std::set<void*> first;
  {
    dorvel::box::NodeMemory memory;
    for (int i = 0; i < kNodes; ++i) first.insert(memory.allocate(kNode, alignof(std::int64_t)));
    memory.release();
  }
  // Other work takes what malloc has free.
  std::vector<std::unique_ptr<std::byte[]>> other;
  // These 64 blocks take 3,840,000 bytes, more than the 2,000,000 of the nodes, so chunks handed
  // back to malloc would probably be taken here and missing for the second allocator.
  for (int i = 0; i < 64; ++i) other.push_back(std::make_unique<std::byte[]>(60'000));

  dorvel::box::NodeMemory memory;
  int reused = 0;
  for (int i = 0; i < kNodes; ++i) reused += first.contains(memory.allocate(kNode, alignof(std::int64_t))) ? 1 : 0;
  // At least 9,000 of the 10,000 addresses must come back; a few may lie elsewhere.
  EXPECT_GE(reused, kNodes * 9 / 10);
  memory.release();
}

TEST_F(BoxEngineTest, RecordsRemovedAndPutAgainKeepTheirValues) {
  auto box = open("churn");
  for (std::int64_t i = 0; i < 3'000; ++i) box->put(i, {"first " + std::to_string(i), i});
  // Removes the 1,500 even keys, so the 1,500 puts that follow can land in freed nodes while the
  // odd keys keep theirs. The size is 3,000 again.
  for (std::int64_t i = 0; i < 3'000; i += 2) box->remove(i);
  for (std::int64_t i = 3'000; i < 4'500; ++i) box->put(i, {"later " + std::to_string(i), i});
  EXPECT_EQ(box->size(), 3'000u);
  EXPECT_EQ(box->get(std::int64_t{2'999})->text, "first 2999");
  EXPECT_EQ(box->get(std::int64_t{4'499})->text, "later 4499");
  box->close();

  auto reopened = open("churn");
  EXPECT_EQ(reopened->size(), 3'000u);
  // The three keys stand for the three fates: 0 was removed, 1 survived the removals and 3,000
  // came with the second batch.
  EXPECT_FALSE(reopened->containsKey(std::int64_t{0}));
  EXPECT_EQ(reopened->get(std::int64_t{1})->text, "first 1");
  EXPECT_EQ(reopened->get(std::int64_t{3'000})->text, "later 3000");
  reopened->close();
}

TEST_F(BoxEngineTest, AHomeThatCannotHoldADatabaseFailsTheOpenWithAClearError) {
  std::filesystem::create_directories(home_);
  std::filesystem::create_directories(home_ / dorvel::box::BoxStore::kFileName);  // a folder where the file goes
  auto result = await(BoxEngine::instance().openBox<NoteRecord>("user"));
  EXPECT_FALSE(result.box);
  // Only the word "cannot" is checked, so the engine's message has to keep it.
  EXPECT_NE(result.error.find("cannot"), std::string::npos) << result.error;
}

// Has a type id of its own and no adapter registered in any test here. The engine is shared by the
// process, so registering one would break the tests that expect a failure for this type.
struct Unregistered : NoteRecord {
  static constexpr int kTypeId = 201;
  static std::optional<Unregistered> fromBytes(std::string_view) { return std::nullopt; }
};

TEST_F(BoxEngineTest, OpeningWithoutARegisteredAdapterFails) {
  auto result = await(BoxEngine::instance().openBox<Unregistered>("other"));
  EXPECT_FALSE(result.box);
  EXPECT_FALSE(result.error.empty());
}

// --- Reading the best records of boxes without opening them ---------------------------------------

std::optional<std::int64_t> numberOf(std::string_view bytes) {
  const auto fields = dorvel::box::RecordFields::parse(bytes);
  return fields ? fields->integer(1) : std::nullopt;
}

std::vector<std::string> textsOf(const std::vector<NoteRecord>& records) {
  std::vector<std::string> texts;
  for (const auto& record : records) texts.push_back(record.text);
  return texts;
}

struct RankedCase {
  const char* name;
  std::vector<std::int64_t> numbers;  // stored under the keys 0, 1, 2, ... in this order
  std::size_t limit;
  std::vector<std::string> expected;  // texts "k<key>", highest number first
};
void PrintTo(const RankedCase& each, std::ostream* out) { *out << each.name; }

class RankedReadTest : public BoxEngineTest, public ::testing::WithParamInterface<RankedCase> {};

TEST_P(RankedReadTest, AnswersTheHighestFirstWithEqualRanksInKeyOrder) {
  auto box = open("ranked");
  // The key is the position in the list. "Scattered" stores 3, 9, 1, 7, 5, 8; its best four are 9,
  // 8, 7 and 5 at positions 1, 5, 3 and 4, hence k1, k5, k3, k4.
  for (std::size_t key = 0; key < GetParam().numbers.size(); ++key) {
    box->put(static_cast<std::int64_t>(key), {"k" + std::to_string(key), GetParam().numbers[key]});
  }
  box->close();
  const auto read = await(BoxEngine::instance().readRanked<NoteRecord>({"ranked"}, GetParam().limit, numberOf));
  ASSERT_TRUE(read.error.empty()) << read.error;
  ASSERT_EQ(read.records.size(), 1u);
  EXPECT_EQ(textsOf(read.records[0]), GetParam().expected);
}

// "TiesAtTheCut" has three fives, at keys 1, 2 and 4, for two places: the lower keys win. A limit
// of zero and an empty box both answer an empty list, not an error.
INSTANTIATE_TEST_SUITE_P(Cases, RankedReadTest,
                         ::testing::Values(RankedCase{"Rising", {1, 2, 3, 4, 5}, 3, {"k4", "k3", "k2"}},
                                           RankedCase{"Falling", {5, 4, 3, 2, 1}, 3, {"k0", "k1", "k2"}},
                                           RankedCase{"Scattered", {3, 9, 1, 7, 5, 8}, 4, {"k1", "k5", "k3", "k4"}},
                                           RankedCase{"AllEqual", {7, 7, 7, 7}, 2, {"k0", "k1"}},
                                           RankedCase{"TiesAtTheCut", {1, 5, 5, 2, 5}, 2, {"k1", "k2"}},
                                           RankedCase{"FewerThanTheLimit", {2, 1}, 50, {"k0", "k1"}},
                                           RankedCase{"NoneAsked", {1, 2}, 0, {}}, RankedCase{"EmptyBox", {}, 3, {}}),
                         [](const ::testing::TestParamInfo<RankedCase>& info) { return std::string(info.param.name); });

TEST_F(BoxEngineTest, ARankedReadAnswersBoxesInTheOrderAskedAndLeavesThemClosed) {
  auto first = open("First");
  first->put(std::string("a"), {"first a", 1});
  first->close();
  auto second = open("second");
  second->put(std::string("b"), {"second b", 2});
  second->close();
  const auto read =
      await(BoxEngine::instance().readRanked<NoteRecord>({"SECOND", "never-written", "first"}, 5, numberOf));
  ASSERT_TRUE(read.error.empty()) << read.error;
  // One list comes back per name asked, in that order and whatever the case of the name. A box
  // that was never written gets an empty list, so the positions still match.
  ASSERT_EQ(read.records.size(), 3u);
  EXPECT_EQ(textsOf(read.records[0]), std::vector<std::string>{"second b"});
  EXPECT_TRUE(read.records[1].empty());
  EXPECT_EQ(textsOf(read.records[2]), std::vector<std::string>{"first a"});
  // The read must not open the boxes as a side effect.
  EXPECT_FALSE(BoxEngine::instance().isBoxOpen("first"));
  EXPECT_FALSE(BoxEngine::instance().isBoxOpen("second"));
}

TEST_F(BoxEngineTest, ARankedReadSeesWritesOfAnOpenBoxNotYetOnDisk) {
  auto box = open("busy");
  for (std::int64_t i = 0; i < 500; ++i) box->put(i, {"n" + std::to_string(i), i});
  // Without a flush, this removal may still be pending. A read that missed it would answer n499
  // first instead of n498.
  box->remove(std::int64_t{499});
  const auto read = await(BoxEngine::instance().readRanked<NoteRecord>({"busy"}, 2, numberOf));
  ASSERT_TRUE(read.error.empty()) << read.error;
  EXPECT_EQ(textsOf(read.records[0]), (std::vector<std::string>{"n498", "n497"}));
  box->close();
}

TEST_F(BoxEngineTest, ARankedReadSkipsRecordsThatCannotBeReadAndRanksTheRest) {
  auto box = open("mixed");
  box->put(std::string("a"), {"low", 1});
  box->put(std::string("b"), {"high", 5});
  box->close();
  BoxEngine::instance().flush();

  // Its rank of 99 is readable and the highest, but no record can be built from it.
  const std::string rankedButBroken = dorvel::box::RecordWriter(1).integer(1, 99).finish();  // no text
  // Stored below under a foreign type id, its 50 would also outrank both good records.
  const std::string otherType = NoteRecord{"other type", 50}.toBytes();
  const std::string cutShort = "\x03";  // three fields announced, none there
  ASSERT_TRUE(putRawRows(home_ / dorvel::box::BoxStore::kFileName, "mixed",
                         {{"c", NoteRecord::kTypeId, cutShort},
                          {"d", NoteRecord::kTypeId, rankedButBroken},
                          {"e", NoteRecord::kTypeId + 1, otherType}}));

  const auto read = await(BoxEngine::instance().readRanked<NoteRecord>({"mixed"}, 2, numberOf));
  ASSERT_TRUE(read.error.empty()) << read.error;
  // The limit is 2, so if the rows ranked 99 and 50 used up places before being skipped, "high"
  // and "low" would be missing here.
  EXPECT_EQ(textsOf(read.records[0]), (std::vector<std::string>{"high", "low"}));
}

TEST_F(BoxEngineTest, ARankedReadFailsWithoutAHomeAnAdapterOrOnceItsHomeCloses) {
  auto unregistered = await(BoxEngine::instance().readRanked<Unregistered>({"other"}, 5, numberOf));
  EXPECT_FALSE(unregistered.error.empty());

  // Enough records that the read is still on its way when the home closes.
  auto box = open("notes");
  for (std::int64_t i = 0; i < 5'000; ++i) box->put(i, {"note " + std::to_string(i), i});
  auto reading = BoxEngine::instance().readRanked<NoteRecord>({"notes"}, 5, numberOf);
  // Closes the home before the read is awaited; the read must then end with an error and no
  // partial records. TearDown closes the same home again, so a repeated close has to be harmless.
  BoxEngine::instance().closeHome(home_);
  const auto closed = await(std::move(reading));
  EXPECT_FALSE(closed.error.empty());
  EXPECT_TRUE(closed.records.empty());

  // After the close no home is set, so a new read fails at once or later, but with an error either
  // way.
  const auto homeless = await(BoxEngine::instance().readRanked<NoteRecord>({"notes"}, 5, numberOf));
  EXPECT_FALSE(homeless.error.empty());
}

// The writer half of the restart test: runs in a child process started by the test below.
TEST(BoxRestart, WriterProcess) {
  // The variable is what tells the child from a normal run of the whole suite, where this test
  // skips itself.
  const char* home = std::getenv("VELLIX_BOX_RESTART_HOME");
  if (home == nullptr) GTEST_SKIP() << "runs only as the child of BoxRestart.WrittenRecordsSurviveTheProcess";
  BoxEngine::instance().setHome(home);
  BoxEngine::instance().registerAdapter<NoteRecord>();
  auto box = open("last-update");
  // Automatic keys start at 0 in an empty box, so key 999 holds the number 999, which the parent
  // checks.
  for (int i = 0; i < 1000; ++i) box->add({"mark", i});
  // No flush: a normal exit must write what is pending.
}

TEST(BoxRestart, WrittenRecordsSurviveTheProcess) {
  vellix::test::TempHome temp;
  const auto home = temp.root() / "restart";
  QProcess child;
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert("VELLIX_BOX_RESTART_HOME", QString::fromStdString(home.string()));
  child.setProcessEnvironment(environment);
  // Runs this same binary with only the writer test, whose name must match the filter. By default
  // a filter that matches nothing also exits with 0, so the 1,000 records below are the proof that
  // the writer ran.
  child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=BoxRestart.WriterProcess"});
  ASSERT_TRUE(child.waitForFinished(60000));
  ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();

  BoxEngine::instance().setHome(home);
  BoxEngine::instance().registerAdapter<NoteRecord>();
  auto box = open("last-update");
  ASSERT_EQ(box->size(), 1000u);
  EXPECT_EQ(box->get(std::int64_t{999})->number, 999);
  box->close();
}

// The writer half of the refused-write test: its files may not grow past 256 KiB, so the file
// system refuses the database's writes (EFBIG) as a full or failing disk would.
TEST(BoxWriteRefused, WriterProcess) {
  const char* home = std::getenv("VELLIX_BOX_REFUSED_HOME");
  if (home == nullptr) GTEST_SKIP() << "runs only as the child of BoxWriteRefused.TheLogSaysWhatSqliteSaid";
  ASSERT_TRUE(dorvel::paths::initialize());
  dorvel::log("writer started");
  BoxEngine::instance().setHome(home);
  BoxEngine::instance().registerAdapter<NoteRecord>();
  // The box is opened before the limit applies, so the refusal hits the later writes and not the
  // creation of the database.
  auto box = open("notes");
  ::signal(SIGXFSZ, SIG_IGN);
  // SIGXFSZ is ignored first because its default action ends the process; ignored, the write
  // returns EFBIG instead. The limit holds for each file the process writes, log.txt included, so
  // the log must stay below 256 KiB for the failure line to reach it.
  const rlimit limit{256 * 1024, 256 * 1024};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  // About 2,000,000 bytes of text against a limit of 262,144, so the writes must run into it.
  for (std::int64_t i = 0; i < 2000; ++i) box->put(i, {std::string(1000, 'x'), i});
  BoxEngine::instance().flush();
}

TEST(BoxWriteRefused, TheLogSaysWhatSqliteSaid) {
  vellix::test::TempHome temp;
  ASSERT_TRUE(dorvel::paths::initialize());
  QProcess child;
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert("VELLIX_BOX_REFUSED_HOME", QString::fromStdString((temp.root() / "refused").string()));
  child.setProcessEnvironment(environment);
  child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=BoxWriteRefused.WriterProcess"});
  ASSERT_TRUE(child.waitForFinished(60000));
  ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();

  const std::string log = vellix::test::readFile(dorvel::paths::applicationSupportDirectory() / "log.txt");
  ASSERT_NE(log.find("writer started"), std::string::npos) << "the child logs where this test reads";
  const auto failed = log.find("Box database write failed");
  ASSERT_NE(failed, std::string::npos) << log;
  // Cuts out the one line. With no newline after it, find() gives npos and substr() stops at the
  // end of the log.
  const std::string line = log.substr(failed, log.find('\n', failed) - failed);
  // "not an error" is SQLite's text for SQLITE_OK. It would appear if the message were fetched
  // after a later successful call had replaced the failed one's.
  EXPECT_EQ(line.find("not an error"), std::string::npos) << line;
  // A refused write can surface as either of two SQLite results, SQLITE_IOERR or SQLITE_FULL, so
  // both texts are accepted.
  EXPECT_TRUE(line.find("disk I/O error") != std::string::npos || line.find("disk is full") != std::string::npos)
      << line;
}

}  // namespace
