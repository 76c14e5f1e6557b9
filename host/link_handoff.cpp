#include "host/link_handoff.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace host {

namespace {

// A peer that says nothing is dropped after this long, so a stuck client cannot pile up.
constexpr int kPeerReadBoundMs = 2000;
// At most this many peers wait at once; more are closed at once.
constexpr std::size_t kMaxWaitingPeers = 8;

std::optional<ucred> peerOf(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
  return credentials;
}

bool peerIsThisUser(int fd) {
  const std::optional<ucred> peer = peerOf(fd);
  return peer && peer->uid == ::geteuid();
}

// Whether the peer runs as this user and is this very program (the same executable file), so a
// link is never handed to another program that happens to listen on the path.
bool peerIsThisProgram(int fd) {
  const std::optional<ucred> peer = peerOf(fd);
  if (!peer || peer->uid != ::geteuid() || peer->pid <= 0) return false;
  struct stat peerProgram {};
  struct stat thisProgram {};
  const std::string peerExecutable = "/proc/" + std::to_string(peer->pid) + "/exe";
  return ::stat(peerExecutable.c_str(), &peerProgram) == 0 && ::stat("/proc/self/exe", &thisProgram) == 0 &&
         peerProgram.st_dev == thisProgram.st_dev && peerProgram.st_ino == thisProgram.st_ino;
}

// Whether the path itself (not what a link there points at) is a socket of this user.
bool isOwnSocketFile(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_uid == ::geteuid();
}

// Clears the socket path of what is no socket of a running instance: a folder or a regular file is
// moved aside whole (its contents kept next to it), anything else (a link, a socket, a pipe) is
// removed, a link never followed. False when something is still there.
bool clearSocketPath(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT;
  if (S_ISDIR(info.st_mode) || S_ISREG(info.st_mode)) {
    const std::string stem = path.string() + ".aside-" + std::to_string(static_cast<long long>(::time(nullptr))) + "-" +
                             std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string aside = stem + std::to_string(attempt);
      if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
        std::fprintf(stderr, "Vellix: moved what was at %s aside to %s\n", path.c_str(), aside.c_str());
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool fitsAnAddress(const std::filesystem::path& path) {
  return !path.empty() && path.native().size() < sizeof sockaddr_un::sun_path;
}

bool fillAddress(const std::filesystem::path& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (!fitsAnAddress(path)) return false;
  path.native().copy(address.sun_path, path.native().size());
  return true;
}

// The errors of a connect that mean nobody listens on the path (a file left behind, or nothing).
bool nobodyListens(int connectError) { return connectError == ECONNREFUSED || connectError == ENOENT; }

// Whether what is at `path` is no running instance's socket: anything but a socket of this user, or
// one where nobody answers (a live instance answers a connect, even one whose queue is full).
bool leftBehind(const std::filesystem::path& path, const sockaddr_un& address) {
  if (!isOwnSocketFile(path)) return true;
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  const bool refused =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && nobodyListens(errno);
  ::close(fd);
  return refused;
}

// The largest packet a hand-off makes; a larger one is dropped whole.
constexpr std::size_t kMaxPacketBytes = kMaxLinkBytes + 1 + kMaxStartupIdBytes;

// What a peer has sent: nothing yet, or its packet; the empty text when that is nothing to read
// (an empty or too long packet, the peer's end, an error).
std::optional<std::string> receivePacket(int fd) {
  std::string packet(kMaxPacketBytes + 1, '\0');
  const ssize_t received = ::recv(fd, packet.data(), packet.size(), MSG_TRUNC);
  if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return std::nullopt;
  if (received <= 0 || static_cast<std::size_t>(received) > kMaxPacketBytes) return std::string();
  packet.resize(static_cast<std::size_t>(received));
  return packet;
}

}  // namespace

std::filesystem::path linkSocketPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::filesystem::path folder;
  if (runtime != nullptr && runtime[0] == '/') {
    folder = std::filesystem::path(runtime) / "vellix";
  } else {
    const char* tmp = std::getenv("TMPDIR");
    folder = std::filesystem::path(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") /
             ("vellix-" + std::to_string(::geteuid()));
  }
  const std::filesystem::path socketPath = folder / "deeplink.sock";
  if (!fitsAnAddress(socketPath)) return {};
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return {};
  if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return {};
  return socketPath;
}

bool hasLinkScheme(std::string_view argument) {
  return argument.size() >= 7 && ::strncasecmp(argument.data(), "vellix:", 7) == 0;
}

std::optional<std::string> linkFromArguments(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (argument.size() <= kMaxLinkBytes && hasLinkScheme(argument)) return argument;
  }
  return std::nullopt;
}

bool isUsableStartupId(std::string_view id) {
  return !id.empty() && id.size() <= kMaxStartupIdBytes &&
         std::ranges::all_of(id, [](char c) { return c >= 0x20 && c <= 0x7e; });
}

std::string startupIdFromEnvironment() {
  for (const char* name : {"DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN"}) {
    const char* id = std::getenv(name);
    if (id != nullptr && isUsableStartupId(id)) return id;
  }
  return {};
}

std::string handOffPacket(const HandedOver& handed) {
  std::string packet = handed.link;
  packet.push_back('\0');
  if (isUsableStartupId(handed.startupId)) packet += handed.startupId;
  return packet;
}

std::optional<HandedOver> parseHandOffPacket(std::string_view packet) {
  if (packet.empty()) return std::nullopt;
  const std::size_t end = packet.find('\0');
  HandedOver handed;
  handed.link = packet.substr(0, end);
  if (handed.link.size() > kMaxLinkBytes) return std::nullopt;
  if (end != std::string_view::npos && isUsableStartupId(packet.substr(end + 1))) {
    handed.startupId = packet.substr(end + 1);
  }
  return handed;
}

Handoff handOverLink(const std::filesystem::path& socketPath, const HandedOver& handed) {
  sockaddr_un address{};
  if (handed.link.size() > kMaxLinkBytes || !fillAddress(socketPath, address)) return Handoff::failed;
  // Only a socket file of this user is connected to; whatever else is there was planted or left
  // behind, and goes.
  if (!isOwnSocketFile(socketPath)) {
    return clearSocketPath(socketPath) ? Handoff::noRunningInstance : Handoff::failed;
  }
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return Handoff::failed;
  timeval bound{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    ::close(fd);
    return nobodyListens(error) ? Handoff::noRunningInstance : Handoff::failed;
  }
  // Another program listening on the path loses the path (its own socket stays open), never the link.
  if (!peerIsThisProgram(fd)) {
    ::close(fd);
    return clearSocketPath(socketPath) ? Handoff::noRunningInstance : Handoff::failed;
  }
  const std::string packet = handOffPacket(handed);
  const ssize_t sent = ::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
  bool delivered = sent == static_cast<ssize_t>(packet.size());
  if (delivered) {
    // Wait (bounded) until the running instance has read the packet and closed its end.
    pollfd waiting{fd, POLLIN, 0};
    ::poll(&waiting, 1, 1000);
  }
  ::close(fd);
  return delivered ? Handoff::handedOver : Handoff::failed;
}

LinkReceiver::LinkReceiver(std::function<void(HandedOver handed)> onHandOff, QObject* parent)
    : QObject(parent), onHandOff_(std::move(onHandOff)) {}

LinkReceiver::~LinkReceiver() {
  for (const Peer& peer : peers_) {
    delete peer.notifier;
    ::close(peer.fd);
  }
  if (listenFd_ >= 0) {
    delete listenNotifier_;
    ::close(listenFd_);
    ::unlink(socketPath_.c_str());
  }
}

bool LinkReceiver::listen(const std::filesystem::path& socketPath) {
  sockaddr_un address{};
  if (listenFd_ >= 0 || !fillAddress(socketPath, address)) return false;
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  const mode_t previous = ::umask(077);
  bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  // A file there is replaced only when nobody answers on it: an instance that started at the same
  // moment as this one keeps its socket.
  if (!bound && errno == EADDRINUSE && leftBehind(socketPath, address) && clearSocketPath(socketPath)) {
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ::umask(previous);
  if (!bound || ::listen(fd, 8) != 0) {
    ::close(fd);
    return false;
  }
  listenFd_ = fd;
  socketPath_ = socketPath;
  listenNotifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  connect(listenNotifier_, &QSocketNotifier::activated, this, [this] { acceptPeers(); });
  return true;
}

void LinkReceiver::acceptPeers() {
  for (;;) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    if (!peerIsThisUser(fd)) {
      ++refusedPeers_;
      ::close(fd);
      continue;
    }
    // A peer that has sent already is read at once, so peers that say nothing cannot crowd it out.
    if (std::optional<std::string> packet = receivePacket(fd)) {
      ::close(fd);
      deliver(*packet);
      continue;
    }
    if (peers_.size() >= kMaxWaitingPeers) {
      ::close(fd);
      continue;
    }
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this, fd] { readPeer(fd); });
    peers_.push_back(Peer{fd, notifier});
    QTimer::singleShot(kPeerReadBoundMs, notifier, [this, fd] { closePeer(fd); });
  }
}

void LinkReceiver::readPeer(int fd) {
  std::optional<std::string> packet = receivePacket(fd);
  if (!packet) return;
  closePeer(fd);
  deliver(*packet);
}

void LinkReceiver::deliver(std::string_view packet) {
  if (std::optional<HandedOver> handed = parseHandOffPacket(packet)) onHandOff_(std::move(*handed));
}

void LinkReceiver::closePeer(int fd) {
  for (auto it = peers_.begin(); it != peers_.end(); ++it) {
    if (it->fd != fd) continue;
    it->notifier->deleteLater();
    it->notifier->setEnabled(false);
    ::close(fd);
    peers_.erase(it);
    return;
  }
}

}  // namespace host
