#pragma once

// One running instance per user: the first start listens on an owner-only local socket; a later
// start hands its link (or nothing) to it and ends. Sockets are SOCK_SEQPACKET, one link a packet,
// in the user's private socket folder; both ends check that the other runs as the same user.

#include <QObject>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QSocketNotifier;

namespace host {

// Longest link accepted, in bytes; a longer packet is dropped whole.
inline constexpr std::size_t kMaxLinkBytes = 4096;

// $XDG_RUNTIME_DIR/vellix/deeplink.sock, or vellix-<uid>/deeplink.sock in the system temporary
// folder. The folder is made 0700 and must belong to this user; empty when it cannot be made safe,
// or when the path is too long for a socket address.
std::filesystem::path linkSocketPath();

// Whether `argument` is a link of the application's scheme ("vellix:", in any case).
bool hasLinkScheme(std::string_view argument);

// The first argument that is a link of the application's scheme, if any and not longer than
// kMaxLinkBytes.
std::optional<std::string> linkFromArguments(const std::vector<std::string>& arguments);

enum class Handoff {
  handedOver,         // a running instance of this user took the packet
  noRunningInstance,  // nobody listens: this start becomes the running instance
  failed,             // the path cannot be cleared, or the packet could not be sent
};

// Sends `link` (the empty text for none) to the instance listening on `socketPath`. Only a socket
// file of this user whose listener is this same program gets it; anything else at the path (a
// folder or a file, moved aside; a link, never followed, or another program's socket, removed) is
// cleared away, and the start goes on as the running instance. Bounded: it never waits more than a
// second or two on a stuck peer.
Handoff handOverLink(const std::filesystem::path& socketPath, const std::string& link);

// The running instance's end. Each accepted peer of this user may send one packet; peers of
// another user are closed unread.
class LinkReceiver : public QObject {
  Q_OBJECT
 public:
  explicit LinkReceiver(std::function<void(std::string link)> onLink, QObject* parent = nullptr);
  ~LinkReceiver() override;

  // Listens, clearing the path (as handOverLink does) of anything but a socket somebody answers on.
  // False when it cannot, or when another instance listens there.
  bool listen(const std::filesystem::path& socketPath);
  // How many peers were closed because they run as another user (for diagnostics and tests).
  int refusedPeers() const { return refusedPeers_; }

 private:
  void acceptPeers();
  void readPeer(int fd);
  void closePeer(int fd);

  std::function<void(std::string)> onLink_;
  std::filesystem::path socketPath_;
  int listenFd_ = -1;
  QPointer<QSocketNotifier> listenNotifier_;
  struct Peer {
    int fd;
    QPointer<QSocketNotifier> notifier;
  };
  std::vector<Peer> peers_;
  int refusedPeers_ = 0;
};

}  // namespace host
