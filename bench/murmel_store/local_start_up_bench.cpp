// The local start-up load of a large user (200 active channels of 1,000 messages, 2,000 friends)
// beside its floor, the same box reads without the store, in the same run. Reports for each side
// the time until channels and friends are in (the part done before the chat connects) and the time
// until the messages are in, and the load's ratios to the floor. One iteration is one sign-in: the
// database is reopened from disk (not timed) and the load runs once on each side.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QTemporaryDir>

#include <chrono>
#include <string>
#include <vector>

#include "dorvel/global/murmel/local/local_start_up.h"
#include "dorvel/global/murmel/murmel_store.h"
#include "dorvel/global/session/session_scope.h"
#include "dorvel/persistence/database.h"
#include "dorvel/utils/paths.h"
#include "tests/murmel_store/offline_chat.h"

namespace {

using namespace dorvel::box;
using Clock = std::chrono::steady_clock;

constexpr int kChannels = 200;
constexpr int kMessagesPerChannel = 1'000;
constexpr int kContacts = 2'000;

template <typename T>
T await(QCoro::Task<T> task) {
  return QCoro::waitFor(std::move(task));
}

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string channelId(int i) { return "channel-" + std::to_string(i); }

struct LargeUser {
  LargeUser() {
    qputenv("XDG_DATA_HOME", QByteArray(dir.path().toUtf8()) + "/data");
    qputenv("XDG_CACHE_HOME", QByteArray(dir.path().toUtf8()) + "/cache");
    dorvel::paths::initialize();
    await(initSharedDatabase());
    await(session.open("bench"));
    for (int c = 0; c < kChannels; ++c) {
      Murmel::Channel channel;
      channel.set_id(channelId(c));
      channel.set_type(Murmel::GROUP);
      ChannelBox::upsert(channel);
      std::vector<Murmel::ChannelMember> members;
      for (int m = 0; m < 5; ++m) {
        Murmel::ChannelMember member;
        member.set_id(channelId(c) + "-" + std::to_string(m));
        member.set_channelid(channelId(c));
        member.set_userid("user-" + std::to_string(m));
        members.push_back(member);
      }
      await(ChannelMemberBox::bulkUpsert(members));
      auto box = await(getMessageBox(channelId(c))).box;
      for (int i = 0; i < kMessagesPerChannel; ++i) {
        Murmel::Message message;
        message.set_id("m" + std::to_string(i));
        message.set_channelid(channelId(c));
        message.set_memberid(channelId(c) + "-0");
        message.set_nonce("n" + std::to_string(i));
        message.set_content("A message of an ordinary length, as people write them in a game chat.");
        *message.mutable_createdtime() = fromMilliseconds(1'700'000'000'000 + i);
        box->put(message.id(), MessageBox::fromMessage(message));
      }
    }
    for (int i = 0; i < kContacts; ++i) {
      Murmel::Contact contact;
      contact.set_userid("friend-" + std::to_string(i));
      contact.set_channelid("direct-" + std::to_string(i));
      ContactBox::upsert(contact);
    }
    BoxEngine::instance().flush();
  }

  // A new sign-in: the boxes come from disk again and the store starts empty.
  void signInAgain() {
    session.close();
    await(session.open("bench"));
  }

  QTemporaryDir dir;
  vellix::test::OfflineChat chat;
  dorvel::SessionScope session{chat};
  dorvel::MurmelStore store{chat, session};
};

LargeUser& largeUser() {
  static LargeUser instance;
  return instance;
}

// The floor: the same reads, kept in plain containers.
QCoro::Task<std::size_t> readMessages(std::vector<std::string> channelIds) {
  std::vector<QCoro::Task<std::vector<Murmel::Message>>> reads;
  for (const auto& id : channelIds) reads.push_back(MessageBox::get(id));
  std::size_t count = 0;
  for (auto& read : reads) count += (co_await std::move(read)).size();
  co_return count;
}

void BM_LocalStartUpLoad(benchmark::State& state) {
  LargeUser& user = largeUser();
  double loadBefore = 0, loadAll = 0, floorBefore = 0, floorAll = 0;
  for (auto _ : state) {
    state.PauseTiming();
    user.signInAgain();
    state.ResumeTiming();
    auto start = Clock::now();
    auto loading = dorvel::onStartUpInLocal(user.store, user.session, "bench");
    loadBefore += millisecondsSince(start);
    benchmark::DoNotOptimize(await(std::move(loading)));
    loadAll += millisecondsSince(start);
    benchmark::DoNotOptimize(user.store.messages().size());

    state.PauseTiming();
    user.signInAgain();
    state.ResumeTiming();
    start = Clock::now();
    const auto channels = ChannelBox::getActive();
    std::vector<std::string> ids;
    std::size_t members = 0;
    for (const auto& [id, channel] : channels) {
      ids.push_back(id);
      members += ChannelMemberBox::getMembers(id).size();
    }
    benchmark::DoNotOptimize(ContactBox::getActive().size() + FriendRequestBox::all().size() + members);
    floorBefore += millisecondsSince(start);
    benchmark::DoNotOptimize(await(readMessages(std::move(ids))));
    floorAll += millisecondsSince(start);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["channels_contacts_ms"] = loadBefore / n;
  state.counters["floor_channels_contacts_ms"] = floorBefore / n;
  state.counters["channels_contacts_ratio"] = loadBefore / floorBefore;
  state.counters["with_messages_ms"] = loadAll / n;
  state.counters["floor_with_messages_ms"] = floorAll / n;
  state.counters["with_messages_ratio"] = loadAll / floorAll;
}
BENCHMARK(BM_LocalStartUpLoad)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
