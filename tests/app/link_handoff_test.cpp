#include "host/link_handoff.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

TEST(LinkHandoffTest, TheFirstSchemeArgumentIsTheLink) {
  EXPECT_EQ(host::linkFromArguments({"--x", "VELLIX://dorvel/game/a", "vellix://b"}), "VELLIX://dorvel/game/a");
  EXPECT_FALSE(host::linkFromArguments({"https://example.test"}));
  EXPECT_FALSE(host::linkFromArguments({"vellix://" + std::string(host::kMaxLinkBytes, 'a')}));
}

TEST(LinkHandoffTest, NobodyListeningMeansNoRunningInstance) {
  QTemporaryDir dir;
  EXPECT_EQ(host::handOverLink(dir.filePath("deeplink.sock").toStdString(), "vellix://x"),
            host::Handoff::noRunningInstance);
}

TEST(LinkHandoffTest, ALaterStartHandsItsLinkToTheListeningInstance) {
  QTemporaryDir dir;
  const std::filesystem::path path = dir.filePath("deeplink.sock").toStdString();
  std::vector<std::string> received;
  host::LinkReceiver receiver([&](std::string link) { received.push_back(std::move(link)); });
  ASSERT_TRUE(receiver.listen(path));
  // The hand-off blocks until the receiver has read the packet, so it runs on a thread of its own.
  std::optional<host::Handoff> outcome;
  std::thread sender([&] { outcome = host::handOverLink(path, "vellix://dorvel/game/g-race"); });
  EXPECT_TRUE(vellix::test::waitUntil([&] { return !received.empty(); }, 5s));
  sender.join();
  EXPECT_EQ(outcome, host::Handoff::handedOver);
  EXPECT_EQ(received, std::vector<std::string>{"vellix://dorvel/game/g-race"});
}

TEST(LinkHandoffTest, ALinkTooLongIsDroppedWhole) {
  QTemporaryDir dir;
  const std::filesystem::path path = dir.filePath("deeplink.sock").toStdString();
  std::vector<std::string> received;
  host::LinkReceiver receiver([&](std::string link) { received.push_back(std::move(link)); });
  ASSERT_TRUE(receiver.listen(path));
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.native().copy(address.sun_path, path.native().size());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string huge(host::kMaxLinkBytes + 10, 'a');
  ASSERT_EQ(::send(fd, huge.data(), huge.size(), 0), static_cast<ssize_t>(huge.size()));
  vellix::test::pumpFor(100ms);
  ::close(fd);
  EXPECT_TRUE(received.empty());
}

TEST(LinkHandoffTest, APeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  QTemporaryDir dir;
  std::filesystem::permissions(dir.path().toStdString(), std::filesystem::perms::all);
  const std::filesystem::path path = dir.filePath("deeplink.sock").toStdString();
  std::vector<std::string> received;
  host::LinkReceiver receiver([&](std::string link) { received.push_back(std::move(link)); });
  ASSERT_TRUE(receiver.listen(path));
  std::filesystem::permissions(path, std::filesystem::perms::all);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setuid(65534) != 0) ::_exit(3);
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.native().copy(address.sun_path, path.native().size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(4);
    const char link[] = "vellix://dorvel/game/evil";
    ::send(fd, link, sizeof link - 1, MSG_NOSIGNAL);
    ::_exit(0);
  }
  EXPECT_TRUE(vellix::test::waitUntil([&] { return receiver.refusedPeers() == 1; }, 5s));
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  vellix::test::pumpFor(50ms);
  EXPECT_TRUE(received.empty());
}

}  // namespace
