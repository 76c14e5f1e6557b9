#include "host/link_handoff.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace host {
void PrintTo(const HandedOver& handed, std::ostream* out) {
  *out << "{link \"" << handed.link << "\", startup id \"" << handed.startupId << "\"}";
}
}  // namespace host

namespace {

using namespace std::chrono_literals;

// The socket's address, for peers that speak to the receiver by hand.
sockaddr_un addressOf(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.native().copy(address.sun_path, path.native().size());
  return address;
}

// A peer connected to `path`, or -1.
int connectedPeer(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
  const sockaddr_un address = addressOf(path);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Hands `link` over from a thread of its own (the hand-off blocks until the receiver has read it)
// while this thread runs the UI loop until `received` holds something.
std::optional<host::Handoff> handOverWhileTheLoopRuns(const std::filesystem::path& path, const std::string& link,
                                                      const std::vector<std::string>& received) {
  std::optional<host::Handoff> outcome;
  std::thread sender([&] { outcome = host::handOverLink(path, {link}); });
  EXPECT_TRUE(vellix::test::waitUntil([&] { return !received.empty(); }, 5s));
  sender.join();
  return outcome;
}

TEST(LinkHandoffTest, TheFirstSchemeArgumentIsTheLink) {
  EXPECT_EQ(host::linkFromArguments({"--x", "VELLIX://dorvel/game/a", "vellix://b"}), "VELLIX://dorvel/game/a");
  EXPECT_FALSE(host::linkFromArguments({"https://example.test"}));
  EXPECT_FALSE(host::linkFromArguments({"vellix://" + std::string(host::kMaxLinkBytes, 'a')}));
}

// A packet as it may arrive, and what the running instance takes from it.
struct PacketCase {
  std::string name;
  std::string packet;
  std::optional<host::HandedOver> handed;
};
void PrintTo(const PacketCase& each, std::ostream* out) { *out << each.name; }

class HandOffPacketTest : public ::testing::TestWithParam<PacketCase> {};

TEST_P(HandOffPacketTest, CarriesTheLinkAndOnlyAUsableStartupId) {
  EXPECT_EQ(host::parseHandOffPacket(GetParam().packet), GetParam().handed);
}

using namespace std::string_literals;
const std::string kLink = "vellix://dorvel/game/g-race";

INSTANTIATE_TEST_SUITE_P(
    Packets, HandOffPacketTest,
    testing::Values(
        // What earlier builds sent, and what a peer sends by hand.
        PacketCase{"BareLink", kLink, host::HandedOver{kLink, ""}},
        PacketCase{"LinkAndStartupId", kLink + "\0gnome-shell-1234-host-Vellix-0_TIME5678"s,
                   host::HandedOver{kLink, "gnome-shell-1234-host-Vellix-0_TIME5678"}},
        PacketCase{"LinkWithoutStartupId", kLink + "\0"s, host::HandedOver{kLink, ""}},
        // A start without a link still comes forward.
        PacketCase{"StartupIdWithoutLink", "\0host;1601;77;88_TIME9"s, host::HandedOver{"", "host;1601;77;88_TIME9"}},
        PacketCase{"NeitherLinkNorStartupId", "\0"s, host::HandedOver{"", ""}},
        // The end of a peer that sent nothing.
        PacketCase{"Empty", "", std::nullopt},
        PacketCase{"StartupIdWithSpacesAndQuotes", kLink + "\0a b\"c\\d"s, host::HandedOver{kLink, "a b\"c\\d"}},
        PacketCase{"StartupIdWithANewline", kLink + "\0id\nremove: ID=other"s, host::HandedOver{kLink, ""}},
        PacketCase{"StartupIdWithANul", kLink + "\0id\0more"s, host::HandedOver{kLink, ""}},
        PacketCase{"StartupIdNotAscii", kLink + "\0id-\xc3\xa9"s, host::HandedOver{kLink, ""}},
        PacketCase{"LongestStartupId", kLink + "\0"s + std::string(host::kMaxStartupIdBytes, 'x'),
                   host::HandedOver{kLink, std::string(host::kMaxStartupIdBytes, 'x')}},
        PacketCase{"StartupIdTooLong", kLink + "\0"s + std::string(host::kMaxStartupIdBytes + 1, 'x'),
                   host::HandedOver{kLink, ""}},
        PacketCase{"LinkTooLong", std::string(host::kMaxLinkBytes + 1, 'a') + "\0id"s, std::nullopt}),
    vellix::test::CaseName());

// Which variables the desktop set when it started this process.
struct StartupEnvironmentCase {
  std::string name;
  std::optional<std::string> desktopStartupId;
  std::optional<std::string> activationToken;
  std::string startupId;
};
void PrintTo(const StartupEnvironmentCase& each, std::ostream* out) { *out << each.name; }

class StartupIdEnvironmentTest : public ::testing::TestWithParam<StartupEnvironmentCase> {};

TEST_P(StartupIdEnvironmentTest, TakesTheFirstUsableId) {
  const vellix::test::ScopedVariable x11("DESKTOP_STARTUP_ID", GetParam().desktopStartupId);
  const vellix::test::ScopedVariable wayland("XDG_ACTIVATION_TOKEN", GetParam().activationToken);
  EXPECT_EQ(host::startupIdFromEnvironment(), GetParam().startupId);
}

INSTANTIATE_TEST_SUITE_P(
    Variables, StartupIdEnvironmentTest,
    testing::Values(StartupEnvironmentCase{"None", std::nullopt, std::nullopt, ""},
                    StartupEnvironmentCase{"X11", "x11-id_TIME1", std::nullopt, "x11-id_TIME1"},
                    StartupEnvironmentCase{"Wayland", std::nullopt, "wayland-token", "wayland-token"},
                    StartupEnvironmentCase{"BothTheX11IdFirst", "x11-id_TIME1", "wayland-token", "x11-id_TIME1"},
                    StartupEnvironmentCase{"EmptyX11Id", "", "wayland-token", "wayland-token"},
                    StartupEnvironmentCase{"UnusableX11Id", "id\twith-a-tab", "wayland-token", "wayland-token"},
                    StartupEnvironmentCase{"NothingUsable", std::string(host::kMaxStartupIdBytes + 1, 'x'), "a\nb",
                                           ""}),
    vellix::test::CaseName());

// What the private socket folder looks like before the program asks for the socket's path.
struct FolderCase {
  std::string name;
  // Prepares `base` (a fresh folder of this user) and answers the XDG_RUNTIME_DIR to use.
  std::function<std::filesystem::path(const std::filesystem::path& base)> prepare;
  bool usable;
  bool needsRoot = false;
};

void PrintTo(const FolderCase& each, std::ostream* out) { *out << each.name; }

class LinkSocketFolderTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(LinkSocketFolderTest, TheSocketLiesInAPrivateFolderOfThisUserOrNowhere) {
  if (GetParam().needsRoot && ::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  QTemporaryDir dir;
  const std::filesystem::path base = dir.path().toStdString();
  const vellix::test::ScopedVariable runtime("XDG_RUNTIME_DIR", GetParam().prepare(base).string());
  const std::filesystem::path path = host::linkSocketPath();
  if (!GetParam().usable) {
    EXPECT_TRUE(path.empty()) << path;
    return;
  }
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.filename(), "deeplink.sock");
  struct stat info {};
  ASSERT_EQ(::lstat(path.parent_path().c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(info.st_uid, ::geteuid());
  // Whatever path it answers can be listened on.
  host::LinkReceiver receiver([](host::HandedOver) {});
  EXPECT_TRUE(receiver.listen(path));
}

INSTANTIATE_TEST_SUITE_P(
    Folders, LinkSocketFolderTest,
    testing::Values(FolderCase{"Fresh", [](const std::filesystem::path& base) { return base; }, true},
                    FolderCase{"LooseFolderIsTightened",
                               [](const std::filesystem::path& base) {
                                 std::filesystem::create_directory(base / "vellix");
                                 std::filesystem::permissions(base / "vellix", std::filesystem::perms::all);
                                 return base;
                               },
                               true},
                    FolderCase{"MissingRuntimeFolder", [](const std::filesystem::path& base) { return base / "gone"; },
                               false},
                    FolderCase{"FolderIsASymlink",
                               [](const std::filesystem::path& base) {
                                 std::filesystem::create_directory(base / "elsewhere");
                                 std::filesystem::create_directory_symlink(base / "elsewhere", base / "vellix");
                                 return base;
                               },
                               false},
                    FolderCase{"FolderIsAFile",
                               [](const std::filesystem::path& base) {
                                 vellix::test::writeFile(base / "vellix", "x");
                                 return base;
                               },
                               false},
                    FolderCase{"FolderOfAnotherUser",
                               [](const std::filesystem::path& base) {
                                 std::filesystem::create_directory(base / "vellix");
                                 if (::chown((base / "vellix").c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown";
                                 return base;
                               },
                               false, true},
                    // A socket address holds at most 107 bytes of path: a longer one cannot be listened on.
                    FolderCase{"PathTooLongForASocketAddress",
                               [](const std::filesystem::path& base) {
                                 const std::filesystem::path deep = base / std::string(100, 'd');
                                 std::filesystem::create_directory(deep);
                                 return deep;
                               },
                               false}),
    vellix::test::CaseName());

TEST(LinkHandoffTest, NobodyListeningMeansNoRunningInstance) {
  QTemporaryDir dir;
  EXPECT_EQ(host::handOverLink(dir.filePath("deeplink.sock").toStdString(), {"vellix://x"}),
            host::Handoff::noRunningInstance);
}

TEST(LinkHandoffTest, ALaterStartHandsItsLinkToTheListeningInstance) {
  QTemporaryDir dir;
  const std::filesystem::path path = dir.filePath("deeplink.sock").toStdString();
  std::vector<std::string> received;
  host::LinkReceiver receiver([&](host::HandedOver handed) { received.push_back(std::move(handed.link)); });
  ASSERT_TRUE(receiver.listen(path));
  EXPECT_EQ(handOverWhileTheLoopRuns(path, "vellix://dorvel/game/g-race", received), host::Handoff::handedOver);
  EXPECT_EQ(received, std::vector<std::string>{"vellix://dorvel/game/g-race"});
}

// What a later start hands over, as the running instance receives it.
struct HandOffCase {
  std::string name;
  host::HandedOver sent;
  host::HandedOver received;
};
void PrintTo(const HandOffCase& each, std::ostream* out) { *out << each.name; }

class HandOffTest : public ::testing::TestWithParam<HandOffCase> {};

TEST_P(HandOffTest, ReachesTheListeningInstance) {
  QTemporaryDir dir;
  const std::filesystem::path path = dir.filePath("deeplink.sock").toStdString();
  std::vector<host::HandedOver> received;
  host::LinkReceiver receiver([&](host::HandedOver handed) { received.push_back(std::move(handed)); });
  ASSERT_TRUE(receiver.listen(path));
  std::optional<host::Handoff> outcome;
  std::thread sender([&] { outcome = host::handOverLink(path, GetParam().sent); });
  EXPECT_TRUE(vellix::test::waitUntil([&] { return !received.empty(); }, 5s));
  sender.join();
  EXPECT_EQ(outcome, host::Handoff::handedOver);
  EXPECT_EQ(received, std::vector<host::HandedOver>{GetParam().received});
}

INSTANTIATE_TEST_SUITE_P(
    HandOffs, HandOffTest,
    testing::Values(HandOffCase{"LinkAndStartupId",
                                {"vellix://dorvel/game/g-race", "launch-1_TIME42"},
                                {"vellix://dorvel/game/g-race", "launch-1_TIME42"}},
                    HandOffCase{"LinkOnly", {"vellix://dorvel/draft/d-1", ""}, {"vellix://dorvel/draft/d-1", ""}},
                    HandOffCase{"StartupIdOnly", {"", "launch-2_TIME43"}, {"", "launch-2_TIME43"}},
                    HandOffCase{"Nothing", {"", ""}, {"", ""}},
                    // The sender drops what the receiver would refuse.
                    HandOffCase{"UnusableStartupId",
                                {"vellix://dorvel/game/g-race", "launch\n"},
                                {"vellix://dorvel/game/g-race", ""}}),
    vellix::test::CaseName());

// What a start that found nobody answering may find at the socket's path when it goes to listen.
struct LeftoverCase {
  std::string name;
  std::function<void(const std::filesystem::path& path)> leave;
};
void PrintTo(const LeftoverCase& each, std::ostream* out) { *out << each.name; }

class LinkSocketLeftoverTest : public ::testing::TestWithParam<LeftoverCase> {};

TEST_P(LinkSocketLeftoverTest, AStaleFileIsReplacedAndTheNewListenerTakesLinks) {
  QTemporaryDir dir;
  const std::filesystem::path path = dir.filePath("deeplink.sock").toStdString();
  GetParam().leave(path);
  EXPECT_EQ(host::handOverLink(path, {""}), host::Handoff::noRunningInstance);
  std::vector<std::string> received;
  host::LinkReceiver receiver([&](host::HandedOver handed) { received.push_back(std::move(handed.link)); });
  ASSERT_TRUE(receiver.listen(path));
  EXPECT_EQ(handOverWhileTheLoopRuns(path, "vellix://dorvel/game/after-crash", received), host::Handoff::handedOver);
  EXPECT_EQ(received, std::vector<std::string>{"vellix://dorvel/game/after-crash"});
}

INSTANTIATE_TEST_SUITE_P(
    Leftovers, LinkSocketLeftoverTest,
    testing::Values(LeftoverCase{"Nothing", [](const std::filesystem::path&) {}},
                    // A crashed instance leaves its bound socket file behind.
                    LeftoverCase{"SocketOfACrashedInstance",
                                 [](const std::filesystem::path& path) {
                                   const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
                                   const sockaddr_un address = addressOf(path);
                                   ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address),
                                             0);
                                   ::close(fd);
                                 }},
                    LeftoverCase{"PlainFile",
                                 [](const std::filesystem::path& path) { vellix::test::writeFile(path, "x"); }}),
    vellix::test::CaseName());

// A socket another program listens on, in a folder of its own.
class ForeignSocket {
 public:
  explicit ForeignSocket(const std::filesystem::path& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0);
    const sockaddr_un address = addressOf(path);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 8) != 0) {
      ADD_FAILURE() << "no foreign socket";
    }
  }
  ~ForeignSocket() { ::close(fd_); }
  ForeignSocket(const ForeignSocket&) = delete;
  ForeignSocket& operator=(const ForeignSocket&) = delete;
  // Whether anybody connected to it.
  bool reached() const {
    const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK);
    if (peer < 0) return false;
    ::close(peer);
    return true;
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

// What another program of the same user may have planted at the socket's path.
struct PlantCase {
  std::string name;
  // `elsewhere` is a folder outside the socket's folder, holding the other program's socket.
  std::function<void(const std::filesystem::path& path, const ForeignSocket& foreign,
                     const std::filesystem::path& elsewhere)>
      plant;
  bool keptAside;  // a folder or a file is moved aside whole rather than removed
};
void PrintTo(const PlantCase& each, std::ostream* out) { *out << each.name; }

class LinkSocketPlantTest : public ::testing::TestWithParam<PlantCase> {
 protected:
  // The names beside the socket's that start with its own name.
  std::vector<std::string> asideOf(const std::filesystem::path& path) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("deeplink.sock.aside-", 0) == 0) names.push_back(name);
    }
    return names;
  }
};

TEST_P(LinkSocketPlantTest, IsClearedAndTheStartGoesOnWithTheHandOff) {
  for (const bool handOverFirst : {true, false}) {
    SCOPED_TRACE(handOverFirst ? "a start that hands over first" : "a listener that finds it");
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    const std::filesystem::path path = dir.filePath("deeplink.sock").toStdString();
    const ForeignSocket foreign(elsewhere.filePath("foreign.sock").toStdString());
    GetParam().plant(path, foreign, elsewhere.path().toStdString());
    if (handOverFirst) {
      EXPECT_EQ(host::handOverLink(path, {"vellix://dorvel/game/g-planted"}), host::Handoff::noRunningInstance);
    }
    std::vector<std::string> received;
    host::LinkReceiver receiver([&](host::HandedOver handed) { received.push_back(std::move(handed.link)); });
    ASSERT_TRUE(receiver.listen(path));
    EXPECT_EQ(handOverWhileTheLoopRuns(path, "vellix://dorvel/game/g-after", received), host::Handoff::handedOver);
    EXPECT_EQ(received, std::vector<std::string>{"vellix://dorvel/game/g-after"});

    EXPECT_FALSE(foreign.reached()) << "a link went to another program";
    EXPECT_TRUE(std::filesystem::is_socket(foreign.path())) << "a link's target was touched";
    EXPECT_EQ(std::filesystem::exists(elsewhere.filePath("folder/kept").toStdString()),
              GetParam().name == "LinkToAFolder");
    const auto aside = asideOf(path);
    ASSERT_EQ(aside.size(), GetParam().keptAside ? 1u : 0u);
    if (GetParam().name == "FolderWithFiles") {
      EXPECT_EQ(vellix::test::readFile(path.parent_path() / aside[0] / "kept"), "mine");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Plants, LinkSocketPlantTest,
    testing::Values(
        PlantCase{"Folder", [](const auto& path, const auto&, const auto&) { std::filesystem::create_directory(path); },
                  true},
        PlantCase{"FolderWithFiles",
                  [](const auto& path, const auto&, const auto&) {
                    std::filesystem::create_directory(path);
                    vellix::test::writeFile(path / "kept", "mine");
                  },
                  true},
        PlantCase{"RegularFile", [](const auto& path, const auto&, const auto&) { vellix::test::writeFile(path, "x"); },
                  true},
        PlantCase{"LinkToAnotherProgramsLiveSocket",
                  [](const auto& path, const ForeignSocket& foreign, const auto&) {
                    std::filesystem::create_symlink(foreign.path(), path);
                  },
                  false},
        PlantCase{"DanglingLink",
                  [](const auto& path, const auto&, const std::filesystem::path& elsewhere) {
                    std::filesystem::create_symlink(elsewhere / "gone.sock", path);
                  },
                  false},
        PlantCase{"LinkToAFolder",
                  [](const auto& path, const auto&, const std::filesystem::path& elsewhere) {
                    std::filesystem::create_directory(elsewhere / "folder");
                    vellix::test::writeFile(elsewhere / "folder/kept", "theirs");
                    std::filesystem::create_directory_symlink(elsewhere / "folder", path);
                  },
                  false},
        PlantCase{"NamedPipe",
                  [](const auto& path, const auto&, const auto&) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
                  false},
        PlantCase{"StaleSocket",
                  [](const auto& path, const auto&, const auto&) {
                    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
                    const sockaddr_un address = addressOf(path);
                    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
                    ::close(fd);
                  },
                  false}),
    vellix::test::CaseName());

// Another program of the same user listening on the path itself loses the path, never gets the
// link, and keeps its own listening socket.
TEST(LinkHandoffTest, AnotherProgramListeningOnThePathGetsNoLinkAndTheStartGoesOn) {
  QTemporaryDir dir;
  const std::filesystem::path path = dir.filePath("deeplink.sock").toStdString();
  QProcess other;
  other.start("python3", {"-c",
                          "import socket, sys\n"
                          "s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)\n"
                          "s.bind(sys.argv[1]); s.listen(8)\n"
                          "print('listening', flush=True)\n"
                          "sys.stdin.read()\n"
                          "s.setblocking(False)\n"
                          "got = b''\n"
                          "try:\n"
                          "  while True:\n"
                          "    c, _ = s.accept(); c.setblocking(False)\n"
                          "    try:\n      got += c.recv(4096)\n"
                          "    except BlockingIOError:\n      pass\n"
                          "except BlockingIOError:\n  pass\n"
                          "print('got:' + got.decode(), flush=True)\n",
                          QString::fromStdString(path.string())});
  // Generous: an interpreter's start can take seconds on a loaded machine.
  ASSERT_TRUE(other.waitForReadyRead(60000)) << "python3 is needed for another program";
  ASSERT_EQ(other.readAll().trimmed(), "listening");

  EXPECT_EQ(host::handOverLink(path, {"vellix://dorvel/game/g-secret"}), host::Handoff::noRunningInstance);
  std::vector<std::string> received;
  host::LinkReceiver receiver([&](host::HandedOver handed) { received.push_back(std::move(handed.link)); });
  ASSERT_TRUE(receiver.listen(path));
  EXPECT_EQ(handOverWhileTheLoopRuns(path, "vellix://dorvel/game/g-mine", received), host::Handoff::handedOver);
  EXPECT_EQ(received, std::vector<std::string>{"vellix://dorvel/game/g-mine"});

  other.closeWriteChannel();
  ASSERT_TRUE(other.waitForFinished(60000));
  EXPECT_EQ(other.readAll().trimmed(), "got:") << "a link reached the other program";
}

TEST(LinkHandoffTest, ASecondListenerLeavesTheRunningInstanceItsSocket) {
  QTemporaryDir dir;
  const std::filesystem::path path = dir.filePath("deeplink.sock").toStdString();
  std::vector<std::string> first;
  host::LinkReceiver running([&](host::HandedOver handed) { first.push_back(std::move(handed.link)); });
  ASSERT_TRUE(running.listen(path));
  // Another start that came up at the same moment, and so also found nobody answering yet.
  std::vector<std::string> second;
  {
    host::LinkReceiver late([&](host::HandedOver handed) { second.push_back(std::move(handed.link)); });
    EXPECT_FALSE(late.listen(path));
  }
  EXPECT_EQ(handOverWhileTheLoopRuns(path, "vellix://dorvel/game/g-first", first), host::Handoff::handedOver);
  EXPECT_EQ(first, std::vector<std::string>{"vellix://dorvel/game/g-first"});
  EXPECT_TRUE(second.empty());
}

TEST(LinkHandoffTest, AFrozenInstanceHoldsASecondStartOnlyBrieflyAndStillGetsTheLink) {
  QTemporaryDir dir;
  const std::filesystem::path path = dir.filePath("deeplink.sock").toStdString();
  std::vector<std::string> received;
  host::LinkReceiver receiver([&](host::HandedOver handed) { received.push_back(std::move(handed.link)); });
  ASSERT_TRUE(receiver.listen(path));
  // The UI loop does not run while the second start waits: join blocks it.
  std::optional<host::Handoff> outcome;
  std::thread([&] { outcome = host::handOverLink(path, {"vellix://dorvel/game/g-frozen"}); }).join();
  EXPECT_EQ(outcome, host::Handoff::handedOver);
  EXPECT_TRUE(vellix::test::waitUntil([&] { return !received.empty(); }, 5s));
  EXPECT_EQ(received, std::vector<std::string>{"vellix://dorvel/game/g-frozen"});
}

TEST(LinkHandoffTest, APeerThatSaysNothingDoesNotHoldUpALaterStart) {
  QTemporaryDir dir;
  const std::filesystem::path path = dir.filePath("deeplink.sock").toStdString();
  std::vector<std::string> received;
  host::LinkReceiver receiver([&](host::HandedOver handed) { received.push_back(std::move(handed.link)); });
  ASSERT_TRUE(receiver.listen(path));
  const int silent = connectedPeer(path);
  ASSERT_GE(silent, 0);
  EXPECT_EQ(handOverWhileTheLoopRuns(path, "vellix://dorvel/draft/d-1", received), host::Handoff::handedOver);
  EXPECT_EQ(received, std::vector<std::string>{"vellix://dorvel/draft/d-1"});
  ::close(silent);
}

TEST(LinkHandoffTest, PeersThatSayNothingTakeNoPlaceFromAPeerThatHasSentItsLink) {
  QTemporaryDir dir;
  const std::filesystem::path path = dir.filePath("deeplink.sock").toStdString();
  std::vector<std::string> received;
  host::LinkReceiver receiver([&](host::HandedOver handed) { received.push_back(std::move(handed.link)); });
  ASSERT_TRUE(receiver.listen(path));
  // All connect before the loop runs, so they are taken in one pass: the silent ones first.
  std::vector<int> peers;
  for (int i = 0; i < 9; ++i) {
    peers.push_back(connectedPeer(path));
    ASSERT_GE(peers.back(), 0) << i;
  }
  const std::string link = "vellix://dorvel/game/g-ninth";
  ASSERT_EQ(::send(peers.back(), link.data(), link.size(), 0), static_cast<ssize_t>(link.size()));
  EXPECT_TRUE(vellix::test::waitUntil([&] { return !received.empty(); }, 5s));
  EXPECT_EQ(received, std::vector<std::string>{link});
  for (int fd : peers) ::close(fd);
}

TEST(LinkHandoffTest, ALinkTooLongIsDroppedWhole) {
  QTemporaryDir dir;
  const std::filesystem::path path = dir.filePath("deeplink.sock").toStdString();
  std::vector<std::string> received;
  host::LinkReceiver receiver([&](host::HandedOver handed) { received.push_back(std::move(handed.link)); });
  ASSERT_TRUE(receiver.listen(path));
  const int fd = connectedPeer(path);
  ASSERT_GE(fd, 0);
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
  host::LinkReceiver receiver([&](host::HandedOver handed) { received.push_back(std::move(handed.link)); });
  ASSERT_TRUE(receiver.listen(path));
  std::filesystem::permissions(path, std::filesystem::perms::all);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setuid(65534) != 0) ::_exit(3);
    const int fd = connectedPeer(path);
    if (fd < 0) ::_exit(4);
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
