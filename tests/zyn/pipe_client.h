#pragma once

// The other end of a pipe in tests: a plain SOCK_SEQPACKET client, so what crosses the pipe is
// checked byte for byte. Receiving pumps the Qt event loop while it waits.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>

#include "tests/support/test_support.h"

namespace vellix::test {

class PipeClient {
 public:
  explicit PipeClient(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) return;
    path.copy(address.sun_path, path.size());
    fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) close();
  }
  ~PipeClient() { close(); }
  PipeClient(const PipeClient&) = delete;
  PipeClient& operator=(const PipeClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Room for one message of up to about `bytes` (within the system's cap on send buffers).
  bool reserveSendRoom(int bytes) { return ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0; }

  bool send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Sends without waiting for room: false when the host's socket is full (nothing of it went).
  bool sendIfRoom(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(bytes.size());
  }

  // One message, waiting on the socket alone (for hosts that deliver from threads of their own, not
  // through the Qt loop). Nothing when none arrived within `timeout` or the host ended the connection;
  // `ended()` tells the two apart.
  std::optional<std::string> awaitMessage(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    char buffer[65536];
    ssize_t length = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (length == 0) ended_ = true;
    if (length <= 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(length));
  }
  bool ended() const { return ended_; }

  // One message, or nothing when none arrived within `timeout`.
  std::optional<std::string> receive(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::optional<std::string> message;
    waitUntil(
        [&] {
          char buffer[65536];
          ssize_t length = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
          if (length >= 0) message = std::string(buffer, static_cast<std::size_t>(length));
          return message.has_value();
        },
        timeout);
    return message;
  }

 private:
  int fd_ = -1;
  bool ended_ = false;
};

// A launcher frame: id, kind, then `text` and (unless left out) its terminator.
inline std::string frameBytes(int32_t id, int32_t kind, const std::string& text, bool terminator = true) {
  std::string bytes(8, '\0');
  std::memcpy(bytes.data(), &id, 4);
  std::memcpy(bytes.data() + 4, &kind, 4);
  bytes += text;
  if (terminator) bytes.push_back('\0');
  return bytes;
}

}  // namespace vellix::test
