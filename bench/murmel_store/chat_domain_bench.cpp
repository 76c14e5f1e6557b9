// The chat domain under load, each beside its floor in the same run:
// - the first synchronisation of a user with 1,000 channels, 2,000 friends and 500 friend requests
//   from the development chat service over TLS, until the boxes are on disk, against the same
//   records written straight into SQLite in one transaction;
// - a presence push with 2,000 friends: the handler's time on the UI loop, and the packets per
//   second the launcher reads off the pipe, against the same pushes sent without the handler;
// - a history page of 50 from a 10,000-message channel through the launcher's bridge call, against
//   the box read alone.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/side_by_side.h"
#include "dorvel/global/murmel/murmel_store.h"
#include "dorvel/global/murmel/push_handlers.h"
#include "dorvel/global/murmel/server_sync.h"
#include "dorvel/global/session/session_scope.h"
#include "dorvel/global/store/global_store.h"
#include "dorvel/persistence/box_engine.h"
#include "dorvel/persistence/database.h"
#include "dorvel/utils/paths.h"
#include "dorvel/utils/zyn/bridge_methods.h"
#include "dorvel/utils/zyn/pushes.h"
#include "dorvel/utils/zyn/sdk.h"
#include "tests/global/murmel/offline_chat.h"
#include "tests/murmel/loopback_chat.h"
#include "tests/support/test_support.h"
#include "tests/zyn/pipe_client.h"
#include "zyn_vellix/src/zyn_binding.h"

namespace {

using namespace dorvel::box;
using Clock = std::chrono::steady_clock;
using vellix::bench::secondsSince;
using vellix::test::await;

// The first three add up to 3,500, the number of records the SQLite floor writes. kContacts is
// also the number of packets expected for one presence push.
constexpr int kChannels = 1'000;
constexpr int kContacts = 2'000;
constexpr int kRequests = 500;
constexpr int kHistoryMessages = 10'000;

// Points the XDG directories at a temporary directory, then initialises the paths and opens the
// shared database. The variables have to be set before paths::initialize() so that it can see
// them.
struct Home {
  Home() {
    qputenv("XDG_DATA_HOME", QByteArray(dir.path().toUtf8()) + "/data");
    qputenv("XDG_CACHE_HOME", QByteArray(dir.path().toUtf8()) + "/cache");
    qputenv("XDG_RUNTIME_DIR", QByteArray(dir.path().toUtf8()));
    dorvel::paths::initialize();
    await(initSharedDatabase());
  }
  QTemporaryDir dir;
};

// Built on the first call and then shared. The other fixtures call this inside their constructors,
// so it is complete before they are and, as statics are destroyed in reverse order, outlives them.
Home& home() {
  static Home instance;
  return instance;
}

// First synchronisation.

struct LargeService {
  // Fills the chat service before any client connects. The member initialisers run before this
  // body, so the certificate bundle already exists when the service starts with it.
  LargeService() {
    home();
    backend = vellix::test::startLoopbackChat(tls);
    for (int c = 0; c < kChannels; ++c) {
      Murmel::Channel channel;
      channel.set_id("channel-" + std::to_string(c));
      channel.set_type(Murmel::GROUP);
      channel.set_name("Channel " + std::to_string(c));
      // Two members per channel, so 1,000 channels carry 2,000 member records. The ids join
      // channel and user, as in "channel-0-bench", and also serve as the map keys.
      for (const char* user : {"bench", "other"}) {
        Murmel::ChannelMember member;
        member.set_id(channel.id() + "-" + user);
        member.set_userid(user);
        member.set_channelid(channel.id());
        (*channel.mutable_members())[member.id()] = member;
      }
      backend->addChannel(channel);
    }
    for (int i = 0; i < kContacts; ++i) {
      Murmel::Contact contact;
      contact.set_userid("friend-" + std::to_string(i));
      contact.set_channelid("direct-" + std::to_string(i));
      backend->addContact("bench", contact);
    }
    for (int i = 0; i < kRequests; ++i) {
      Murmel::FriendRequest request;
      request.set_id("request-" + std::to_string(i));
      request.set_from("stranger-" + std::to_string(i));
      request.set_to("bench");
      request.set_state(Murmel::PENDING);
      backend->addFriendRequest(request);
    }
    chat = std::make_unique<vellix::test::LoopbackChat>(
        murmel::ChatEndpoint{"127.0.0.1", backend->port(), tls.caCertificatePem});
    session = std::make_unique<dorvel::SessionScope>(*chat);
    store = std::make_unique<dorvel::MurmelStore>(*chat, *session);
  }

  // The order of declaration matters: the session is built on the chat and the store on both, so
  // destruction in reverse takes down the store first and the service after its client.
  vellix::devcert::Bundle tls = vellix::devcert::make();
  std::unique_ptr<vellix::devbackend::ChatBackend> backend;
  std::unique_ptr<vellix::test::LoopbackChat> chat;
  std::unique_ptr<dorvel::SessionScope> session;
  std::unique_ptr<dorvel::MurmelStore> store;
};

// The floor: the records of one first synchronisation written into SQLite in one transaction.
double writeStraightIntoSqlite(const std::string& path, const std::vector<std::string>& records) {
  // Gives the seconds taken, or -1 if the database can't be opened or the commit fails; the caller
  // tests for a negative value.
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return -1;
  sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS records(box TEXT, key TEXT, data BLOB, PRIMARY KEY(box, key))", nullptr,
               nullptr, nullptr);
  // The clock starts once the file is open and the table exists, so the result covers BEGIN, the
  // prepare, the inserts and COMMIT, but not opening or closing.
  const auto start = Clock::now();
  sqlite3_stmt* insert = nullptr;
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  // Later passes use the same file and the same keys, "0" to "3499". OR REPLACE overwrites those
  // rows, where a plain INSERT would break the primary key.
  sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO records(box, key, data) VALUES(?, ?, ?)", -1, &insert, nullptr);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::string key = std::to_string(i);
    sqlite3_bind_text(insert, 1, "sync", -1, SQLITE_STATIC);
    // The key dies at the end of each pass while its binding survives the reset, so SQLite is told
    // to copy it. The literal and the records outlive the statement and are bound without a copy.
    sqlite3_bind_text(insert, 2, key.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert, 3, records[i].data(), static_cast<int>(records[i].size()), SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  const bool committed = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  const double seconds = secondsSince(start);
  sqlite3_close(db);
  return committed ? seconds : -1;
}

// Keeps two sums by its own clock, one for the synchronisation and one for the floor. The time the
// library reports spans both, so the comparison is to be read from the counters.
void BM_FirstSynchronisation(benchmark::State& state) {
  static LargeService service;
  if (!service.backend) {
    state.SkipWithError("the chat service did not start");
    return;
  }
  const std::string floorPath = home().dir.filePath("floor.sqlite").toStdString();
  double syncSeconds = 0, floorSeconds = 0;
  std::size_t stored = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Each pass starts from a session closed, opened and connected anew, with the library's timer
    // paused. Only the synchronisation itself falls within syncSeconds.
    service.session->close();
    await(service.session->open("bench"));
    const bool greeted = await(service.session->connectChat("token-bench"));
    state.ResumeTiming();
    if (!greeted) {
      state.SkipWithError("no greeting");
      return;
    }
    auto start = Clock::now();
    const bool synced = await(dorvel::onEverBeginToServer(*service.store, *service.session, *service.chat));
    // Flushed before the clock is read, so that writes still waiting in the engine count towards
    // the synchronisation.
    BoxEngine::instance().flush();
    syncSeconds += secondsSince(start);
    if (!synced) {
      state.SkipWithError("the synchronisation failed");
      return;
    }
    stored = ChannelBox::getActive().size() + ContactBox::getActive().size() + FriendRequestBox::all().size();

    state.PauseTiming();
    std::vector<std::string> records;
    // One record for each channel, contact and request, 3,500 in all. Each is a short Channel
    // holding just an id and a name, so the floor matches the synchronisation in record count, not
    // in bytes.
    for (int i = 0; i < kChannels + kContacts + kRequests; ++i) {
      Murmel::Channel channel;
      channel.set_id("channel-" + std::to_string(i));
      channel.set_name("Channel " + std::to_string(i));
      records.push_back(channel.SerializeAsString());
    }
    state.ResumeTiming();
    const double floor = writeStraightIntoSqlite(floorPath, records);
    if (floor < 0) {
      state.SkipWithError("the floor failed");
      return;
    }
    floorSeconds += floor;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["sync_ms"] = syncSeconds / n * 1000;
  state.counters["floor_ms"] = floorSeconds / n * 1000;
  // Both sums cover the same passes, so the number of iterations cancels out: 1.5 s against 0.5 s
  // gives 3, whatever n is.
  state.counters["ratio"] = syncSeconds / floorSeconds;
  state.counters["active_records_read_back"] = static_cast<double>(stored);
}
BENCHMARK(BM_FirstSynchronisation)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The launcher's end of the pipe, counting packets on a thread of its own.
struct LauncherReader {
  LauncherReader() {
    home();
    // A returned value means the library didn't open. The pipe then stays null, which the presence
    // benchmark checks before it sends anything.
    if (::zyn::openLibrary() != std::nullopt) return;
    dorvel::zyn::startSdk(methods);
    pipe = std::make_unique<vellix::test::PipeClient>(::zyn::contextGet("zyn.pipes.beta.1.name"));
    // Started last, because the thread uses the pipe straight away.
    reader = std::thread([this] {
      while (!stopping) {
        // The 50 ms limit lets the loop look at the stop flag even when no packet arrives, so the
        // join in the destructor isn't held up by a silent pipe.
        if (pipe->awaitMessage(std::chrono::milliseconds(50))) ++packets;
      }
    });
  }
  // The thread is joined before the listeners stop and before the pipe is destroyed, since it
  // reads from the pipe until then. After an early return from the constructor there is no thread
  // to join.
  ~LauncherReader() {
    stopping = true;
    if (reader.joinable()) reader.join();
    dorvel::zyn::stopPipeListeners();
  }
  // Waits for a running total, not for a number of new packets: callers add what they expect to
  // the current count before sending. Gives up after 30 seconds. It yields instead of sleeping,
  // which keeps the delay in noticing the last packet small.
  bool waitFor(std::uint64_t count) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (packets < count) {
      if (Clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }

  dorvel::zyn::BridgeMethods methods;
  std::unique_ptr<vellix::test::PipeClient> pipe;
  // Written by the reader thread and read by the benchmarks, hence atomic. It is never reset, so
  // both benchmarks that use the pipe work with offsets from its current value.
  std::atomic<std::uint64_t> packets{0};
  std::atomic<bool> stopping{false};
  std::thread reader;
};

LauncherReader& launcherReader() {
  static LauncherReader reader;
  return reader;
}

// A user without the loopback service. The members are built in declaration order before the
// constructor body, so the session and store are complete when the session opens.
struct OfflineUser {
  OfflineUser() {
    home();
    await(session.open("bench-offline"));
  }
  vellix::test::OfflineChat chat;
  dorvel::GlobalStore global;
  dorvel::SessionScope session{chat};
  dorvel::MurmelStore store{chat, session};
};

OfflineUser& offlineUser() {
  static OfflineUser user;
  return user;
}

// Takes two times from one start for both the handler and the floor: until the sending code
// returns, which is the UI loop's cost, and until the launcher has read the last packet, which
// gives the throughput.
void BM_PresencePushWith2000Friends(benchmark::State& state) {
  LauncherReader& launcher = launcherReader();
  if (!launcher.pipe || !launcher.pipe->connected()) {
    state.SkipWithError("no launcher pipe");
    return;
  }
  OfflineUser& user = offlineUser();
  std::set<std::string> friends;
  for (int i = 0; i < kContacts; ++i) friends.insert("friend-" + std::to_string(i));
  Murmel::Response push;
  auto* changed = push.mutable_userstates()->add_userstates();
  changed->set_userid("friend-7");
  changed->set_type(Murmel::UserStateTypeOnline);

  double handlerSeconds = 0, handlerDelivered = 0, floorSeconds = 0, floorDelivered = 0;
  for (auto _ : state) {
    // Puts all friends back to offline, so that friend-7 coming online is a change in every pass
    // and not just in the first.
    user.store.replaceContactStates({{Murmel::UserStateTypeOffLine, friends}});
    // The push names one friend, yet a packet for each of the 2,000 is awaited: from a count of
    // 4,000 the target is 6,000. It is read before sending because the reader counts concurrently;
    // read afterwards, it could include packets of this push and wait for more than will come.
    std::uint64_t target = launcher.packets + kContacts;
    auto start = Clock::now();
    dorvel::onUserStatesChange(user.store, push);
    handlerSeconds += secondsSince(start);
    if (!launcher.waitFor(target)) {
      state.SkipWithError("the launcher did not read every packet");
      return;
    }
    handlerDelivered += secondsSince(start);

    // Read only after the handler's packets have all been counted, so none of them is taken for a
    // floor packet.
    target = launcher.packets + kContacts;
    start = Clock::now();
    for (const auto& userId : friends) dorvel::zyn::relationOnFriendChanged(3, userId, 4, std::nullopt);
    floorSeconds += secondsSince(start);
    if (!launcher.waitFor(target)) {
      state.SkipWithError("the launcher did not read every floor packet");
      return;
    }
    floorDelivered += secondsSince(start);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ui_loop_ms_per_push"] = handlerSeconds / n * 1000;
  state.counters["floor_ui_loop_ms"] = floorSeconds / n * 1000;
  state.counters["ui_loop_ratio"] = handlerSeconds / floorSeconds;
  // Over 20 passes this is 40,000 packets divided by the summed delivery time; 2 s in total would
  // give 20,000 per second.
  state.counters["packets_per_s"] = kContacts * n / handlerDelivered;
  state.counters["floor_packets_per_s"] = kContacts * n / floorDelivered;
}
BENCHMARK(BM_PresencePushWith2000Friends)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void BM_HistoryPageOf50ThroughTheBridge(benchmark::State& state) {
  LauncherReader& launcher = launcherReader();
  OfflineUser& user = offlineUser();
  // The static initialiser fills the channel once per process, so entering the benchmark again
  // doesn't repeat the 10,000 writes.
  static const bool filled = [&] {
    Murmel::Channel channel;
    channel.set_id("history");
    dorvel::MurmelStore::MemberMap members;
    Murmel::ChannelMember member;
    member.set_id("history-bench");
    member.set_userid("bench");
    members[member.id()] = member;
    user.store.registerChannel(channel, members);
    auto box = await(getMessageBox("history")).box;
    // Messages stand one second apart, from 1'700'000'000'000 ms for m0 to 1'700'009'999'000 ms
    // for m9999.
    for (int i = 0; i < kHistoryMessages; ++i) {
      Murmel::Message message;
      message.set_id("m" + std::to_string(i));
      message.set_channelid("history");
      message.set_memberid("history-bench");
      message.set_nonce("n" + std::to_string(i));
      message.set_content("A message of an ordinary length, as people write them in a game chat.");
      *message.mutable_createdtime() = fromMilliseconds(1'700'000'000'000 + i * 1000LL);
      box->put(message.id(), MessageBox::fromMessage(message));
    }
    return true;
  }();
  benchmark::DoNotOptimize(filled);
  const auto methods = dorvel::zyn::launcherBridgeMethods(user.global, user.store, user.session, user.chat);
  const auto& history = methods.at("zyn_text_chat_get_history_record");
  // The bridge takes the time as text in seconds; the floor below passes the same moment as
  // 1'700'005'000'000 ms. That is the time of m5000, the middle of the history, so a full page of
  // 50 exists on either side.
  const nlohmann::json arguments{"history", "1700005000", 50};

  double callSeconds = 0, floorSeconds = 0;
  std::int32_t id = 0;
  for (auto _ : state) {
    const std::uint64_t target = launcher.packets + 52;  // 50 records, the end marker, the reply
    auto start = Clock::now();
    dorvel::zyn::BridgeResponder responder(++id, "zyn_text_chat_get_history_record");
    history(arguments, responder);
    while (!responder.answered()) QCoreApplication::processEvents();
    // The call's time ends when the responder has answered. Reading the packets is waited for
    // afterwards, outside this figure, so that leftovers don't count towards the next pass's
    // target.
    callSeconds += secondsSince(start);
    if (!launcher.waitFor(target)) {
      state.SkipWithError("the launcher did not read the page");
      return;
    }
    start = Clock::now();
    // The same channel, moment and page size read directly from the box, without the bridge or the
    // pipe.
    benchmark::DoNotOptimize(await(MessageBox::get("history", 1'700'005'000'000, 50)).size());
    floorSeconds += secondsSince(start);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["page_ms"] = callSeconds / n * 1000;
  state.counters["floor_ms"] = floorSeconds / n * 1000;
  state.counters["ratio"] = callSeconds / floorSeconds;
}
BENCHMARK(BM_HistoryPageOf50ThroughTheBridge)->Unit(benchmark::kMillisecond)->Iterations(200)->UseRealTime();

}  // namespace
