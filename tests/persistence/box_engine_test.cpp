#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QProcess>
#include <csignal>
#include <cstdlib>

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

std::shared_ptr<Box<NoteRecord>> open(const std::string& name) {
  auto result = await(BoxEngine::instance().openBox<NoteRecord>(name));
  EXPECT_TRUE(result.box) << result.error;
  return result.box;
}

class BoxEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = temp_.root() / ("home-" + std::to_string(counter_++));
    BoxEngine::instance().setHome(home_);
    BoxEngine::instance().registerAdapter<NoteRecord>();
  }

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
  EXPECT_EQ(keys, (std::vector<Key>{std::int64_t{-3}, std::int64_t{10}, std::string("a"), std::string("b")}));

  EXPECT_EQ(box->add({"next", 0}), 11) << "a new automatic key is above every integer key";
  box->remove(std::string("a"));
  EXPECT_FALSE(box->containsKey(std::string("a")));
  box->close();

  auto reopened = open("notes");
  EXPECT_EQ(reopened->size(), 4u);
  EXPECT_EQ(reopened->get(std::int64_t{11})->text, "next");
  EXPECT_FALSE(reopened->containsKey(std::string("a")));
}

TEST_F(BoxEngineTest, NamesIgnoreCaseAndOverlappingOpensShareOneBox) {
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
  box->close();
  EXPECT_THROW(box->put(std::string("u2"), {"lost", 2}), BoxNotOpen);
  EXPECT_THROW(BoxEngine::instance().box<NoteRecord>("contact"), BoxNotOpen);
  EXPECT_EQ(open("contact")->get(std::string("u1"))->text, "kept");
  BoxEngine::instance().box<NoteRecord>("contact")->close();
}

TEST_F(BoxEngineTest, BoxesStayInTheHomeTheyWereOpenedIn) {
  auto shared = open("cached-image");
  const auto userHome = home_ / "dorvel_u1";
  BoxEngine::instance().setHome(userHome);
  auto contacts = open("contact");
  shared->put(std::string("http://x"), {"/tmp/x", 0});
  contacts->put(std::string("u2"), {"friend", 0});
  BoxEngine::instance().flush();
  EXPECT_EQ(shared->home(), home_);
  EXPECT_EQ(contacts->home(), userHome);
  EXPECT_TRUE(std::filesystem::exists(userHome / dorvel::box::BoxStore::kFileName));
  shared->close();
  contacts->close();
}

TEST_F(BoxEngineTest, ARecordThatCannotBeReadIsSkippedAndTheRestLoads) {
  auto box = open("channel");
  box->put(std::string("good"), {"fine", 1});
  box->close();
  BoxEngine::instance().flush();

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((home_ / dorvel::box::BoxStore::kFileName).c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "INSERT INTO records VALUES('channel', 'bad', 200, x'0300')", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  auto reopened = open("channel");
  EXPECT_EQ(reopened->size(), 1u);
  EXPECT_TRUE(reopened->containsKey(std::string("good")));
  reopened->close();
}

TEST_F(BoxEngineTest, AHomeThatCannotHoldADatabaseFailsTheOpenWithAClearError) {
  std::filesystem::create_directories(home_);
  std::filesystem::create_directories(home_ / dorvel::box::BoxStore::kFileName);  // a folder where the file goes
  auto result = await(BoxEngine::instance().openBox<NoteRecord>("user"));
  EXPECT_FALSE(result.box);
  EXPECT_NE(result.error.find("cannot"), std::string::npos) << result.error;
}

struct Unregistered : NoteRecord {
  static constexpr int kTypeId = 201;
  static std::optional<Unregistered> fromBytes(std::string_view) { return std::nullopt; }
};

TEST_F(BoxEngineTest, OpeningWithoutARegisteredAdapterFails) {
  auto result = await(BoxEngine::instance().openBox<Unregistered>("other"));
  EXPECT_FALSE(result.box);
  EXPECT_FALSE(result.error.empty());
}

// The writer half of the restart test: runs in a child process started by the test below.
TEST(BoxRestart, WriterProcess) {
  const char* home = std::getenv("VELLIX_BOX_RESTART_HOME");
  if (home == nullptr) GTEST_SKIP() << "runs only as the child of BoxRestart.WrittenRecordsSurviveTheProcess";
  BoxEngine::instance().setHome(home);
  BoxEngine::instance().registerAdapter<NoteRecord>();
  auto box = open("last-update");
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
  auto box = open("notes");
  ::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{256 * 1024, 256 * 1024};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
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
  const std::string line = log.substr(failed, log.find('\n', failed) - failed);
  EXPECT_EQ(line.find("not an error"), std::string::npos) << line;
  EXPECT_TRUE(line.find("disk I/O error") != std::string::npos || line.find("disk is full") != std::string::npos)
      << line;
}

}  // namespace
