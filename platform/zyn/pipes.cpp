// Pipes: Unix domain sockets of type SOCK_SEQPACKET, so every send is one message on the other side.
// Each pipe has one reader (the caller of zyn_inhale, or of zyn_inhale_ready from an event loop) and,
// once a frame has had to wait for room in the peer's socket, a sender thread that delivers the
// waiting frames in order.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/zyn/internal.h"
#include "platform/zyn/zyn.h"

namespace {

constexpr std::size_t kLargestMessage = 16u << 20;
// Bytes waiting for one peer before it counts as gone: far beyond what a reader at any normal pace
// leaves behind, small enough that a peer which stopped reading cannot exhaust memory.
constexpr std::size_t kLargestBacklog = 64u << 20;
// The most messages zyn_inhale_peer_ready hands over in one call.
constexpr int kMessagesPerPeerStep = 64;

// One connected peer. Its socket is closed when the last holder (the pipe, its reader or its sender)
// lets go, so a thread still using the descriptor never meets a reused number.
struct Peer {
  explicit Peer(int socket) : fd(socket) {}
  ~Peer() { ::close(fd); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  const int fd;
  // Guarded by the pipe's mutex. Frames that found the socket full wait here, in order; the bytes
  // count those the sender has taken and not yet delivered as well.
  std::deque<std::string> backlog;
  std::size_t pendingBytes = 0;
  bool cutOff = false;  // disconnected for not reading: later frames are dropped
};

struct Pipe {
  ~Pipe() {
    {
      std::lock_guard lock(mutex);
      senderStopping = true;
      // A sender waiting for room in the peer's socket wakes when the socket is shut down.
      if (peer) ::shutdown(peer->fd, SHUT_RDWR);
    }
    senderWake.notify_one();
    if (sender.joinable()) sender.join();
    if (listenFd >= 0) ::close(listenFd);
    if (stopFd >= 0) ::close(stopFd);
    if (epollFd >= 0) ::close(epollFd);
    if (!socketPath.empty()) ::unlink(socketPath.c_str());
  }

  int number = 0;
  bool host = false;
  std::string socketPath;  // only for a host, which removes the socket file; guarded by mutex
  int listenFd = -1;
  int stopFd = -1;
  int epollFd = -1;  // the reader waits here on stopFd, listenFd and the peer's socket (unless watched outside)
  std::atomic<bool> stopped{false};
  // Set once an event loop watches the peer's socket itself: a message then wakes that loop straight
  // from the socket, not through epollFd, which then watches the stop and newcomers only, and is
  // read by zyn_inhale_peer_ready.
  std::atomic<bool> peerWatchedOutside{false};

  // What zyn_inhale_ready receives into, made at its first use and kept, so a message costs no
  // allocation. A call from within a callback (a nested event loop) finds it taken.
  std::unique_ptr<char[]> readyBuffer;
  std::atomic<bool> readyBufferTaken{false};

  std::mutex mutex;  // guards peer, its backlog and the sender's state
  std::shared_ptr<Peer> peer;
  std::condition_variable senderWake;
  bool senderStopping = false;
  std::thread sender;  // started when a frame first has to wait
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

// libzyn sits below the application's log, so its rare notices go to standard error.
void logLine(const Pipe& pipe, const std::string& text) {
  std::string line = "zyn: pipe " + std::to_string(pipe.number) + ": " + text + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

// A frame larger than the socket takes as one message can never go; the peer waits for it in vain,
// so at least it is not dropped in silence.
void logUnsendable(const Pipe& pipe, std::size_t size) {
  logLine(pipe, "dropped a frame of " + std::to_string(size) + " bytes: larger than the socket takes as one message");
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

// The process id in a socket name of ours, "zyn-<pid>-<generation>-<index>.sock" exactly.
std::optional<pid_t> socketOwner(std::string_view name) {
  constexpr std::string_view kPrefix = "zyn-", kSuffix = ".sock";
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return std::nullopt;
  name = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  pid_t pid = 0;
  for (int part = 0; part < 3; ++part) {
    const char* end = name.data() + name.size();
    uint32_t number = 0;
    auto [stop, error] = std::from_chars(name.data(), end, number);
    if (error != std::errc() || stop == name.data() || (stop - name.data() > 1 && name.front() == '0')) {
      return std::nullopt;
    }
    if (part == 0) pid = static_cast<pid_t>(number);
    name.remove_prefix(static_cast<std::size_t>(stop - name.data()));
    if (part < 2) {
      if (!name.starts_with('-')) return std::nullopt;
      name.remove_prefix(1);
    }
  }
  if (!name.empty() || pid <= 0) return std::nullopt;
  return pid;
}

// Removes the sockets that a process of ours killed without its clean-up (SIGKILL, a power cut)
// left in `folder`: plain sockets of ours named as ours, whose process no longer runs or is not
// ours. Links and anything else are left alone, never followed.
void removeLeftoverSockets(const std::string& folder) {
  const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folderFd < 0) return;
  DIR* entries = ::fdopendir(folderFd);
  if (entries == nullptr) {
    ::close(folderFd);
    return;
  }
  while (const dirent* entry = ::readdir(entries)) {
    const std::optional<pid_t> owner = socketOwner(entry->d_name);
    if (!owner || *owner == ::getpid()) continue;
    if (::kill(*owner, 0) == 0 || (errno != ESRCH && errno != EPERM)) continue;
    struct stat info {};
    if (::fstatat(folderFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(info.st_mode) ||
        info.st_uid != ::geteuid()) {
      continue;
    }
    ::unlinkat(folderFd, entry->d_name, 0);
  }
  ::closedir(entries);
}

bool fillAddress(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  path.copy(address.sun_path, path.size());
  return true;
}

bool watch(const Pipe& pipe, int fd) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = fd;
  return ::epoll_ctl(pipe.epollFd, EPOLL_CTL_ADD, fd, &event) == 0;
}

std::shared_ptr<Pipe> newPipe(bool host, int number) {
  auto pipe = std::make_shared<Pipe>();
  pipe->number = number;
  pipe->host = host;
  pipe->stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  pipe->epollFd = ::epoll_create1(EPOLL_CLOEXEC);
  if (pipe->stopFd >= 0 && pipe->epollFd >= 0 && !watch(*pipe, pipe->stopFd)) {
    ::close(pipe->epollFd);
    pipe->epollFd = -1;
  }
  return pipe;
}

std::shared_ptr<Pipe> hostPipe(const std::string& folder, unsigned gen, int index) {
  auto pipe = newPipe(true, index);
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
  if (pipe->epollFd >= 0) watch(*pipe, fd);
  zyn_internal::setContextValue("zyn.pipes.beta." + std::to_string(index) + ".name", path);
  return pipe;
}

std::shared_ptr<Pipe> clientPipe(int index) {
  auto pipe = newPipe(false, index);
  std::string key = "zyn.pipes.beta." + std::to_string(index);
  sockaddr_un address{};
  if (pipe->epollFd >= 0 && fillAddress(zyn_internal::contextValue(key + ".name"), address)) {
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && peerIsUs(fd) &&
        watch(*pipe, fd)) {
      pipe->peer = std::make_shared<Peer>(fd);
    } else if (fd >= 0) {
      ::close(fd);
    }
  }
  zyn_internal::setContextValue(key + ".connected", pipe->peer ? "true" : "false");
  return pipe;
}

std::shared_ptr<Peer> currentPeer(Pipe& pipe) {
  std::lock_guard lock(pipe.mutex);
  return pipe.peer;
}

// Ends `peer`: the reader stops watching it and a sender still busy with it fails at once.
void dropPeer(Pipe& pipe, const std::shared_ptr<Peer>& peer) {
  ::epoll_ctl(pipe.epollFd, EPOLL_CTL_DEL, peer->fd, nullptr);
  ::shutdown(peer->fd, SHUT_RDWR);
  std::lock_guard lock(pipe.mutex);
  if (pipe.peer == peer) pipe.peer.reset();
}

enum class Admission { none, first, replacement };

// Accepts the waiting connection. A process of another user is refused and changes nothing; one of
// this user becomes the peer, replacing the one before it. `peer` is the reader's own reference.
Admission admitNewcomer(Pipe& pipe, std::shared_ptr<Peer>& peer) {
  int fd = ::accept4(pipe.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return Admission::none;
  if (!peerIsUs(fd)) {
    ::close(fd);
    logLine(pipe, "refused a connection from another user");
    return Admission::none;
  }
  if (!pipe.peerWatchedOutside && !watch(pipe, fd)) {
    ::close(fd);
    return Admission::none;
  }
  std::shared_ptr<Peer> previous = std::exchange(peer, std::make_shared<Peer>(fd));
  {
    std::lock_guard lock(pipe.mutex);
    pipe.peer = peer;
  }
  if (previous == nullptr) return Admission::first;
  dropPeer(pipe, previous);
  return Admission::replacement;
}

enum class Delivery { sent, unsendable, peerGone };

// Sends one frame, waiting for room in the peer's socket as long as it takes.
Delivery deliver(int fd, const std::string& frame) {
  for (;;) {
    ssize_t sent = ::send(fd, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent == static_cast<ssize_t>(frame.size())) return Delivery::sent;
    if (sent >= 0 || errno == EMSGSIZE) return Delivery::unsendable;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS) return Delivery::peerGone;
    pollfd room{fd, POLLOUT, 0};
    if (::poll(&room, 1, -1) < 0 && errno != EINTR) return Delivery::peerGone;
    if ((room.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return Delivery::peerGone;
  }
}

// The pipe's sender: delivers the frames that found the peer's socket full, in order, waiting for
// the peer to make room.
void sendBacklog(Pipe& pipe) {
  std::unique_lock lock(pipe.mutex);
  for (;;) {
    pipe.senderWake.wait(lock, [&] { return pipe.senderStopping || (pipe.peer && !pipe.peer->backlog.empty()); });
    if (pipe.senderStopping) return;
    std::shared_ptr<Peer> peer = pipe.peer;
    std::deque<std::string> batch;
    batch.swap(peer->backlog);
    lock.unlock();
    std::size_t batchBytes = 0;
    bool peerGone = false;
    for (const std::string& frame : batch) {
      batchBytes += frame.size();
      if (peerGone) continue;
      const Delivery delivery = deliver(peer->fd, frame);
      peerGone = delivery == Delivery::peerGone;
      if (delivery == Delivery::unsendable) logUnsendable(pipe, frame.size());
    }
    lock.lock();
    peer->pendingBytes -= batchBytes;
    if (peerGone) {
      // The reader sees the end of the connection and lets the peer go; what waited is for nobody.
      peer->backlog.clear();
      peer->pendingBytes = 0;
    }
  }
}

// Sends `frame` to the pipe's peer, or queues it behind the frames already waiting.
void exhaleTo(Pipe& pipe, std::string_view frame) {
  std::lock_guard lock(pipe.mutex);
  Peer* peer = pipe.peer.get();
  if (peer == nullptr || peer->cutOff) return;
  if (peer->pendingBytes == 0) {
    ssize_t sent = ::send(peer->fd, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent == static_cast<ssize_t>(frame.size())) return;
    if (sent >= 0 || errno == EMSGSIZE) return logUnsendable(pipe, frame.size());
    // A peer that went away is noticed by the reader.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS) return;
  }
  if (peer->pendingBytes + frame.size() > kLargestBacklog) {
    peer->cutOff = true;
    peer->backlog.clear();
    ::shutdown(peer->fd, SHUT_RDWR);
    logLine(pipe, "disconnected the peer: it read nothing while " + std::to_string(peer->pendingBytes >> 20) +
                      " MiB waited for it");
    return;
  }
  if (!pipe.sender.joinable()) {
    try {
      pipe.sender = std::thread(sendBacklog, std::ref(pipe));
    } catch (const std::system_error& error) {
      logLine(pipe, std::string("dropped a frame: no sender thread: ") + error.what());
      return;
    }
  }
  peer->backlog.emplace_back(frame);
  peer->pendingBytes += frame.size();
  pipe.senderWake.notify_one();
}

enum class Outcome { carryOn, nothingWaiting, peerGone, stopped };

// Receives one message from `peer`, the reader's own reference, and hands it to `callback`; lets the
// peer go when it went away.
Outcome receiveOne(Pipe& pipe, std::shared_ptr<Peer>& peer, char* buffer, zyn_receive_callback callback) {
  // One receive per frame, into room for the largest: a larger frame is cut and dropped whole.
  ssize_t length = ::recv(peer->fd, buffer, kLargestMessage, MSG_DONTWAIT | MSG_TRUNC);
  if (length < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Outcome::nothingWaiting;
  if (length < 0 && errno == EINTR) return Outcome::carryOn;
  if (length <= 0) {
    dropPeer(pipe, peer);
    return Outcome::peerGone;
  }
  if (static_cast<std::size_t>(length) <= kLargestMessage && callback != nullptr) {
    callback(buffer, static_cast<uint32_t>(length));
  }
  return Outcome::carryOn;
}

// Acts on what one wait on the pipe's epoll found: the stop; a newcomer, admitted (the newest
// companion replaces the one before it: for the reader, that one went away); then one message from
// `peer`, the reader's own reference, handed to `callback`.
Outcome handleEvents(Pipe& pipe, std::shared_ptr<Peer>& peer, const epoll_event* events, int ready, char* buffer,
                     zyn_receive_callback callback) {
  bool readable = false;
  bool newcomer = false;
  for (int index = 0; index < ready; ++index) {
    if (events[index].data.fd == pipe.stopFd) return Outcome::stopped;
    if (events[index].data.fd == pipe.listenFd) newcomer = true;
    if (peer != nullptr && events[index].data.fd == peer->fd) readable = true;
  }
  if (newcomer) {
    Admission admission = admitNewcomer(pipe, peer);
    if (admission == Admission::replacement) return Outcome::peerGone;
    if (admission == Admission::first) return Outcome::carryOn;
  }
  return readable ? receiveOne(pipe, peer, buffer, callback) : Outcome::carryOn;
}

// A pipe whose reader has something to wait for: a host pipe whose socket could not be made has not.
bool canBeRead(const std::shared_ptr<Pipe>& pipe) {
  return pipe != nullptr && pipe->epollFd >= 0 && (!pipe->host || pipe->listenFd >= 0);
}

// Room for the largest message for one zyn_inhale_ready: the pipe's own buffer, or a fresh one
// when a call further out still uses it.
class ReadyBuffer {
 public:
  explicit ReadyBuffer(Pipe& pipe) : pipe_(pipe), shared_(!pipe.readyBufferTaken.exchange(true)) {
    if (shared_ && pipe.readyBuffer == nullptr) pipe.readyBuffer.reset(new (std::nothrow) char[kLargestMessage]);
    if (!shared_) own_.reset(new (std::nothrow) char[kLargestMessage]);
  }
  ~ReadyBuffer() {
    if (shared_) pipe_.readyBufferTaken = false;
  }
  ReadyBuffer(const ReadyBuffer&) = delete;
  ReadyBuffer& operator=(const ReadyBuffer&) = delete;

  // Null when there was no memory for it.
  char* get() const { return shared_ ? pipe_.readyBuffer.get() : own_.get(); }

 private:
  Pipe& pipe_;
  const bool shared_;
  std::unique_ptr<char[]> own_;
};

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
  if (!folder.empty()) removeLeftoverSockets(folder);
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
  if (!canBeRead(pipe)) return -1;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kLargestMessage]);
  if (buffer == nullptr) return -1;
  // Only the reader changes the peer, so it keeps its own reference and takes no lock per frame.
  std::shared_ptr<Peer> peer = currentPeer(*pipe);
  for (;;) {
    if (pipe->stopped) return 1;
    if (peer == nullptr && !pipe->host) return 0;  // a client that lost (or never had) its host has nobody to wait for
    epoll_event events[3];
    int ready = ::epoll_wait(pipe->epollFd, events, 3, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return -1;
    switch (handleEvents(*pipe, peer, events, ready, buffer.get(), callback)) {
      case Outcome::stopped: return 1;
      case Outcome::peerGone: return 0;
      case Outcome::carryOn:
      case Outcome::nothingWaiting: break;
    }
  }
}

int32_t zyn_inhale_descriptor(int32_t number) {
  auto pipe = pipeAt(number);
  return canBeRead(pipe) ? pipe->epollFd : -1;
}

int32_t zyn_inhale_ready(int32_t number, zyn_receive_callback callback) {
  auto pipe = pipeAt(number);
  if (!canBeRead(pipe)) return -1;
  if (pipe->stopped) return 1;
  epoll_event events[3];
  int ready;
  do {
    ready = ::epoll_wait(pipe->epollFd, events, 3, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return ready < 0 ? -1 : 0;
  ReadyBuffer buffer(*pipe);
  if (buffer.get() == nullptr) return -1;
  std::shared_ptr<Peer> peer = currentPeer(*pipe);
  return handleEvents(*pipe, peer, events, ready, buffer.get(), callback) == Outcome::stopped ? 1 : 0;
}

int32_t zyn_inhale_peer_descriptor(int32_t number) {
  auto pipe = pipeAt(number);
  if (!canBeRead(pipe)) return -1;
  std::shared_ptr<Peer> peer = currentPeer(*pipe);
  if (!pipe->peerWatchedOutside.exchange(true)) {
    if (peer != nullptr) ::epoll_ctl(pipe->epollFd, EPOLL_CTL_DEL, peer->fd, nullptr);
  }
  return peer != nullptr ? peer->fd : -1;
}

int32_t zyn_inhale_peer_ready(int32_t number, zyn_receive_callback callback) {
  auto pipe = pipeAt(number);
  if (!canBeRead(pipe)) return -1;
  if (pipe->stopped) return 1;
  std::shared_ptr<Peer> peer = currentPeer(*pipe);
  if (peer == nullptr) return 0;
  ReadyBuffer buffer(*pipe);
  if (buffer.get() == nullptr) return -1;
  // What waits is read in one go, a bounded number at a time so a flood still lets the loop turn.
  // A callback may have stopped the pipe, or a nested step replaced the peer: then reading ends.
  for (int count = 0; count < kMessagesPerPeerStep; ++count) {
    if (receiveOne(*pipe, peer, buffer.get(), callback) != Outcome::carryOn) break;
    if (pipe->stopped) return 1;
    if (currentPeer(*pipe) != peer) break;
  }
  return 0;
}

void zyn_stop_inhale(int32_t number) {
  auto pipe = pipeAt(number);
  if (pipe == nullptr) return;
  pipe->stopped = true;
  {
    // A stopped pipe admits nobody: its socket file goes now, so a process that ends without its
    // destructors (the self-update) leaves none behind. The connected peer stays connected.
    std::lock_guard lock(pipe->mutex);
    if (!pipe->socketPath.empty()) ::unlink(pipe->socketPath.c_str());
    pipe->socketPath.clear();
  }
  uint64_t one = 1;
  (void)!::write(pipe->stopFd, &one, sizeof one);
}

void zyn_exhale(int32_t number, const void* data, int32_t size) {
  auto pipe = pipeAt(number);
  // An empty message would read as the end of the connection on the other side.
  if (pipe == nullptr || data == nullptr || size <= 0) return;
  exhaleTo(*pipe, std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(size)));
}

void zyn_push(const char* channel, const void* data, int32_t size) {
  if (channel != nullptr && std::string_view(channel) == "tolv_to_launcher") zyn_exhale(1, data, size);
}

}  // extern "C"
