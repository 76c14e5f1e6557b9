// Pipes: Unix domain sockets of type SOCK_SEQPACKET, so every send is one message on the other side.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/zyn/internal.h"
#include "platform/zyn/zyn.h"

namespace {

constexpr std::size_t kLargestMessage = 16u << 20;

struct Pipe {
  ~Pipe() {
    if (peerFd >= 0) ::close(peerFd);
    if (listenFd >= 0) ::close(listenFd);
    if (stopFd >= 0) ::close(stopFd);
    if (!socketPath.empty()) ::unlink(socketPath.c_str());
  }

  bool host = false;
  std::string socketPath;  // only for a host, which removes the socket file
  int listenFd = -1;
  int stopFd = -1;
  std::atomic<bool> stopped{false};
  std::mutex peerMutex;  // guards peerFd against zyn_exhale while the reader replaces it
  int peerFd = -1;
};

std::mutex pipesMutex;
std::vector<std::shared_ptr<Pipe>> pipes;
unsigned generation = 0;

std::atomic<int64_t> idBegin{0};
std::atomic<int64_t> idEnd{1048576};
std::atomic<uint64_t> idCounter{0};

std::shared_ptr<Pipe> pipeAt(int32_t number) {
  std::lock_guard lock(pipesMutex);
  if (number < 0 || static_cast<std::size_t>(number) >= pipes.size()) return nullptr;
  return pipes[static_cast<std::size_t>(number)];
}

std::optional<int64_t> parseWhole(const std::string& text) {
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

bool peerIsUs(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  return credentials.uid == ::geteuid();
}

// The owner-only folder of our sockets: $XDG_RUNTIME_DIR/vellix, or vellix-<uid> in the system
// temporary folder when there is no runtime folder. Empty when it cannot be made safe.
std::string socketFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string folder;
  if (runtime != nullptr && runtime[0] == '/') {
    folder = std::string(runtime) + "/vellix";
  } else {
    const char* tmp = std::getenv("TMPDIR");
    folder = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/vellix-" + std::to_string(::geteuid());
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return {};
  if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return {};
  return folder;
}

bool fillAddress(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  path.copy(address.sun_path, path.size());
  return true;
}

std::shared_ptr<Pipe> newPipe(bool host) {
  auto pipe = std::make_shared<Pipe>();
  pipe->host = host;
  pipe->stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return pipe;
}

std::shared_ptr<Pipe> hostPipe(const std::string& folder, unsigned gen, int index) {
  auto pipe = newPipe(true);
  sockaddr_un address{};
  std::string path =
      folder + "/zyn-" + std::to_string(::getpid()) + "-" + std::to_string(gen) + "-" + std::to_string(index) + ".sock";
  if (folder.empty() || !fillAddress(path, address)) return pipe;
  ::unlink(path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return pipe;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return pipe;
  }
  pipe->listenFd = fd;
  pipe->socketPath = path;
  zyn_internal::setContextValue("zyn.pipes.beta." + std::to_string(index) + ".name", path);
  return pipe;
}

std::shared_ptr<Pipe> clientPipe(int index) {
  auto pipe = newPipe(false);
  std::string key = "zyn.pipes.beta." + std::to_string(index);
  sockaddr_un address{};
  bool connected = false;
  if (fillAddress(zyn_internal::contextValue(key + ".name"), address)) {
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && peerIsUs(fd)) {
      pipe->peerFd = fd;
      connected = true;
    } else if (fd >= 0) {
      ::close(fd);
    }
  }
  zyn_internal::setContextValue(key + ".connected", connected ? "true" : "false");
  return pipe;
}

void closePeer(Pipe& pipe) {
  std::lock_guard lock(pipe.peerMutex);
  if (pipe.peerFd >= 0) ::close(pipe.peerFd);
  pipe.peerFd = -1;
}

int currentPeer(Pipe& pipe) {
  std::lock_guard lock(pipe.peerMutex);
  return pipe.peerFd;
}

enum class Wait { stopped, peerReadable, newPeerWaiting, failed };

// Waits for the stop signal, data from `fd` (when >= 0) or a new connection (host only).
Wait waitOn(Pipe& pipe, int fd) {
  for (;;) {
    pollfd fds[3] = {{pipe.stopFd, POLLIN, 0}, {fd, POLLIN, 0}, {pipe.listenFd, POLLIN, 0}};
    int result = ::poll(fds, 3, -1);
    if (result < 0 && errno == EINTR) continue;
    if (result < 0) return Wait::failed;
    if (fds[0].revents != 0 || pipe.stopped) return Wait::stopped;
    if (fds[1].revents != 0) return Wait::peerReadable;
    if (fds[2].revents != 0) return Wait::newPeerWaiting;
  }
}

// Accepts the next connection from a process of this user.
bool acceptPeer(Pipe& pipe) {
  int fd = ::accept4(pipe.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return false;
  if (!peerIsUs(fd)) {
    ::close(fd);
    return false;
  }
  std::lock_guard lock(pipe.peerMutex);
  pipe.peerFd = fd;
  return true;
}

enum class Read { message, peerGone };

Read readOne(int fd, std::vector<char>& buffer, zyn_receive_callback callback) {
  ssize_t length = ::recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
  if (length < 0 && (errno == EAGAIN || errno == EINTR)) return Read::message;
  if (length <= 0) return Read::peerGone;
  bool tooLarge = static_cast<std::size_t>(length) > kLargestMessage;
  buffer.resize(tooLarge ? 1 : static_cast<std::size_t>(length));
  ssize_t received = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
  if (received <= 0) return received == 0 ? Read::peerGone : Read::message;
  if (!tooLarge && callback != nullptr) callback(buffer.data(), static_cast<uint32_t>(received));
  return Read::message;
}

}  // namespace

extern "C" {

void zyn_initialize(void) {
  using zyn_internal::contextValue;
  idBegin = parseWhole(contextValue("zyn.pipes.id.range.begin")).value_or(0);
  idEnd = parseWhole(contextValue("zyn.pipes.id.range.end")).value_or(1048576);
  if (idEnd <= idBegin || idBegin < INT32_MIN || idEnd - 1 > INT32_MAX) {
    idBegin = 0;
    idEnd = 1048576;
  }
  idCounter = 0;

  std::string crashLog = contextValue("zyn.crash.log_file_path");
  if (!crashLog.empty()) zyn_internal::installCrashHandler(crashLog);

  bool host = contextValue("zyn.pipes.beta.host") == "true";
  int64_t amount = parseWhole(contextValue("zyn.pipes.beta.amount")).value_or(1);
  if (amount < 0 || amount > 16) amount = 1;

  std::lock_guard lock(pipesMutex);
  // A second initialisation replaces the pipes; readers still blocked on the old ones are stopped.
  for (auto& old : pipes) {
    old->stopped = true;
    uint64_t one = 1;
    (void)!::write(old->stopFd, &one, sizeof one);
  }
  pipes.clear();
  ++generation;
  std::string folder = host ? socketFolder() : std::string();
  for (int index = 0; index < amount; ++index) {
    pipes.push_back(host ? hostPipe(folder, generation, index) : clientPipe(index));
  }
}

int32_t zyn_next_id(void) {
  int64_t span = idEnd - idBegin;
  return static_cast<int32_t>(idBegin + static_cast<int64_t>(idCounter++ % static_cast<uint64_t>(span)));
}

int32_t zyn_inhale(int32_t number, zyn_receive_callback callback) {
  auto pipe = pipeAt(number);
  // A host pipe whose socket could not be made has nothing to wait for.
  if (pipe == nullptr || (pipe->host && pipe->listenFd < 0)) return -1;
  std::vector<char> buffer;
  for (;;) {
    if (pipe->stopped) return 1;
    int fd = currentPeer(*pipe);
    if (fd < 0) {
      if (!pipe->host) return 0;  // a client that lost (or never had) its host has nobody to wait for
      switch (waitOn(*pipe, -1)) {
        case Wait::stopped: return 1;
        case Wait::failed: return -1;
        case Wait::newPeerWaiting: acceptPeer(*pipe); continue;
        case Wait::peerReadable: continue;
      }
    }
    switch (waitOn(*pipe, fd)) {
      case Wait::stopped: return 1;
      case Wait::failed: return -1;
      case Wait::newPeerWaiting:
        // The newest companion replaces the one before it.
        closePeer(*pipe);
        return 0;
      case Wait::peerReadable:
        if (readOne(fd, buffer, callback) == Read::peerGone) {
          closePeer(*pipe);
          return 0;
        }
        break;
    }
  }
}

void zyn_stop_inhale(int32_t number) {
  auto pipe = pipeAt(number);
  if (pipe == nullptr) return;
  pipe->stopped = true;
  uint64_t one = 1;
  (void)!::write(pipe->stopFd, &one, sizeof one);
}

void zyn_exhale(int32_t number, const void* data, int32_t size) {
  auto pipe = pipeAt(number);
  // An empty message would read as the end of the connection on the other side.
  if (pipe == nullptr || data == nullptr || size <= 0) return;
  std::lock_guard lock(pipe->peerMutex);
  if (pipe->peerFd < 0) return;
  (void)::send(pipe->peerFd, data, static_cast<std::size_t>(size), MSG_DONTWAIT | MSG_NOSIGNAL);
}

void zyn_push(const char* channel, const void* data, int32_t size) {
  if (channel != nullptr && std::string_view(channel) == "tolv_to_launcher") zyn_exhale(1, data, size);
}

}  // extern "C"
