// The local start-up load of a large user (200 active channels of 1,000 messages, 2,000 friends)
// beside its floor in the same run. Reports the time until channels and friends are in (the part
// done before the chat connects, against the same box reads without the store) and the time until
// the messages are in, against the floor of reading every stored row of those channels with one
// prepared statement on a connection kept from one sign-in to the next, as the store keeps its own
// (the newest messages lie inside the stored records, so any load reads them all). Also reports
// what opening every channel's message box takes, the way a channel's messages are read once the
// chat runs. One iteration is one sign-in per side: the boxes are reopened (not timed) before each.
// Medians.
#include <benchmark/benchmark.h>

#include <QCoro/QCoroTask>
#include <QTemporaryDir>

#include <chrono>
#include <string>
#include <vector>

#include "bench/support/box_rows.h"
#include "bench/support/median.h"
#include "dorvel/global/murmel/local/local_start_up.h"
#include "dorvel/global/murmel/murmel_store.h"
#include "dorvel/global/session/session_scope.h"
#include "dorvel/persistence/database.h"
#include "dorvel/utils/paths.h"
#include "tests/global/murmel/offline_chat.h"
#include "tests/support/test_support.h"

namespace {

using namespace dorvel::box;
using Clock = std::chrono::steady_clock;
using vellix::test::await;

constexpr int kChannels = 200;
constexpr int kMessagesPerChannel = 1'000;
constexpr int kContacts = 2'000;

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

// Opening every channel's message box and reading its newest messages.
QCoro::Task<std::size_t> openEveryBox(std::vector<std::string> channelIds) {
  std::vector<QCoro::Task<std::vector<Murmel::Message>>> reads;
  for (const auto& id : channelIds) reads.push_back(MessageBox::get(id));
  std::size_t count = 0;
  for (auto& read : reads) count += (co_await std::move(read)).size();
  co_return count;
}

void BM_LocalStartUpLoad(benchmark::State& state) {
  LargeUser& user = largeUser();
  // Kept across iterations, as the store keeps its own.
  vellix::bench::BoxRowsFloor rowsFloor(BoxEngine::instance().home() / BoxStore::kFileName);
  std::vector<std::string> messageBoxes;
  for (int c = 0; c < kChannels; ++c) messageBoxes.push_back("message-" + channelId(c));
  std::vector<Clock::duration> loadBefore, loadAll, floorBefore, floorAll, openingAll;
  for (auto _ : state) {
    state.PauseTiming();
    user.signInAgain();
    state.ResumeTiming();
    auto start = Clock::now();
    auto loading = dorvel::onStartUpInLocal(user.store, user.session, "bench");
    loadBefore.push_back(Clock::now() - start);
    benchmark::DoNotOptimize(await(std::move(loading)));
    loadAll.push_back(Clock::now() - start);
    benchmark::DoNotOptimize(user.store.messages().size());

    state.PauseTiming();
    user.signInAgain();
    state.ResumeTiming();
    start = Clock::now();
    std::vector<std::string> ids;
    std::size_t members = 0;
    for (const auto& [id, channel] : ChannelBox::getActive()) {
      ids.push_back(id);
      members += ChannelMemberBox::getMembers(id).size();
    }
    benchmark::DoNotOptimize(ContactBox::getActive().size() + FriendRequestBox::all().size() + members);
    floorBefore.push_back(Clock::now() - start);
    benchmark::DoNotOptimize(rowsFloor.read(messageBoxes));
    floorAll.push_back(Clock::now() - start);

    state.PauseTiming();
    user.signInAgain();
    state.ResumeTiming();
    start = Clock::now();
    benchmark::DoNotOptimize(await(openEveryBox(ids)));
    openingAll.push_back(Clock::now() - start);
  }
  using vellix::bench::medianMilliseconds;
  state.counters["channels_contacts_ms"] = medianMilliseconds(loadBefore);
  state.counters["floor_channels_contacts_ms"] = medianMilliseconds(floorBefore);
  state.counters["channels_contacts_ratio"] = medianMilliseconds(loadBefore) / medianMilliseconds(floorBefore);
  state.counters["with_messages_ms"] = medianMilliseconds(loadAll);
  state.counters["floor_with_messages_ms"] = medianMilliseconds(floorAll);
  state.counters["with_messages_ratio"] = medianMilliseconds(loadAll) / medianMilliseconds(floorAll);
  state.counters["open_every_box_ms"] = medianMilliseconds(openingAll);
}
BENCHMARK(BM_LocalStartUpLoad)->Unit(benchmark::kMillisecond)->Iterations(9);

}  // namespace
