/*
 * Exercises the stored chat data from the outside: folders and file modes, signing in and out,
 * reads and writes through the box types, recovery from planted or damaged files, and the
 * conversions of times and records. Tests on the DatabaseTest fixture begin with user-1 signed in;
 * those that need another user or a fresh opening close the individual database and sign in again,
 * since the box calls act on whichever user's database is open. Box calls that return tasks are
 * run to their end with await. The BoxTimes, BoxRecords and MessageReadTest tests need no
 * database, as they convert plain values and bytes.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <limits>
#include <map>

#include "dorvel/persistence/database.h"
#include "dorvel/session/session_store.h"
#include "dorvel/utils/paths.h"
#include "tests/persistence/box_test_record.h"
#include "tests/support/test_support.h"

namespace {

using namespace dorvel::box;

google::protobuf::Timestamp at(std::int64_t seconds, std::int32_t nanos = 0) {
  google::protobuf::Timestamp time;
  time.set_seconds(seconds);
  time.set_nanos(nanos);
  return time;
}

Murmel::Contact contact(const std::string& userId, const std::string& alias) {
  Murmel::Contact c;
  c.set_userid(userId);
  c.set_channelid("ch-" + userId);
  c.set_alias(alias);
  c.set_from("game");
  c.set_sourcetype(Murmel::GAME);
  return c;
}

// The three times differ in seconds, and the last two also in milliseconds, so a test notices if
// one is stored in another's place or loses its fraction. 5'000'000 ns is 5 ms, a whole number of
// milliseconds, which the stored form can hold.
Murmel::Channel channel(const std::string& id) {
  Murmel::Channel c;
  c.set_id(id);
  c.set_type(Murmel::GROUP);
  c.set_name("name " + id);
  *c.mutable_createdtime() = at(100);
  *c.mutable_memberupdatedtime() = at(200, 5'000'000);
  *c.mutable_metaupdatedtime() = at(300, 7'000'000);
  c.set_mute(true);
  return c;
}

// Takes the creation time in milliseconds, so 1'000'010 becomes 1'000 s and 10'000'000 ns. Type,
// meta, notice and spans stay unset; a test that needs them sets them itself.
Murmel::Message message(const std::string& channelId, const std::string& id, std::int64_t createdMs) {
  Murmel::Message m;
  m.set_id(id);
  m.set_channelid(channelId);
  m.set_memberid("member");
  m.set_nonce("nonce-" + id);
  m.set_content("hello " + id);
  *m.mutable_createdtime() = fromMilliseconds(createdMs);
  return m;
}

using vellix::test::await;

// Each test signs a fresh user in under a fresh support folder, as the application does.
class DatabaseTest : public ::testing::Test {
 protected:
  // The paths come first because the databases live below the support folder, and the shared
  // database is opened before a user's. A fatal failure in this function keeps the test body from
  // running.
  void SetUp() override {
    ASSERT_TRUE(dorvel::paths::initialize());
    ASSERT_TRUE(await(initSharedDatabase()).ok);
    signIn("user-1");
  }
  void TearDown() override { closeIndividualDatabase(); }

  // A failed sign-in ends this helper alone when it is called from a test body: the test goes on,
  // with the failure recorded. Closing the previous user's database is left to the caller.
  void signIn(const std::string& userId) {
    const auto result = await(initializeIndividualDatabase(userId));
    ASSERT_TRUE(result.ok) << result.error;
  }

  vellix::test::TempHome home_;
};

TEST_F(DatabaseTest, SignInCreatesThePrivateUserFolderWithItsBoxes) {
  const auto folder = dorvel::paths::applicationSupportDirectory() / "dorvel_user-1";
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  for (const char* name :
       {"contact", "channel", "channelMember", "friend-request", "last-update", "user", "cached-image"}) {
    EXPECT_TRUE(BoxEngine::instance().isBoxOpen(name)) << name;
  }
}

// The database files (the database, its write-ahead log and shared memory) of the shared folder and
// of a user's folder are owner-only from their creation on, under a umask that lets 0644 through;
// files an earlier run left wider are narrowed when they are opened again.
TEST(DatabaseFileModes, AreOwnerOnlyFromTheStartAndWhenLeftWider) {
  // A plain test rather than one on the fixture, whose SetUp would open databases before the umask
  // is set.
  vellix::test::TempHome home;
  // Under 022 a file asked for with 0666 comes out as 0644, so the 0600 expected below has to come
  // from the code that opens the database, not from the caller's umask.
  const mode_t previous = ::umask(022);
  ASSERT_TRUE(dorvel::paths::initialize());
  ASSERT_TRUE(await(initSharedDatabase()).ok);
  const auto shared = dorvel::paths::applicationSupportDirectory();
  // Each database file there with its mode; those missing are left out.
  const auto modesOf = [](const std::filesystem::path& folder) {
    std::map<std::string, unsigned> modes;
    for (const char* suffix : {"", "-wal", "-shm"}) {
      struct stat info {};
      const std::string file = (folder / BoxStore::kFileName).string() + suffix;
      if (::stat(file.c_str(), &info) == 0) modes[suffix] = info.st_mode & 0777;
    }
    return modes;
  };
  for (const bool leftWider : {false, true}) {
    SCOPED_TRACE(leftWider ? "left 0644 by an earlier run" : "created now");
    const std::string userId = leftWider ? "user-wider" : "user-modes";
    const auto individual = shared / ("dorvel_" + userId);
    if (leftWider) {
      std::filesystem::create_directory(individual);
      std::filesystem::permissions(individual, std::filesystem::perms::owner_all);
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open((individual / BoxStore::kFileName).c_str(), &db), SQLITE_OK);
      // Opening alone writes nothing to disk; creating a table makes a real database file whose
      // mode can then be widened.
      sqlite3_exec(db, "CREATE TABLE earlier(x)", nullptr, nullptr, nullptr);
      sqlite3_close(db);
      // SQLite leaves neither file behind for a database in its default journal mode, so empty
      // ones are made. The chmod after that sets 0644 exactly, whatever mode they were created
      // with.
      vellix::test::writeFile((individual / BoxStore::kFileName).string() + "-wal", "");
      vellix::test::writeFile((individual / BoxStore::kFileName).string() + "-shm", "");
      for (const char* suffix : {"", "-wal", "-shm"}) {
        ASSERT_EQ(::chmod(((individual / BoxStore::kFileName).string() + suffix).c_str(), 0644), 0);
      }
    }
    const auto opened = await(initializeIndividualDatabase(userId));
    ASSERT_TRUE(opened.ok) << opened.error;
    ContactBox::upsert(contact("friend", "Bo"));
    ASSERT_TRUE(await(MessageBox::insert(message("ch", leftWider ? "m2" : "m1", 1000))));
    // Checked while the database is open, because SQLite normally deletes the log and shared
    // memory when the last connection closes. Comparing whole maps also demands that the three
    // files exist.
    EXPECT_EQ(modesOf(individual), (std::map<std::string, unsigned>{{"", 0600}, {"-shm", 0600}, {"-wal", 0600}}));
    const auto sharedModes = modesOf(shared);
    EXPECT_TRUE(sharedModes.contains(""));
    for (const auto& [suffix, mode] : sharedModes) EXPECT_EQ(mode, 0600u) << "shared" << suffix;
    closeIndividualDatabase();
  }
  ::umask(previous);
}

// What another program of the same user may have planted among a user's database files.
struct PlantedDatabaseCase {
  const char* name;
  const char* planted;  // the database file's name and a suffix
  std::function<void(const std::filesystem::path& at, const std::filesystem::path& elsewhere)> plant;
};

class PlantedDatabaseTest : public DatabaseTest, public ::testing::WithParamInterface<PlantedDatabaseCase> {};

// The database opens and works; the planted thing is kept aside as it was, and nothing is written
// where a planted link points.
TEST_P(PlantedDatabaseTest, IsMovedAsideAndNothingIsWrittenThroughIt) {
  QTemporaryDir elsewhere;
  const std::filesystem::path other = elsewhere.path().toStdString();
  vellix::test::writeFile(other / "theirs", "their bytes");
  const auto folder = dorvel::paths::applicationSupportDirectory() / "dorvel_user-planted";
  std::filesystem::create_directory(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  GetParam().plant(folder / (std::string(BoxStore::kFileName) + GetParam().planted), other);
  closeIndividualDatabase();

  signIn("user-planted");
  ContactBox::upsert(contact("friend", "Bo"));
  ASSERT_TRUE(await(MessageBox::insert(message("ch", "m1", 1000))));
  EXPECT_EQ(await(MessageBox::get("ch")).size(), 1u);
  EXPECT_EQ(vellix::test::readFile(other / "theirs"), "their bytes");
  std::size_t kept = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    kept += entry.path().filename().string().find(".unreadable-") != std::string::npos ? 1 : 0;
  }
  EXPECT_GE(kept, 1u);
  struct stat info {};
  // lstat looks at the entry itself: a link left in place would show as a link, where stat would
  // report the regular file behind it.
  ASSERT_EQ(::lstat((folder / BoxStore::kFileName).c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Three cases plant a link to theirs, one for each database file, and the last puts a folder in
// the log's place. The case name becomes part of the test's name, so it may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Plants, PlantedDatabaseTest,
    ::testing::Values(PlantedDatabaseCase{"DatabaseLinkedElsewhere", "",
                                          [](const auto& at, const auto& elsewhere) {
                                            std::filesystem::create_symlink(elsewhere / "theirs", at);
                                          }},
                      PlantedDatabaseCase{"WriteAheadLogLinkedElsewhere", "-wal",
                                          [](const auto& at, const auto& elsewhere) {
                                            std::filesystem::create_symlink(elsewhere / "theirs", at);
                                          }},
                      PlantedDatabaseCase{"SharedMemoryLinkedElsewhere", "-shm",
                                          [](const auto& at, const auto& elsewhere) {
                                            std::filesystem::create_symlink(elsewhere / "theirs", at);
                                          }},
                      PlantedDatabaseCase{"WriteAheadLogAFolder", "-wal",
                                          [](const auto& at, const auto&) {
                                            std::filesystem::create_directory(at);
                                            // With a file inside, the folder cannot be removed by
                                            // a plain rmdir, which fails on a folder with
                                            // contents.
                                            vellix::test::writeFile(at / "inside", "x");
                                          }}),
    [](const ::testing::TestParamInfo<PlantedDatabaseCase>& info) { return std::string(info.param.name); });

TEST_F(DatabaseTest, UserIdsThatNameAnotherFolderAreRefused) {
  // The last id needs its explicit length to keep the null byte: built from the bare literal, the
  // string would end after the a and be a plain folder name.
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "../x", "a/b", std::string("a\0b", 3)}) {
    EXPECT_FALSE(await(initializeIndividualDatabase(bad)).ok) << bad;
  }
}

TEST_F(DatabaseTest, DataComesBackForTheSameUserAndStaysHiddenFromAnother) {
  ContactBox::upsert(contact("friend", "Bo"));
  ASSERT_TRUE(await(MessageBox::insert(message("ch-friend", "m1", 1000))));
  closeIndividualDatabase();
  EXPECT_THROW(ContactBox::getActive(), BoxNotOpen);

  signIn("user-2");
  EXPECT_TRUE(ContactBox::getActive().empty());
  EXPECT_TRUE(await(MessageBox::get("ch-friend")).empty());
  closeIndividualDatabase();

  signIn("user-1");
  EXPECT_EQ(ContactBox::getActive().at("friend").alias(), "Bo");
  ASSERT_EQ(await(MessageBox::get("ch-friend")).size(), 1u);
}

TEST_F(DatabaseTest, AMessageBoxStillOpeningAtLogoutNeverReachesTheNextUser) {
  // User 1 has a long history in the channel, so their box takes a while to open.
  constexpr std::size_t kHistory = 5'000;
  auto history = await(getMessageBox("ch")).box;
  // Put straight into the box, the history gets creation time 10, older than the late message at
  // 1000 and user 2's at 2000.
  for (std::size_t i = 0; i < kHistory; ++i) {
    history->put("h" + std::to_string(i), MessageBox::fromMessage(message("ch", "h" + std::to_string(i), 10)));
  }
  closeIndividualDatabase();
  signIn("user-1");

  // The insert starts opening user 1's box; the logout and the next sign-in come before it opens.
  // A temporary message: the insert keeps its own copy while it waits for the box.
  auto insert = MessageBox::insert(message("ch", "late", 1000));
  // No await stands between starting the insert and this call, so the insert has had no further
  // turn on the event loop.
  closeIndividualDatabase();
  signIn("user-2");
  // Caught inside a coroutine: QCoro::waitFor never returns from a task that throws.
  auto outcome = [](QCoro::Task<bool> inserting) -> QCoro::Task<std::string> {
    // The task comes in as a parameter, which the coroutine moves into its own frame. A captured
    // one would live in the lambda object, which is gone at the end of the statement, before the
    // coroutine is done.
    try {
      co_return co_await std::move(inserting) ? "inserted" : "not inserted";
    } catch (const BoxNotOpen&) {
      co_return "box not open";
    }
  }(std::move(insert));
  EXPECT_EQ(await(std::move(outcome)), "box not open") << "the box was closed with user 1's home";

  const auto opened = await(getMessageBox("ch"));
  ASSERT_TRUE(opened.box) << opened.error;
  EXPECT_EQ(opened.box->home(),
            std::filesystem::absolute(dorvel::paths::applicationSupportDirectory()) / "dorvel_user-2");
  EXPECT_EQ(opened.box->size(), 0u);
  EXPECT_TRUE(await(MessageBox::get("ch")).empty());
  ASSERT_TRUE(await(MessageBox::insert(message("ch", "m2", 2000))));
  closeIndividualDatabase();

  signIn("user-1");
  // The limit is above the 5'000 stored, so a stray message would make the count 5'001 rather than
  // be cut off by the page size. Being newer, it would also come first, and its id, late or m2,
  // does not start with h.
  const auto back = await(MessageBox::get("ch", std::nullopt, 10'000));
  EXPECT_EQ(back.size(), kHistory) << "neither the late message nor user 2's reached user 1's box";
  EXPECT_EQ(back.front().id().front(), 'h');
}

TEST_F(DatabaseTest, ContactsFollowTheFullUpdateAndInactivation) {
  ContactBox::upsert(contact("a", "A"));
  ContactBox::upsert(contact("b", "B"));
  ContactBox::inactivate("a");
  ContactBox::inactivate("nobody");
  EXPECT_EQ(ContactBox::getActive().size(), 1u);

  ContactBox::upsert(contact("a", "A again"));
  EXPECT_EQ(ContactBox::getActive().at("a").alias(), "A again");

  // A full update takes the list as the whole truth: a and b, absent from it, stop being active.
  // An empty list is no exception and leaves nobody active.
  ContactBox::fullUpdate({contact("c", "C")});
  const auto active = ContactBox::getActive();
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active.at("c").sourcetype(), Murmel::GAME);
  ContactBox::fullUpdate({});
  EXPECT_TRUE(ContactBox::getActive().empty());
}

TEST_F(DatabaseTest, ChannelsKeepTheirTimesApartAndActivateOnlyOnDemand) {
  ChannelBox::bulkUpsert({channel("x"), channel("y")});
  EXPECT_TRUE(ChannelBox::getActive().empty());

  auto renamed = channel("x");
  renamed.set_name("ignored");
  // x is stored already, so it is switched to active and the new name is dropped; z is not, so it
  // is stored whole and active. y, touched by neither call, stays inactive, which makes two active
  // channels.
  ChannelBox::activeIfAbsentUpsert(renamed);
  ChannelBox::activeIfAbsentUpsert(channel("z"));
  const auto active = ChannelBox::getActive();
  ASSERT_EQ(active.size(), 2u);
  EXPECT_EQ(active.at("x").name(), "name x") << "only the active flag changes for a stored channel";

  const auto stored = ChannelBox::get("x");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->memberupdatedtime().nanos(), 5'000'000);
  EXPECT_EQ(stored->metaupdatedtime().nanos(), 7'000'000);
  EXPECT_TRUE(stored->mute());
  EXPECT_FALSE(ChannelBox::get("missing"));
}

TEST_F(DatabaseTest, MembersAndFriendRequestsRoundTrip) {
  Murmel::ChannelMember member;
  member.set_id("m1");
  member.set_channelid("x");
  member.set_userid("u");
  member.set_role(Murmel::OWNER);
  member.set_exit(true);
  *member.mutable_jointime() = at(50);
  await(ChannelMemberBox::bulkUpsert({member}));
  auto members = ChannelMemberBox::getMembers("x");
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members.at("m1").role(), Murmel::OWNER);
  EXPECT_TRUE(members.at("m1").exit());
  EXPECT_TRUE(ChannelMemberBox::getMembers("other").empty());

  Murmel::FriendRequest request;
  request.set_id("r1");
  request.set_from("a");
  request.set_to("b");
  request.set_state(Murmel::ACCEPTED);
  // The same id twice in one batch ends as one record.
  FriendRequestBox::bulkUpsert({request, request}, 5000);
  ASSERT_EQ(FriendRequestBox::all().size(), 1u);
  EXPECT_EQ(FriendRequestBox::all()[0].state(), Murmel::ACCEPTED);
  // Storing a request also moves the last-update mark, given in milliseconds: 7000 reads back as 7
  // s.
  FriendRequestBox::upsert(request, 7000);
  EXPECT_EQ(LastUpdateBox::value().seconds(), 7);
  FriendRequestBox::bulkRemove({"r1", "never-stored"});
  EXPECT_TRUE(FriendRequestBox::all().empty());
}

TEST_F(DatabaseTest, LastUpdateAnswersNowWhenEmptyAndTheNewestMarkAfter) {
  const auto before =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_GE(LastUpdateBox::value().seconds(), before);
  LastUpdateBox::update(1'000);
  LastUpdateBox::update(2'500);
  EXPECT_EQ(LastUpdateBox::value().seconds(), 2);
  EXPECT_EQ(LastUpdateBox::value().nanos(), 500'000'000);
}

TEST_F(DatabaseTest, MessagesKeepSpansMetaAndNoticeAndAreInsertedOnce) {
  auto full = message("c", "m1", 1'000);
  full.set_type(Murmel::RICH);
  for (int i = 0; i < 3; ++i) {
    auto* span = full.add_richspans();
    span->set_type(Murmel::MENTION);
    span->set_text("span " + std::to_string(i));
    // The length is given because the data starts with a zero byte, which would end a plain C
    // string. 0xff cannot occur in UTF-8, so the pair shows that span data is kept as raw bytes,
    // not text.
    span->set_data(std::string("\x00\xff", 2));
  }
  full.mutable_meta()->set_mime("image/png");
  full.mutable_meta()->set_width(-3);
  (*full.mutable_meta()->mutable_extendedproperties())["k"] = "v";
  full.mutable_notice()->set_type(Murmel::kChannelMemberAdded);
  full.mutable_notice()->add_targets("t");
  EXPECT_TRUE(await(MessageBox::insert(full)));
  auto changed = full;
  // Same id, other content: the insert answers false, and the stored message keeps hello m1.
  changed.set_content("changed");
  EXPECT_FALSE(await(MessageBox::insert(changed)));

  ASSERT_TRUE(await(MessageBox::insert(message("c", "plain", 2'000))));
  // Read from the open box, named message- and the channel id, to see the stored form: an unset
  // meta, notice or span list is written as {}.
  const auto plainRecord = BoxEngine::instance().box<MessageBox>("message-c")->get(std::string("plain"));
  EXPECT_EQ(plainRecord->meta, "{}");
  EXPECT_EQ(plainRecord->richSpans, "{}");
  EXPECT_EQ(plainRecord->notice, "{}");

  const auto read = await(MessageBox::get("c"));
  ASSERT_EQ(read.size(), 2u);
  const auto& back = read[1];
  EXPECT_EQ(back.content(), "hello m1");
  EXPECT_EQ(back.richspans_size(), 3);
  EXPECT_EQ(back.richspans(2).text(), "span 2");
  EXPECT_EQ(back.richspans(2).data(), std::string("\x00\xff", 2));
  EXPECT_EQ(back.meta().width(), -3);
  EXPECT_EQ(back.meta().extendedproperties().at("k"), "v");
  EXPECT_EQ(back.notice().targets(0), "t");
  EXPECT_TRUE(read[0].has_meta() && read[0].has_notice()) << "a message read back always carries meta and notice";
}

TEST_F(DatabaseTest, HistoryIsStrictlyBeforeNewestFirstAndLimited) {
  for (int i = 0; i < 10'000; ++i) {
    ASSERT_TRUE(await(MessageBox::insert(message("big", "m" + std::to_string(i), 1'000'000 + i * 10))));
  }
  // Message i is created at 1'000'000 + i * 10 ms, so this bound is the very time of m5000. Being
  // strict, it leaves m5000 out, and fifty messages from there run from m4999 down to m4950.
  const auto page = await(MessageBox::get("big", 1'000'000 + 5'000 * 10, 50));
  ASSERT_EQ(page.size(), 50u);
  EXPECT_EQ(page.front().id(), "m4999") << "strictly older than before";
  EXPECT_EQ(page.back().id(), "m4950");
  EXPECT_EQ(await(MessageBox::get("big", 1'000'000 + 30, 50)).size(), 3u);
  EXPECT_EQ(await(MessageBox::get("big", std::nullopt, 20'000)).size(), 10'000u);
  EXPECT_EQ(await(MessageBox::get("big")).front().id(), "m9999");
}

TEST_F(DatabaseTest, AMessageThatCannotBeReadIsSkippedAndTheRestOfItsBoxOpens) {
  for (const char* id : {"a", "c"}) ASSERT_TRUE(await(MessageBox::insert(message("mixed", id, 1'000))));
  BoxEngine::instance().flush();
  const auto file = BoxEngine::instance().home() / BoxStore::kFileName;
  closeIndividualDatabase();

  // Between the good rows: one cut short, one whose last field has the wrong kind (read almost
  // whole before it fails), and one of another record type.
  const std::string whole = MessageBox{"b", 0, "mixed", "member", "text", "n", 5, "{}", "{}", "{}"}.toBytes();
  // Fields 0 to 8 hold what a message needs; field 9, the notice, is an integer where text is
  // expected.
  const std::string wrongLast = RecordWriter(10)
                                    .text(0, "b2")
                                    .integer(1, 0)
                                    .text(2, "mixed")
                                    .text(3, "member")
                                    .text(4, "text")
                                    .text(5, "n")
                                    .integer(6, 5)
                                    .text(7, "{}")
                                    .text(8, "{}")
                                    .integer(9, 1)
                                    .finish();
  // The keys b, b2 and b3 sort between a and c, so the opening has to go on past three bad rows to
  // reach c. The bytes of b3 are a complete message, so nothing but its type number can rule it
  // out.
  ASSERT_TRUE(putRawRows(file, "message-mixed",
                         {{"b", MessageBox::kTypeId, whole.substr(0, whole.size() - 1)},
                          {"b2", MessageBox::kTypeId, wrongLast},
                          {"b3", ContactBox::kTypeId, whole}}));

  signIn("user-1");
  const auto opened = await(getMessageBox("mixed"));
  ASSERT_TRUE(opened.box) << opened.error;
  std::vector<std::string> keys;
  for (const auto& [key, record] : opened.box->entries()) keys.push_back(std::get<std::string>(key));
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(opened.box->find(std::string("c"))->content, "hello c");
}

std::vector<std::string> idsOf(const std::vector<Murmel::Message>& messages) {
  std::vector<std::string> ids;
  for (const auto& m : messages) ids.push_back(m.id());
  return ids;
}

TEST_F(DatabaseTest, TheNewestOfManyChannelsAreWhatHistoryAnswersAndTheirBoxesStayClosed) {
  for (int i = 0; i < 120; ++i) {
    ASSERT_TRUE(await(MessageBox::insert(message("long", "m" + std::to_string(i), 1'000'000 + i * 10))));
  }
  // Equal times: the ids decide, in both reads.
  for (const char* id : {"t3", "t1", "t2"}) ASSERT_TRUE(await(MessageBox::insert(message("ties", id, 5'000))));
  ASSERT_TRUE(await(MessageBox::insert(message("ties", "t0", 4'000))));
  // The inserts opened both boxes; closing and signing in again leaves them closed for the check
  // below.
  closeIndividualDatabase();
  signIn("user-1");

  const auto newest = await(MessageBox::newestOfChannels({"long", "never-used", "ties"}));
  ASSERT_TRUE(newest.error.empty()) << newest.error;
  EXPECT_FALSE(BoxEngine::instance().isBoxOpen("message-long"));
  EXPECT_FALSE(BoxEngine::instance().isBoxOpen("message-ties"));
  // The answers stand in the order asked, and a channel without messages has an empty list in its
  // place. Of the 120 in long, the newest 50 are given, m119 down to m70.
  ASSERT_EQ(newest.perChannel.size(), 3u);
  ASSERT_EQ(newest.perChannel[0].size(), 50u);
  EXPECT_EQ(newest.perChannel[0].front().id(), "m119");
  EXPECT_EQ(newest.perChannel[0].back().id(), "m70");
  EXPECT_EQ(newest.perChannel[0][0].content(), "hello m119");
  EXPECT_EQ(newest.perChannel[0][0].createdtime().seconds(), 1'001);
  EXPECT_TRUE(newest.perChannel[1].empty());
  // t1, t2 and t3 share 5'000 ms and go by ascending id; t0 has the smallest id but is older, so
  // it comes last.
  EXPECT_EQ(idsOf(newest.perChannel[2]), (std::vector<std::string>{"t1", "t2", "t3", "t0"}));

  EXPECT_EQ(idsOf(newest.perChannel[0]), idsOf(await(MessageBox::get("long"))));
  EXPECT_EQ(idsOf(newest.perChannel[2]), idsOf(await(MessageBox::get("ties"))));
}

TEST_F(DatabaseTest, TheNewestOfChannelsFailWithoutAnOpenDatabase) {
  closeIndividualDatabase();
  // The failure comes back as an error text with no channels, where ContactBox::getActive throws
  // BoxNotOpen.
  const auto newest = await(MessageBox::newestOfChannels({"any"}));
  EXPECT_FALSE(newest.error.empty());
  EXPECT_TRUE(newest.perChannel.empty());
}

// A database file SQLite cannot read, made by breaking a real database the way disks and crashes do.
struct BrokenFile {
  const char* name;
  std::function<void(std::string& bytes)> breakIt;
};
// gtest finds this by argument lookup when it prints a parameter; without it, the struct would be
// shown as a dump of its raw bytes.
void PrintTo(const BrokenFile& each, std::ostream* out) { *out << each.name; }

// Builds a sound database in a scratch folder and returns the file's bytes; the folder is deleted
// on return, after they are read. The checks are EXPECT because ASSERT needs a function that
// returns void.
std::string databaseWithContacts() {
  QTemporaryDir scratch;
  const auto file = std::filesystem::path(scratch.path().toStdString()) / "made.sqlite3";
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db,
                         "CREATE TABLE records(box TEXT NOT NULL, key NOT NULL, type INTEGER NOT NULL, "
                         "data BLOB NOT NULL, PRIMARY KEY(box, key)) WITHOUT ROWID",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // In one transaction; otherwise SQLite would commit and sync after each of the 200 inserts.
  EXPECT_EQ(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
  // Aliases of 100 bytes make 200 rows more than 20'000 bytes, which fills several 4096-byte
  // pages, so there is a records page to damage.
  for (int i = 0; i < 200; ++i) {
    const ContactBox record{"u" + std::to_string(i), "c", true, std::string(100, 'a'), 1, "game"};
    const std::string sql = "INSERT INTO records VALUES('contact', 'u" + std::to_string(i) + "', 2, x'" +
                            QByteArray::fromStdString(record.toBytes()).toHex().toStdString() + "')";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  }
  EXPECT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  return vellix::test::readFile(file);
}

void overwrite(std::string& bytes, std::size_t from, std::size_t to) {
  // Filling past the end would write outside the string, so a database that came out too small
  // fails here and is left as it is. The range includes from and leaves out to.
  ASSERT_GE(bytes.size(), to);
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to), '\xAB');
}

class BrokenDatabaseTest : public DatabaseTest, public ::testing::WithParamInterface<BrokenFile> {};

TEST_P(BrokenDatabaseTest, IsKeptAsideAndTheUserStartsEmptyAndSyncsAgain) {
  const auto folder = dorvel::paths::applicationSupportDirectory() / "dorvel_user-3";
  std::string broken = databaseWithContacts();
  GetParam().breakIt(broken);
  std::filesystem::create_directories(folder);
  vellix::test::writeFile(folder / BoxStore::kFileName, broken);
  // Set beforehand so that the check after signing in shows that opening a damaged database
  // cleared the mark.
  dorvel::session::markUserMurmelInitialized("user-3");
  closeIndividualDatabase();

  signIn("user-3");
  EXPECT_TRUE(ContactBox::getActive().empty());
  EXPECT_FALSE(dorvel::session::hasUserMurmelInitialized("user-3")) << "the chat data must come back from the server";
  std::vector<std::filesystem::path> kept;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with("boxes.sqlite3.unreadable-")) kept.push_back(entry.path());
  }
  ASSERT_EQ(kept.size(), 1u);
  // SQLite may have marked the file header for its write-ahead log before it found the damage.
  const std::string keptBytes = vellix::test::readFile(kept[0]);
  // The size is compared first; with equal sizes the comparison from byte 100, past the header, is
  // within range.
  EXPECT_TRUE(keptBytes.size() == broken.size() && keptBytes.compare(100, std::string::npos, broken, 100) == 0)
      << "the damaged file is kept as it was";

  ContactBox::upsert(contact("friend", "Bo"));
  ASSERT_TRUE(await(MessageBox::insert(message("ch", "m1", 1000))));
  closeIndividualDatabase();
  signIn("user-3");
  EXPECT_EQ(ContactBox::getActive().at("friend").alias(), "Bo");
  EXPECT_EQ(await(MessageBox::get("ch")).size(), 1u);
}

// Offsets follow SQLite's file format with 4096-byte pages: bytes 0 to 99 are the file header, the
// rest of page 1 holds the schema, and page 2, bytes 4096 to 8191, is the root of the records
// table, the first table created. The damage therefore shows at different moments, from reading
// the header to reading rows.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenDatabaseTest,
    ::testing::Values(BrokenFile{"NotADatabase", [](std::string& bytes) { overwrite(bytes, 0, 100); }},
                      BrokenFile{"MalformedSchemaPage", [](std::string& bytes) { overwrite(bytes, 100, 4096); }},
                      BrokenFile{"MalformedRecordsPage", [](std::string& bytes) { overwrite(bytes, 4096, 8192); }}),
    [](const ::testing::TestParamInfo<BrokenFile>& info) { return std::string(info.param.name); });

TEST(BoxTimes, MillisecondsDropWhatIsBelowAndReadBackExactly) {
  // 123'456'789 ns is 123 ms and a rest of 456'789 ns, which is dropped.
  const auto stored = toMilliseconds(at(1'700'000'000, 123'456'789));
  EXPECT_EQ(stored, 1'700'000'000'123);
  const auto back = fromMilliseconds(stored);
  EXPECT_EQ(back.seconds(), 1'700'000'000);
  EXPECT_EQ(back.nanos(), 123'000'000);
  // Before 1970 the nanoseconds still count forward: -1 ms is -1 s plus 999 ms, as a Timestamp
  // does not hold negative nanoseconds.
  const auto early = fromMilliseconds(-1);
  EXPECT_EQ(early.seconds(), -1);
  EXPECT_EQ(early.nanos(), 999'000'000);
}

// The chat service's times are stored as milliseconds whatever it sends: one outside the years a
// Timestamp may hold (1 to 9999) is taken as the nearest of them, never overflowing.
TEST(BoxTimes, TimesOutsideTheTimestampRangeAreTakenAsItsNearestBound) {
  constexpr std::int64_t kLastSecond = 253'402'300'799;   // 9999-12-31T23:59:59Z
  constexpr std::int64_t kFirstSecond = -62'135'596'800;  // 0001-01-01T00:00:00Z
  struct Case {
    std::int64_t seconds;
    std::int32_t nanos;
    std::int64_t milliseconds;
  };
  // The bound is put on the seconds, and the milliseconds of nanos are kept: 10'000'000'000'000 s
  // with 5 ms becomes the last second plus 5 ms. Limiting has to come before multiplying by 1000,
  // since the int64 extremes in this table would overflow.
  const Case cases[] = {
      {kLastSecond, 999'000'000, kLastSecond * 1000 + 999},
      {kFirstSecond, 0, kFirstSecond * 1000},
      {kLastSecond + 1, 0, kLastSecond * 1000},
      {10'000'000'000'000, 5'000'000, kLastSecond * 1000 + 5},
      {std::numeric_limits<std::int64_t>::max(), 999'999'999, kLastSecond * 1000 + 999},
      {kFirstSecond - 1, 0, kFirstSecond * 1000},
      {std::numeric_limits<std::int64_t>::min(), 0, kFirstSecond * 1000},
  };
  for (const auto& c : cases) EXPECT_EQ(toMilliseconds(at(c.seconds, c.nanos)), c.milliseconds) << c.seconds;
}

TEST(BoxRecords, EveryRecordTypeRoundTrips) {
  // 77 microseconds lie below one millisecond, so equal times show that this type keeps
  // microseconds, unlike the message times.
  const UserPersistence user{{"a", "b", "c", "d", "e", "f", "g", "h"}, 9, DateTime(std::chrono::microseconds(77))};
  const auto userBack = UserPersistence::fromBytes(user.toBytes());
  ASSERT_TRUE(userBack);
  EXPECT_EQ(userBack->texts, user.texts);
  EXPECT_EQ(userBack->time, user.time);

  const ContactBox contactRecord{"u", "c", true, "al", 4, "from"};
  EXPECT_EQ(ContactBox::fromBytes(contactRecord.toBytes())->alias, "al");
  const ChannelBox channelRecord{"id", 1, "n", 1, 2, 3, true, false, true};
  EXPECT_EQ(ChannelBox::fromBytes(channelRecord.toBytes())->metaUpdatedTime, 3);
  const FriendRequestBox requestRecord{"r", "a", "b", "", 2, 9};
  EXPECT_EQ(FriendRequestBox::fromBytes(requestRecord.toBytes())->state, 2);
  const ChannelMemberBox memberRecord{"m", "c", "u", 1, 5, true};
  EXPECT_TRUE(ChannelMemberBox::fromBytes(memberRecord.toBytes())->exit);
  const MessageBox messageRecord{"m", 1, "c", "mem", "hi", "n", 5, "{}", "{}", "{}"};
  EXPECT_EQ(MessageBox::fromBytes(messageRecord.toBytes())->content, "hi");
  const LastUpdateBox markRecord{42, "friendRequest"};
  EXPECT_EQ(LastUpdateBox::fromBytes(markRecord.toBytes())->time, 42);
  const CachedImageBox imageRecord{"http://x/y.png", "/p"};
  EXPECT_EQ(CachedImageBox::fromBytes(imageRecord.toBytes())->path, "/p");
}

// In the records written by hand here, the number given to RecordWriter matches the fields that
// follow, so a refusal comes from the fields and not from a wrong count.
TEST(BoxRecords, TolerantReadsAndRefusals) {
  // A member stored without its exit field reads as not having left.
  const auto noExit = RecordWriter(5).text(0, "m").text(1, "c").text(2, "u").integer(3, 2).integer(4, 0).finish();
  const auto member = ChannelMemberBox::fromBytes(noExit);
  ASSERT_TRUE(member);
  EXPECT_FALSE(member->exit);
  // An index the record type does not know is skipped.
  const auto extra = RecordWriter(3).text(0, "u").text(1, "/p").integer(17, 5).finish();
  EXPECT_TRUE(CachedImageBox::fromBytes(extra));
  // A missing required field or a value of the wrong kind fails the read.
  EXPECT_FALSE(CachedImageBox::fromBytes(RecordWriter(1).text(0, "u").finish()));
  EXPECT_FALSE(CachedImageBox::fromBytes(RecordWriter(2).text(0, "u").integer(1, 3).finish()));
  // A truncated record fails.
  const std::string bytes = ContactBox{"u", "c", true, "a", 1, "f"}.toBytes();
  EXPECT_FALSE(ContactBox::fromBytes(std::string_view(bytes).substr(0, bytes.size() - 1)));
}

// Message records are read field by field into the record: what each stored form reads as.
struct MessageReadCase {
  const char* name;
  std::string bytes;
  std::optional<std::string> content;  // none when the record cannot be read
};

RecordWriter messageFields() {
  // Announces eleven fields but writes nine, 0 to 8. A case adds the rest, for example field 9,
  // the notice, and then a second field 4 that says again.
  RecordWriter writer(11);
  writer.text(0, "m").integer(1, 2).text(2, "c").text(3, "mem").text(4, "hi").text(5, "n").integer(6, 5);
  writer.text(7, "{}").text(8, "{}");
  return writer;
}

class MessageReadTest : public ::testing::TestWithParam<MessageReadCase> {};

TEST_P(MessageReadTest, ReadsAsTheFieldsSay) {
  const auto& c = GetParam();
  const auto read = MessageBox::fromBytes(c.bytes);
  ASSERT_EQ(read.has_value(), c.content.has_value());
  MessageBox inPlace;
  EXPECT_EQ(MessageBox::readBytes(c.bytes, inPlace), read.has_value()) << "both readers agree";
  // After a refusal inPlace may hold some fields already, so nothing is expected of it.
  if (!read) return;
  EXPECT_EQ(read->content, *c.content);
  EXPECT_EQ(inPlace.content, *c.content);
  EXPECT_EQ(read->toBytes(), inPlace.toBytes());
  EXPECT_EQ(read->id, "m");
  EXPECT_EQ(read->type, 2);
  EXPECT_EQ(read->createdTime, 5);
  EXPECT_EQ(read->notice, "{}");
}

// AMissingFieldRefuses spends the two fields that messageFields leaves open on null 10 and integer
// 11, so the count is right and the refusal is due to the absent notice. A second field 4 replaces
// the first, even to the point that a null there refuses the record, and 5 microseconds stored as
// a date are not taken for the integer 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessageReadTest,
    ::testing::Values(
        MessageReadCase{"AsWritten", MessageBox{"m", 2, "c", "mem", "hi", "n", 5, "{}", "{}", "{}"}.toBytes(), "hi"},
        MessageReadCase{"FieldsInAnyOrder",
                        RecordWriter(10)
                            .text(9, "{}")
                            .integer(6, 5)
                            .text(4, "hi")
                            .text(0, "m")
                            .integer(1, 2)
                            .text(2, "c")
                            .text(3, "mem")
                            .text(5, "n")
                            .text(7, "{}")
                            .text(8, "{}")
                            .finish(),
                        "hi"},
        MessageReadCase{"ALaterDuplicateWins", messageFields().text(9, "{}").text(4, "again").finish(), "again"},
        MessageReadCase{"AnUnknownIndexIsIgnored", messageFields().text(9, "{}").integer(42, 1).finish(), "hi"},
        MessageReadCase{"ALaterDuplicateOfAnotherKindRefuses", messageFields().text(9, "{}").null(4).finish(),
                        std::nullopt},
        MessageReadCase{"AMissingFieldRefuses", messageFields().null(10).integer(11, 0).finish(), std::nullopt},
        MessageReadCase{"ATimeIsNoInteger",
                        messageFields().text(9, "{}").dateTime(6, DateTime(std::chrono::microseconds(5))).finish(),
                        std::nullopt},
        MessageReadCase{"CutShortRefuses", messageFields().text(9, "{}").finish().substr(0, 40), std::nullopt},
        MessageReadCase{"NothingRefuses", "", std::nullopt}),
    vellix::test::CaseName());

}  // namespace
