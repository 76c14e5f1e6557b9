// libzyn's pipes, used directly as the host.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/zyn/zyn.h"
#include "tests/support/test_support.h"
#include "tests/zyn/pipe_client.h"
#include "zyn_vellix/src/zyn_binding.h"

namespace {

using vellix::test::PipeClient;

std::mutex receivedMutex;
std::vector<std::string> received;

void collect(void* data, uint32_t length) {
  std::lock_guard lock(receivedMutex);
  received.emplace_back(static_cast<const char*>(data), length);
}

class PipesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zyn::contextSet("zyn.pipes.beta.host", "true");
    zyn::contextSet("zyn.pipes.beta.amount", "1");
    zyn::initialize();
    name_ = zyn::contextGet("zyn.pipes.beta.0.name");
    received.clear();
  }
  void TearDown() override {
    zyn_stop_inhale(0);
    if (reader_.joinable()) reader_.join();
  }
  // Starts the reader and connects `client` as the accepted peer.
  void startReaderWithPeer(PipeClient& client) {
    startReader();
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send("hi"));  // the reader accepts the peer before it can be written to
    ASSERT_TRUE(vellix::test::waitUntil([] {
      std::lock_guard lock(receivedMutex);
      return received.size() == 1;
    }));
  }
  void startReader() {
    reader_ = std::thread([this] {
      int32_t status;
      while ((status = zyn_inhale(0, collect)) == 0) ++peersGone_;
      finalStatus_ = status;
    });
  }

  QTemporaryDir runtime_;
  vellix::test::ScopedVariable runtimeFolder_{"XDG_RUNTIME_DIR", runtime_.path().toStdString()};
  std::string name_;
  std::thread reader_;
  std::atomic<int> peersGone_{0};
  std::atomic<int> finalStatus_{0};
};

TEST_F(PipesTest, SocketsLiveInAnOwnerOnlyFolder) {
  ASSERT_FALSE(name_.empty());
  std::filesystem::path socket(name_);
  EXPECT_EQ(socket.parent_path(), std::filesystem::path(runtime_.path().toStdString()) / "vellix");
  struct stat info {};
  ASSERT_EQ(::stat(socket.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(info.st_uid, ::geteuid());
}

TEST_F(PipesTest, WithoutARuntimeFolderAPrivateFolderInTheTemporaryFolderIsUsed) {
  QTemporaryDir tmp;
  vellix::test::ScopedVariable noRuntimeFolder("XDG_RUNTIME_DIR", std::nullopt);
  vellix::test::ScopedVariable temporaryFolder("TMPDIR", tmp.path().toStdString());
  zyn::initialize();
  std::string name = zyn::contextGet("zyn.pipes.beta.0.name");
  EXPECT_EQ(std::filesystem::path(name).parent_path(),
            std::filesystem::path(tmp.path().toStdString()) / ("vellix-" + std::to_string(::geteuid())));
}

// Sockets left by a process of ours that was killed (SIGKILL skips every clean-up) go at the next
// start; anything else in the folder stays: a socket of a running process, another name, a plain
// file, and a link, which is never followed.
TEST_F(PipesTest, AStartRemovesTheSocketsOfDeadProcessesOnly) {
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  const pid_t running = ::fork();
  if (running == 0) {
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(running, 0);
  const std::string folder = std::filesystem::path(name_).parent_path().string();
  const std::string outside = runtime_.path().toStdString() + "/zyn-" + std::to_string(dead) + "-1-0.sock";
  const auto makeSocket = [](const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    ::close(fd);
  };
  enum class Kind { socket, file, link };
  struct Entry {
    const char* name;
    std::string file;
    Kind kind;
    bool removed;
  };
  const std::string deadName = "zyn-" + std::to_string(dead);
  const Entry entries[] = {
      {"SocketOfADeadProcess", deadName + "-1-0.sock", Kind::socket, true},
      {"SecondSocketOfADeadProcess", deadName + "-3-1.sock", Kind::socket, true},
      {"SocketOfARunningProcess", "zyn-" + std::to_string(running) + "-1-0.sock", Kind::socket, false},
      {"AnotherName", deadName + "-1-0.sock.old", Kind::socket, false},
      {"NotAWholeName", deadName + "-x-0.sock", Kind::socket, false},
      {"PlainFile", deadName + "-2-0.sock", Kind::file, false},
      {"Link", deadName + "-4-0.sock", Kind::link, false},
  };
  makeSocket(outside);
  for (const Entry& entry : entries) {
    const std::string path = folder + "/" + entry.file;
    if (entry.kind == Kind::socket) makeSocket(path);
    if (entry.kind == Kind::file) vellix::test::writeFile(path, "mine");
    if (entry.kind == Kind::link) std::filesystem::create_symlink(outside, path);
  }

  zyn::initialize();
  ::kill(running, SIGKILL);
  ::waitpid(running, nullptr, 0);

  for (const Entry& entry : entries) {
    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(folder + "/" + entry.file)), !entry.removed)
        << entry.name;
  }
  EXPECT_TRUE(std::filesystem::is_socket(outside)) << "a link's target stays";
  const std::string ours = zyn::contextGet("zyn.pipes.beta.0.name");
  EXPECT_TRUE(std::filesystem::is_socket(ours)) << "the new pipe's socket stands";
}

TEST_F(PipesTest, AFolderOwnedByAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to give a folder away";
  QTemporaryDir tmp;
  std::string folder = tmp.path().toStdString() + "/vellix-0";
  ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  vellix::test::ScopedVariable noRuntimeFolder("XDG_RUNTIME_DIR", std::nullopt);
  vellix::test::ScopedVariable temporaryFolder("TMPDIR", tmp.path().toStdString());
  zyn::contextSet("zyn.pipes.beta.0.name", "");
  zyn::initialize();
  EXPECT_EQ(zyn::contextGet("zyn.pipes.beta.0.name"), "");
  EXPECT_NE(zyn_inhale(0, collect), 0) << "a pipe without a socket has nothing to read";
}

TEST_F(PipesTest, EachSendIsOneMessage) {
  startReader();
  PipeClient client(name_);
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send("one"));
  ASSERT_TRUE(client.send(std::string("tw\0o", 4)));
  ASSERT_TRUE(client.send(std::string(100000, 'x')));
  ASSERT_TRUE(vellix::test::waitUntil([] {
    std::lock_guard lock(receivedMutex);
    return received.size() == 3;
  }));
  std::lock_guard lock(receivedMutex);
  EXPECT_EQ(received[0], "one");
  EXPECT_EQ(received[1], std::string("tw\0o", 4));
  EXPECT_EQ(received[2].size(), 100000u);
}

TEST_F(PipesTest, InhaleAnswersZeroWhenThePeerGoesAndNonZeroOnceStopped) {
  startReader();
  {
    PipeClient client(name_);
    ASSERT_TRUE(client.send("hello"));
    ASSERT_TRUE(vellix::test::waitUntil([] {
      std::lock_guard lock(receivedMutex);
      return received.size() == 1;
    }));
  }
  ASSERT_TRUE(vellix::test::waitUntil([this] { return peersGone_ == 1; }));
  zyn_stop_inhale(0);
  reader_.join();
  EXPECT_NE(finalStatus_, 0);
  EXPECT_NE(zyn_inhale(0, collect), 0) << "a stopped pipe stays stopped";
}

TEST_F(PipesTest, ExhaleWithoutAPeerDropsAtOnce) {
  // Far beyond what the sends take when each returns at once; sends that each wait for a peer to
  // come, however briefly, pass it. The loop stops at the bound, so the case ends either way.
  constexpr auto kBound = std::chrono::seconds(2);
  constexpr int kSends = 10000;
  std::string message(4096, 'm');
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  int sent = 0;
  for (; sent < kSends && std::chrono::steady_clock::now() < deadline; ++sent) {
    zyn_exhale(0, message.data(), static_cast<int32_t>(message.size()));
  }
  EXPECT_EQ(sent, kSends) << "sends done within " << kBound.count() << " s";

  // Nothing was kept for a later peer: the first message it gets is the one sent after it came.
  PipeClient client(name_);
  startReaderWithPeer(client);
  zyn_exhale(0, "marker", 6);
  EXPECT_EQ(client.awaitMessage(), "marker");
}

TEST_F(PipesTest, ExhaleToASlowPeerNeverBlocks) {
  startReader();
  PipeClient client(name_);
  ASSERT_TRUE(client.send("hi"));  // the reader accepts the peer before it can be written to
  ASSERT_TRUE(vellix::test::waitUntil([] {
    std::lock_guard lock(receivedMutex);
    return received.size() == 1;
  }));
  std::string message(65536, 'm');
  for (int i = 0; i < 1000; ++i) zyn_exhale(0, message.data(), static_cast<int32_t>(message.size()));
  auto first = client.receive();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), message.size());
}

TEST_F(PipesTest, ANewPeerReplacesTheOldOne) {
  startReader();
  PipeClient first(name_);
  ASSERT_TRUE(first.send("a"));
  ASSERT_TRUE(vellix::test::waitUntil([] {
    std::lock_guard lock(receivedMutex);
    return received.size() == 1;
  }));
  PipeClient second(name_);
  ASSERT_TRUE(second.send("b"));
  ASSERT_TRUE(vellix::test::waitUntil([] {
    std::lock_guard lock(receivedMutex);
    return received.size() == 2;
  }));
  zyn_exhale(0, "to second", 10);
  auto message = second.receive();
  ASSERT_TRUE(message);
  EXPECT_EQ(*message, std::string("to second", 10));
}

// A frame numbered `index`, `size` bytes long.
std::string numberedFrame(uint32_t index, std::size_t size) {
  std::string frame(size, 'f');
  std::memcpy(frame.data(), &index, sizeof index);
  return frame;
}

uint32_t frameNumber(const std::string& frame) {
  uint32_t index = 0;
  std::memcpy(&index, frame.data(), std::min(frame.size(), sizeof index));
  return index;
}

// Exhales `count` numbered frames on pipe 0 from another thread; answers whether every call returned
// within a bound far beyond what sending without waiting for the peer takes.
bool exhaleNumbered(uint32_t count, std::size_t size) {
  auto sending = std::async(std::launch::async, [count, size] {
    for (uint32_t index = 0; index < count; ++index) {
      std::string frame = numberedFrame(index, size);
      zyn_exhale(0, frame.data(), static_cast<int32_t>(frame.size()));
    }
  });
  return sending.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
}

struct DeliveryCase {
  const char* name;
  std::size_t frameSize;
  uint32_t count;
};
void PrintTo(const DeliveryCase& each, std::ostream* out) { *out << each.name; }

class PipeDeliveryTest : public PipesTest, public ::testing::WithParamInterface<DeliveryCase> {};

// The peer reads nothing until every frame was handed over, far more than its socket holds.
TEST_P(PipeDeliveryTest, FramesToAConnectedPeerAllArriveInOrder) {
  PipeClient client(name_);
  startReaderWithPeer(client);
  ASSERT_TRUE(exhaleNumbered(GetParam().count, GetParam().frameSize)) << "zyn_exhale waited for the peer";
  for (uint32_t index = 0; index < GetParam().count; ++index) {
    auto frame = client.awaitMessage();
    ASSERT_TRUE(frame) << "frame " << index << " never arrived";
    ASSERT_EQ(frame->size(), GetParam().frameSize);
    ASSERT_EQ(frameNumber(*frame), index);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, PipeDeliveryTest,
                         ::testing::Values(DeliveryCase{"SmallFrames", 100, 20000},
                                           DeliveryCase{"LargeFrames", 65536, 600}),
                         [](const auto& info) { return std::string(info.param.name); });

struct OversizeCase {
  const char* name;
  uint32_t framesBefore;  // 64 KiB frames the peer leaves unread first, so the large one has to wait
};
void PrintTo(const OversizeCase& each, std::ostream* out) { *out << each.name; }

class PipeOversizeTest : public PipesTest, public ::testing::WithParamInterface<OversizeCase> {};

// A frame larger than any socket takes as one message cannot go: it is dropped with a line on
// standard error, and the frames around it still arrive in order.
TEST_P(PipeOversizeTest, IsDroppedWithALineAndTheNextFrameArrives) {
  PipeClient client(name_);
  startReaderWithPeer(client);
  const uint32_t before = GetParam().framesBefore;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(exhaleNumbered(before, 65536)) << "zyn_exhale waited for the peer";
  const std::string oversize = numberedFrame(before, (16u << 20) + 1);
  zyn_exhale(0, oversize.data(), static_cast<int32_t>(oversize.size()));
  const std::string next = numberedFrame(before + 1, 100);
  zyn_exhale(0, next.data(), static_cast<int32_t>(next.size()));
  for (uint32_t index = 0; index < before; ++index) {
    auto frame = client.awaitMessage();
    ASSERT_TRUE(frame) << "frame " << index << " never arrived";
    ASSERT_EQ(frameNumber(*frame), index);
  }
  auto last = client.awaitMessage();
  std::string errors = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(last);
  EXPECT_EQ(frameNumber(*last), before + 1);
  EXPECT_NE(errors.find("zyn: pipe 0: dropped a frame of 16777217 bytes"), std::string::npos) << errors;
}

INSTANTIATE_TEST_SUITE_P(Queues, PipeOversizeTest,
                         ::testing::Values(OversizeCase{"SentAtOnce", 0}, OversizeCase{"BehindWaitingFrames", 300}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PipesTest, APeerThatStopsReadingIsDisconnectedOnceTheQueuePassesItsBound) {
  PipeClient client(name_);
  startReaderWithPeer(client);
  testing::internal::CaptureStderr();
  // 70 MiB, more than the queue may hold for one peer.
  ASSERT_TRUE(exhaleNumbered(1120, 65536)) << "zyn_exhale waited for the peer";
  std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_NE(errors.find("zyn: pipe 0: disconnected the peer"), std::string::npos) << errors;
  // What reached the peer's socket before it was cut off arrives in order; then the connection ends.
  uint32_t expected = 0;
  while (auto frame = client.awaitMessage()) ASSERT_EQ(frameNumber(*frame), expected++);
  EXPECT_TRUE(client.ended());
  EXPECT_LT(expected, 1120u);
  ASSERT_TRUE(vellix::test::waitUntil([this] { return peersGone_ == 1; }));
}

// Reading the pipe from an event loop: a step of the reader each time its descriptor polls readable.

// Whether `descriptor` polls readable within `timeout`.
bool pollsReadable(int descriptor, std::chrono::milliseconds timeout) {
  pollfd ready{descriptor, POLLIN, 0};
  return ::poll(&ready, 1, static_cast<int>(timeout.count())) == 1 && (ready.revents & POLLIN) != 0;
}

// Whether the pipe's descriptor polls readable within `timeout`.
bool descriptorReadable(std::chrono::milliseconds timeout) { return pollsReadable(zyn_inhale_descriptor(0), timeout); }

// Takes reader steps, each once the descriptor polls readable, until `done`; false when the
// descriptor stayed quiet for seconds or a step answered that the pipe was stopped.
bool stepUntil(const std::function<bool()>& done, zyn_receive_callback callback = collect) {
  while (!done()) {
    if (!descriptorReadable(std::chrono::seconds(5)) || zyn_inhale_ready(0, callback) != 0) return false;
  }
  return true;
}

std::size_t receivedCount() {
  std::lock_guard lock(receivedMutex);
  return received.size();
}

// Takes steps until the descriptor is quiet: what the pipe had to do is done.
bool stepUntilQuiet() {
  return stepUntil([] { return !descriptorReadable(std::chrono::milliseconds(0)); });
}

TEST_F(PipesTest, EachStepHandsOverOneMessageWhileTheDescriptorIsReadable) {
  ASSERT_GE(zyn_inhale_descriptor(0), 0);
  EXPECT_EQ(zyn_inhale_descriptor(5), -1) << "no such pipe";
  EXPECT_NE(zyn_inhale_ready(5, collect), 0);
  EXPECT_FALSE(descriptorReadable(std::chrono::milliseconds(0))) << "nothing to do yet";
  EXPECT_EQ(zyn_inhale_ready(0, collect), 0) << "a step with nothing ready does nothing";

  PipeClient client(name_);
  ASSERT_TRUE(client.send("one"));
  ASSERT_TRUE(client.send(std::string(100000, 'x')));
  ASSERT_TRUE(client.send("three"));
  // The first step admits the peer; then each step hands over one message, and the descriptor stays
  // readable while messages wait in the socket.
  ASSERT_TRUE(stepUntil([] { return receivedCount() == 1; }));
  EXPECT_TRUE(descriptorReadable(std::chrono::milliseconds(0)));
  ASSERT_TRUE(stepUntil([] { return receivedCount() == 3; }));
  EXPECT_FALSE(descriptorReadable(std::chrono::milliseconds(0)));
  {
    std::lock_guard lock(receivedMutex);
    EXPECT_EQ(received, (std::vector<std::string>{"one", std::string(100000, 'x'), "three"}));
  }
  zyn_exhale(0, "back", 4);
  EXPECT_EQ(client.awaitMessage(), "back");

  zyn_stop_inhale(0);
  EXPECT_TRUE(descriptorReadable(std::chrono::seconds(5)));
  EXPECT_NE(zyn_inhale_ready(0, collect), 0);
}

// A message that has to wait for room in the host's socket is sent while the host reads step by
// step, and arrives whole after those before it.
TEST_F(PipesTest, AMessageWaitingForRoomArrivesWholeBetweenSteps) {
  PipeClient client(name_);
  ASSERT_TRUE(client.send("hi"));
  ASSERT_TRUE(stepUntil([] { return receivedCount() == 1; }));
  const std::string filler(32768, 'f');
  uint32_t queued = 0;
  while (client.sendIfRoom(numberedFrame(queued, filler.size()))) ++queued;
  ASSERT_GT(queued, 0u);
  const std::string large = numberedFrame(queued, 100000);
  auto sending = std::async(std::launch::async, [&client, &large] { return client.send(large); });
  ASSERT_TRUE(stepUntil([queued] { return receivedCount() == queued + 2; }));
  EXPECT_TRUE(sending.get());
  std::lock_guard lock(receivedMutex);
  for (uint32_t index = 0; index <= queued; ++index) EXPECT_EQ(frameNumber(received[index + 1]), index);
  EXPECT_EQ(received.back(), large);
}

// The peer fills the host's socket, fails to send one more message for want of room and leaves:
// every message it sent arrives whole, nothing of the last one does, and the next peer is served.
TEST_F(PipesTest, APeerThatLeavesMidMessageIsLetGoAndTheNextIsServed) {
  uint32_t queued = 0;
  {
    PipeClient client(name_);
    while (client.sendIfRoom(numberedFrame(queued, 4096))) ++queued;
    ASSERT_GT(queued, 0u);
    EXPECT_FALSE(client.sendIfRoom(numberedFrame(queued, 100000)));
  }
  ASSERT_TRUE(stepUntilQuiet());
  {
    std::lock_guard lock(receivedMutex);
    ASSERT_EQ(received.size(), queued);
    for (uint32_t index = 0; index < queued; ++index) {
      EXPECT_EQ(received[index].size(), 4096u);
      EXPECT_EQ(frameNumber(received[index]), index);
    }
  }
  zyn_exhale(0, "for nobody", 10);

  PipeClient next(name_);
  ASSERT_TRUE(next.send("next"));
  ASSERT_TRUE(stepUntil([queued] { return receivedCount() == queued + 1; }));
  zyn_exhale(0, "to next", 7);
  EXPECT_EQ(next.awaitMessage(), "to next");
}

// A callback that runs a nested event loop may step the pipe again: the message it holds is its own.
TEST_F(PipesTest, AStepWithinACallbackReceivesIntoItsOwnRoom) {
  static std::string heldAfterNestedStep;
  heldAfterNestedStep.clear();
  PipeClient client(name_);
  ASSERT_TRUE(client.send("outer"));
  ASSERT_TRUE(client.send("inner"));
  zyn_receive_callback nesting = [](void* data, uint32_t length) {
    collect(data, length);
    if (std::string_view(static_cast<const char*>(data), length) != "outer") return;
    EXPECT_TRUE(stepUntil([] { return receivedCount() == 2; }));
    heldAfterNestedStep.assign(static_cast<const char*>(data), length);
  };
  ASSERT_TRUE(stepUntil([] { return receivedCount() == 2; }, nesting));
  EXPECT_EQ(heldAfterNestedStep, "outer");
  std::lock_guard lock(receivedMutex);
  EXPECT_EQ(received, (std::vector<std::string>{"outer", "inner"}));
}

// A client reads its host step by step too; once the host is gone it has nothing left to read.
TEST_F(PipesTest, AClientReadsItsHostStepByStep) {
  const std::string path = runtime_.path().toStdString() + "/host.sock";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  const int listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  zyn::contextSet("zyn.pipes.beta.host", "false");
  zyn::contextSet("zyn.pipes.beta.0.name", path);
  zyn::initialize();
  ASSERT_EQ(zyn::contextGet("zyn.pipes.beta.0.connected"), "true");
  const int host = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(listener);
  ASSERT_GE(host, 0);

  ASSERT_EQ(::send(host, "from host", 9, MSG_NOSIGNAL), 9);
  ASSERT_TRUE(stepUntil([] { return receivedCount() == 1; }));
  zyn_exhale(0, "to host", 7);
  char reply[16];
  EXPECT_EQ(::recv(host, reply, sizeof reply, 0), 7);
  ::close(host);
  ASSERT_TRUE(stepUntilQuiet());
  EXPECT_EQ(zyn_inhale_ready(0, collect), 0);
  std::lock_guard lock(receivedMutex);
  EXPECT_EQ(received, std::vector<std::string>{"from host"});
}

// An event loop that watches the peer's socket itself: messages wake that socket, not the pipe's
// descriptor, and a peer step hands over what waits, in order and bounded; newcomers, departures and
// the stop still come as before.
TEST_F(PipesTest, WatchingThePeerItselfMovesItsMessagesToItsOwnSocket) {
  EXPECT_EQ(zyn_inhale_peer_descriptor(5), -1) << "no such pipe";
  EXPECT_EQ(zyn_inhale_peer_descriptor(0), -1) << "no peer yet";
  EXPECT_EQ(zyn_inhale_peer_ready(0, collect), 0) << "a peer step with no peer does nothing";

  PipeClient first(name_);
  ASSERT_TRUE(stepUntilQuiet()) << "the first step admits the peer";
  const int firstSocket = zyn_inhale_peer_descriptor(0);
  ASSERT_GE(firstSocket, 0);
  std::vector<std::string> sent;
  for (int index = 0; index < 70; ++index) {
    sent.push_back("message " + std::to_string(index));
    ASSERT_TRUE(first.send(sent.back()));
  }
  ASSERT_TRUE(pollsReadable(firstSocket, std::chrono::seconds(5)));
  EXPECT_FALSE(descriptorReadable(std::chrono::milliseconds(0))) << "messages no longer wake the pipe";
  EXPECT_EQ(zyn_inhale_peer_ready(0, collect), 0);
  EXPECT_EQ(receivedCount(), 64u) << "one peer step hands over a bounded number";
  EXPECT_TRUE(pollsReadable(firstSocket, std::chrono::milliseconds(0)));
  EXPECT_EQ(zyn_inhale_peer_ready(0, collect), 0);
  EXPECT_FALSE(pollsReadable(firstSocket, std::chrono::milliseconds(0)));
  {
    std::lock_guard lock(receivedMutex);
    EXPECT_EQ(received, sent);
  }

  PipeClient second(name_);
  ASSERT_TRUE(second.send("from second"));
  ASSERT_TRUE(stepUntilQuiet()) << "the newcomer replaces the first peer";
  EXPECT_TRUE(first.awaitMessage() == std::nullopt && first.ended());
  const int secondSocket = zyn_inhale_peer_descriptor(0);
  ASSERT_GE(secondSocket, 0);
  EXPECT_NE(secondSocket, firstSocket);
  ASSERT_TRUE(pollsReadable(secondSocket, std::chrono::seconds(5)));
  EXPECT_EQ(zyn_inhale_peer_ready(0, collect), 0);
  EXPECT_EQ(receivedCount(), 71u);
  zyn_exhale(0, "to second", 9);
  EXPECT_EQ(second.awaitMessage(), "to second");

  second.close();
  ASSERT_TRUE(pollsReadable(secondSocket, std::chrono::seconds(5))) << "the departure wakes the peer's socket";
  EXPECT_EQ(zyn_inhale_peer_ready(0, collect), 0);
  EXPECT_EQ(zyn_inhale_peer_descriptor(0), -1);

  zyn_stop_inhale(0);
  EXPECT_TRUE(descriptorReadable(std::chrono::seconds(5)));
  EXPECT_NE(zyn_inhale_ready(0, collect), 0);
  EXPECT_NE(zyn_inhale_peer_ready(0, collect), 0);
}

struct StrangerCase {
  const char* name;
  bool sendsAFrame;
};
void PrintTo(const StrangerCase& each, std::ostream* out) { *out << each.name; }

class PipeStrangerTest : public PipesTest, public ::testing::WithParamInterface<StrangerCase> {};

// Connects to `socketPath` as the user nobody from a forked child; answers whether the host closed
// that connection (the child waits for it a bounded time).
bool strangerIsTurnedAway(const std::string& socketPath, bool sendsAFrame) {
  pid_t child = ::fork();
  if (child == 0) {
    constexpr uid_t kNobody = 65534;
    if (::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0) ::_exit(2);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
    if (sendsAFrame) (void)!::send(fd, "stranger", 8, MSG_NOSIGNAL);
    pollfd closed{fd, POLLIN, 0};
    char byte;
    // A frame the host never read makes the end a reset.
    bool turnedAway = ::poll(&closed, 1, 5000) == 1 && (::recv(fd, &byte, 1, MSG_DONTWAIT) == 0 || errno == ECONNRESET);
    ::_exit(turnedAway ? 0 : 4);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_P(PipeStrangerTest, AStrangerIsRefusedAndTheAcceptedPeerStays) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to become another user";
  PipeClient companion(name_);
  startReaderWithPeer(companion);
  // Open the way to the socket, so that only the peer's uid stands between it and the stranger.
  std::filesystem::path socket(name_);
  ::chmod(runtime_.path().toStdString().c_str(), 0711);
  ::chmod(socket.parent_path().c_str(), 0711);
  ::chmod(socket.c_str(), 0777);
  EXPECT_TRUE(strangerIsTurnedAway(name_, GetParam().sendsAFrame));

  ASSERT_TRUE(companion.send("still here"));
  ASSERT_TRUE(vellix::test::waitUntil([] {
    std::lock_guard lock(receivedMutex);
    return received.size() == 2;
  }));
  {
    std::lock_guard lock(receivedMutex);
    EXPECT_EQ(received[1], "still here");
  }
  zyn_exhale(0, "to the companion", 16);
  EXPECT_EQ(companion.awaitMessage(), "to the companion");
  EXPECT_EQ(peersGone_, 0);
}

INSTANTIATE_TEST_SUITE_P(Strangers, PipeStrangerTest,
                         ::testing::Values(StrangerCase{"Silent", false}, StrangerCase{"SendsAFrame", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
