// libzyn's pipes, used directly as the host.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/zyn/zyn.h"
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
    ::setenv("XDG_RUNTIME_DIR", runtime_.path().toStdString().c_str(), 1);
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
  void startReader() {
    reader_ = std::thread([this] {
      int32_t status;
      while ((status = zyn_inhale(0, collect)) == 0) ++peersGone_;
      finalStatus_ = status;
    });
  }

  QTemporaryDir runtime_;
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
  ::unsetenv("XDG_RUNTIME_DIR");
  ::setenv("TMPDIR", tmp.path().toStdString().c_str(), 1);
  zyn::initialize();
  std::string name = zyn::contextGet("zyn.pipes.beta.0.name");
  EXPECT_EQ(std::filesystem::path(name).parent_path(),
            std::filesystem::path(tmp.path().toStdString()) / ("vellix-" + std::to_string(::geteuid())));
  ::unsetenv("TMPDIR");
}

TEST_F(PipesTest, AFolderOwnedByAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to give a folder away";
  QTemporaryDir tmp;
  std::string folder = tmp.path().toStdString() + "/vellix-0";
  ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  ::unsetenv("XDG_RUNTIME_DIR");
  ::setenv("TMPDIR", tmp.path().toStdString().c_str(), 1);
  zyn::contextSet("zyn.pipes.beta.0.name", "");
  zyn::initialize();
  EXPECT_EQ(zyn::contextGet("zyn.pipes.beta.0.name"), "");
  EXPECT_NE(zyn_inhale(0, collect), 0) << "a pipe without a socket has nothing to read";
  ::unsetenv("TMPDIR");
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
  std::string message(4096, 'm');
  for (int i = 0; i < 10000; ++i) zyn_exhale(0, message.data(), static_cast<int32_t>(message.size()));
  SUCCEED();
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

}  // namespace
