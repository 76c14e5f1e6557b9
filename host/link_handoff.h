#pragma once

// One running instance per user: the first start listens on an owner-only local socket; a later
// start hands its link (or nothing) to it, with the start-up id its desktop gave it, and ends.
// Sockets are SOCK_SEQPACKET, one hand-off a packet, in the user's private socket folder; both ends
// check that the other runs as the same user.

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

// Longest link accepted, in bytes; a packet with a longer one is dropped whole.
inline constexpr std::size_t kMaxLinkBytes = 4096;
// Longest start-up id accepted, in bytes (a desktop's ids are a few dozen); a longer one is dropped.
inline constexpr std::size_t kMaxStartupIdBytes = 256;

// What a later start hands over: its link, and the id its desktop started it with, so the running
// instance can come forward as that start would have; each empty when there is none.
struct HandedOver {
  std::string link;
  std::string startupId;
  bool operator==(const HandedOver&) const = default;
};

// $XDG_RUNTIME_DIR/vellix/deeplink.sock, or vellix-<uid>/deeplink.sock in the system temporary
// folder. The folder is made 0700 and must belong to this user; empty when it cannot be made safe,
// or when the path is too long for a socket address.
std::filesystem::path linkSocketPath();

// Whether `argument` is a link of the application's scheme ("vellix:", in any case).
bool hasLinkScheme(std::string_view argument);

// The first argument that is a link of the application's scheme, if any and not longer than
// kMaxLinkBytes.
std::optional<std::string> linkFromArguments(const std::vector<std::string>& arguments);

// Whether a start-up id, which comes from outside, may be handed on and used: 1 to
// kMaxStartupIdBytes of printable ASCII.
bool isUsableStartupId(std::string_view id);

// The id the desktop started this process with: the first usable of DESKTOP_STARTUP_ID (X11
// startup notification) and XDG_ACTIVATION_TOKEN (Wayland activation), or the empty text.
std::string startupIdFromEnvironment();

// The packet that carries `handed`: the link, a NUL byte, the start-up id. A link never holds a
// NUL byte, so a packet without one is a bare link, and even a hand-off without either is not empty.
std::string handOffPacket(const HandedOver& handed);
// What a packet carries, or none when it carries nothing usable (empty, or a link too long). An
// unusable start-up id is dropped and the link kept.
std::optional<HandedOver> parseHandOffPacket(std::string_view packet);

enum class Handoff {
  handedOver,         // a running instance of this user took the packet
  noRunningInstance,  // nobody listens: this start becomes the running instance
  failed,             // the path cannot be cleared, or the packet could not be sent
};

// Sends `handed` to the instance listening on `socketPath`. Only a socket file of this user whose
// listener is this same program gets it; anything else at the path (a folder or a file, moved
// aside; a link, never followed, or another program's socket, removed) is cleared away, and the
// start goes on as the running instance. Bounded: it never waits more than a second or two on a
// stuck peer.
Handoff handOverLink(const std::filesystem::path& socketPath, const HandedOver& handed);

// The running instance's end. Each accepted peer of this user may send one packet, which is handed
// to `onHandOff` when it carries something; peers of another user are closed unread.
class LinkReceiver : public QObject {
  Q_OBJECT
 public:
  explicit LinkReceiver(std::function<void(HandedOver handed)> onHandOff, QObject* parent = nullptr);
  ~LinkReceiver() override;

  // Listens, clearing the path (as handOverLink does) of anything but a socket somebody answers on.
  // False when it cannot, or when another instance listens there.
  bool listen(const std::filesystem::path& socketPath);
  // How many peers were closed because they run as another user (for diagnostics and tests).
  int refusedPeers() const { return refusedPeers_; }

 private:
  void acceptPeers();
  void readPeer(int fd);
  void deliver(std::string_view packet);
  void closePeer(int fd);

  std::function<void(HandedOver)> onHandOff_;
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
