// The program killed (SIGKILL) during its update, at chosen byte counts of a companion's download,
// then started again: the next start updates, hands over to the updater and the one after it finds
// every listed file with its digest and mode and goes on to the login screen.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/app_process.h"
#include "tests/support/test_support.h"
#include "tests/update/update_test_support.h"

namespace {

namespace fs = std::filesystem;
using dorvel::update::test::md5Hex;
using vellix::test::readFile;
using vellix::test::waitUntil;

// A plain HTTP file server on loopback whose answers can be held after a chosen number of body
// bytes: the body goes out in chunks, so a held answer has all its bytes in and still not ended.
class HoldingFileServer {
 public:
  HoldingFileServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "cannot listen";
      return;
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~HoldingFileServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    released_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    acceptor_.join();
    for (std::thread& handler : handlers_) handler.join();
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  void serve(const std::string& path, std::string body) {
    std::lock_guard lock(mutex_);
    files_[path] = std::move(body);
  }
  // Answers for `path` stop after `bytes` of the body until release().
  void holdAfter(const std::string& path, std::size_t bytes) {
    std::lock_guard lock(mutex_);
    holds_[path] = bytes;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      holds_.clear();
    }
    released_.notify_all();
  }

 private:
  void acceptLoop() {
    for (;;) {
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) return;
      std::lock_guard lock(mutex_);
      if (stopping_) {
        ::close(connection);
        return;
      }
      handlers_.emplace_back([this, connection] {
        answer(connection);
        ::close(connection);
      });
    }
  }

  static bool sendAll(int connection, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  static bool sendChunk(int connection, std::string_view bytes) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
    return sendAll(connection, size + std::string(bytes) + "\r\n");
  }

  void answer(int connection) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    const std::size_t pathStart = request.find(' ') + 1;
    const std::string path = request.substr(pathStart, request.find(' ', pathStart) - pathStart);
    std::size_t from = 0;
    if (const std::size_t range = request.find("Range: bytes="); range != std::string::npos) {
      from = std::stoul(request.substr(range + 13));
    }
    std::string body;
    {
      std::lock_guard lock(mutex_);
      const auto file = files_.find(path);
      if (file == files_.end() || from > file->second.size()) {
        sendAll(connection, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
      }
      body = file->second;
    }
    std::string head = from > 0 ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(from) + "-" +
                                      std::to_string(body.size() - 1) + "/" + std::to_string(body.size()) + "\r\n"
                                : std::string("HTTP/1.1 200 OK\r\n");
    head += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    if (!sendAll(connection, head)) return;
    std::size_t at = from;
    while (at < body.size()) {
      std::size_t end = std::min(body.size(), at + 16 * 1024);
      {
        std::unique_lock lock(mutex_);
        const auto hold = holds_.find(path);
        if (hold != holds_.end() && at >= hold->second) {
          released_.wait(lock, [&] { return stopping_ || !holds_.contains(path); });
          if (stopping_) return;
        } else if (hold != holds_.end()) {
          end = std::min(end, hold->second);
        }
      }
      if (!sendChunk(connection, std::string_view(body).substr(at, end - at))) return;
      at = end;
    }
    // The last chunk is held too when the hold covers the whole body.
    {
      std::unique_lock lock(mutex_);
      released_.wait(lock, [&] { return stopping_ || !holds_.contains(path); });
      if (stopping_) return;
    }
    sendAll(connection, "0\r\n\r\n");
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> handlers_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool stopping_ = false;
  std::map<std::string, std::string> files_;
  std::map<std::string, std::size_t> holds_;
};

std::string filler(std::size_t size, char seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + i / 97 + seed) & 0xff);
  return bytes;
}

std::uintmax_t sizeOrZero(const fs::path& file) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(file, error);
  return error ? 0 : size;
}

std::uint32_t modeOf(const fs::path& file) {
  struct stat info {};
  return ::lstat(file.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class UpdateCrashTest : public vellix::test::GatewayAppTest {
 protected:
  void SetUp() override {
    GatewayAppTest::SetUp();
    // The updater only records that it was started (it must be executable for that); the
    // launcher is large enough to be caught anywhere in its download.
    updater_ = "#!/bin/sh\necho \"$1 $3\" >> \"$VELLIX_TEST_UPDATER_MARK\"\n# " + std::string(150'000, 'u') + "\n";
    launcher_ = filler(400'000, 3);
    files_.serve("/updater/updater", updater_);
    files_.serve("/launcher/VellixLauncher", launcher_);
    GetDesktopVersionReply reply;
    for (auto* info : {reply.mutable_studiobitsversioninfo(), reply.mutable_desktopbitsversioninfo()}) {
      info->set_exist(false);
    }
    const auto component = [&](GetDesktopVersionReply::BitsVersionInfo* info, const std::string& folder,
                               const std::string& name, const std::string& body) {
      info->set_exist(true);
      info->set_version("2");
      info->set_endpoint(files_.url("/" + folder + "/"));
      GetDesktopVersionReply::File* file = info->add_files();
      file->add_path(name);
      file->set_hash(md5Hex(body));
      file->set_size(static_cast<int>(body.size()));
      file->set_attributes("755");
    };
    component(reply.mutable_updaterbitsversioninfo(), "updater", "updater", updater_);
    component(reply.mutable_launcherbitsversioninfo(), "launcher", "VellixLauncher", launcher_);
    gateway_->scriptReply("GetDesktopVersion", reply);
    app_.setVariable("VELLIX_TEST_UPDATER_MARK", QString::fromStdString(updaterMark().string()));
  }

  fs::path support() const { return app_.root() / "data" / "vellix"; }
  fs::path updaterFile() const { return support() / "updater" / "updater"; }
  fs::path launcherFile() const { return support() / "launcher" / "VellixLauncher"; }
  fs::path updaterMark() const { return app_.root() / "updater-started.txt"; }
  // The bytes of `file` on disk, whether still under its part name or in place.
  static std::uintmax_t bytesOf(const fs::path& file) {
    return std::max(sizeOrZero(file), sizeOrZero(fs::path(file.string() + ".part")));
  }

  void expectEveryFileInPlace() const {
    for (const auto& [file, body] : {std::pair{updaterFile(), updater_}, std::pair{launcherFile(), launcher_}}) {
      SCOPED_TRACE(file.string());
      EXPECT_EQ(md5Hex(readFile(file)), md5Hex(body));
      EXPECT_EQ(modeOf(file), 0755u);
    }
  }

  HoldingFileServer files_;
  std::string updater_;
  std::string launcher_;
};

TEST_F(UpdateCrashTest, AStartAfterAKillDuringTheDownloadUpdatesAndReachesTheLoginScreen) {
  struct Case {
    const char* name;
    const char* held;  // the answer held
    std::size_t heldAt;
    // Killed once this many bytes of the held file are on disk, and the other file is complete.
    std::size_t killAt;
  };
  const std::size_t updaterSize = updater_.size();
  const std::size_t launcherSize = launcher_.size();
  const std::vector<Case> cases = {
      {"updater, first bytes", "/updater/updater", 1, 1},
      {"updater, half", "/updater/updater", updaterSize / 2, updaterSize / 2},
      {"updater, all bytes in", "/updater/updater", updaterSize, updaterSize},
      {"launcher, first bytes, updater done", "/launcher/VellixLauncher", 1, 1},
      {"launcher, all bytes in, updater done", "/launcher/VellixLauncher", launcherSize, launcherSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const fs::path& folder : {support() / "updater", support() / "launcher"}) fs::remove_all(folder);
    fs::remove(updaterMark());

    files_.holdAfter(c.held, c.heldAt);
    QProcess& first = app_.start();
    const bool updaterHeld = std::string(c.held) == "/updater/updater";
    const fs::path heldFile = updaterHeld ? updaterFile() : launcherFile();
    const fs::path otherFile = updaterHeld ? launcherFile() : updaterFile();
    const std::size_t otherSize = updaterHeld ? launcherSize : updaterSize;
    ASSERT_TRUE(
        waitUntil([&] { return bytesOf(heldFile) >= c.killAt && (updaterHeld || sizeOrZero(otherFile) == otherSize); },
                  std::chrono::seconds(30)))
        << app_.log();
    ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
    ASSERT_TRUE(first.waitForFinished(5000));
    files_.release();

    // The next start finishes the update and hands over to the updater, which must be executable.
    QProcess& second = app_.start();
    const std::string secondSockets = "zyn-" + std::to_string(second.processId()) + "-";
    ASSERT_TRUE(second.waitForFinished(60000)) << app_.log();
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << app_.log();
    ASSERT_TRUE(waitUntil([&] { return fs::exists(updaterMark()); })) << app_.log();
    EXPECT_EQ(readFile(updaterMark()).substr(0, 6), "false ");
    expectEveryFileInPlace();
    // The self-update ends the process without its destructors: its pipe sockets are gone all the same.
    for (const auto& entry : fs::recursive_directory_iterator(app_.root() / "run")) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(secondSockets)) << entry.path();
    }

    // The start after it has nothing to update and goes on to the login screen.
    app_.start();
    ASSERT_TRUE(app_.waitForLogLine("After calculation, Vellix does not need to update.", 30000)) << app_.log();
    app_.stop();
    expectEveryFileInPlace();
    for (const fs::path& folder : {support() / "updater", support() / "launcher"}) {
      for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_NE(entry.path().extension(), ".part") << entry.path();
      }
    }
  }
}

}  // namespace
