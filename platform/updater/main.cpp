// The updater: `updater false <pid> <script path> <application path>`. Waits for the application's
// process to end, runs the update script on the application's install folder (the parent of the
// executable's folder, which must hold Resources/seal.json) and starts the application again.
// Logs to updater.log in the support folder (the parent of the updater's own folder).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/process/process_spawn.h"
#include "platform/updater/script_host.h"

namespace {

namespace fs = std::filesystem;

class UpdaterLog {
 public:
  UpdaterLog() {
    std::error_code error;
    const fs::path self = fs::canonical("/proc/self/exe", error);
    if (error) return;
    const fs::path path = self.parent_path().parent_path() / "updater.log";
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (descriptor >= 0) descriptor_ = descriptor;
  }
  ~UpdaterLog() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  UpdaterLog(const UpdaterLog&) = delete;
  UpdaterLog& operator=(const UpdaterLog&) = delete;

  // One line per call: line breaks inside `message` are escaped.
  void write(const std::string& message) const {
    if (descriptor_ < 0) return;
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::string line = std::string(stamp) + " ";
    for (const char character : message) {
      if (character == '\n')
        line += "\\n";
      else if (character == '\r')
        line += "\\r";
      else
        line += character;
    }
    line += '\n';
    [[maybe_unused]] const ssize_t written = ::write(descriptor_, line.data(), line.size());
  }

 private:
  int descriptor_ = -1;
};

std::optional<pid_t> parsePid(const std::string& text) {
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (error != std::errc() || end != text.data() + text.size() || pid <= 0) return std::nullopt;
  return pid;
}

// Returns once `pid` has ended: through a pid file descriptor when the kernel has them, else by
// asking every 50 ms whether the process is still there.
void waitForProcessEnd(pid_t pid) {
  const long descriptor = ::syscall(SYS_pidfd_open, pid, 0);
  if (descriptor >= 0) {
    pollfd watched{static_cast<int>(descriptor), POLLIN, 0};
    while (::poll(&watched, 1, -1) < 0 && errno == EINTR) {
    }
    ::close(static_cast<int>(descriptor));
    return;
  }
  while (::kill(pid, 0) == 0 || errno == EPERM) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

std::optional<std::string> readScript(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) return std::nullopt;
  std::ostringstream text;
  text << stream.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  UpdaterLog log;
  if (argc != 5) {
    log.write("usage: updater false <pid> <script path> <application path>");
    return 2;
  }
  const auto pid = parsePid(argv[2]);
  const fs::path scriptPath = argv[3];
  const fs::path applicationPath = argv[4];
  if (!pid) {
    log.write(std::string("refused process id: ") + argv[2]);
    return 2;
  }
  log.write("updater started for pid=" + std::to_string(*pid) + ", script=" + scriptPath.string() +
            ", applicationPath=" + applicationPath.string());

  const fs::path installDirectory = applicationPath.parent_path().parent_path();
  std::error_code error;
  if (!fs::is_regular_file(installDirectory / "Resources" / "seal.json", error) ||
      !fs::is_regular_file(applicationPath, error)) {
    log.write("refused: " + installDirectory.string() + " is not a Vellix install");
    return 3;
  }

  waitForProcessEnd(*pid);
  log.write("the application has ended");

  if (auto script = readScript(scriptPath)) {
    vellix::updater::FileSystemHost host(installDirectory, [&log](const std::string& line) { log.write(line); });
    if (auto failure = vellix::updater::runScript(*script, host))
      log.write("script failed: " + *failure);
    else
      log.write("script done");
  } else {
    log.write("cannot read the script " + scriptPath.string());
  }

  auto started = vellix::process::spawn({.executable = applicationPath.string()});
  if (const auto* failure = std::get_if<std::string>(&started)) {
    log.write("cannot start the application again: " + *failure);
    return 4;
  }
  log.write("application started again, pid=" + std::to_string(std::get<pid_t>(started)));
  return 0;
}
