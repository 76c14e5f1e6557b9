#pragma once

#include <sys/types.h>

#include <QCoro/QCoroTask>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

// Starting the programs the desktop keeps in its application-support folder: the studio editor
// (<support>/studio/VellixStudio), the game launcher (<support>/launcher/VellixLauncher) and the
// updater. The studio and the launcher get mode 0755 before each start and an environment that
// adds who the user is, which game to open and their native SDK pipe to the inherited one. Their
// standard output and error go to /dev/null. Nothing here logs tokens, the launch URI or the
// environment. UI loop only.
namespace dorvel {

// A started studio or game launcher. It lives on its own: dropping the handle neither stops the
// program nor loses its end (the process is reaped in the background).
class CompanionProcess {
 public:
  explicit CompanionProcess(pid_t pid);
  CompanionProcess(const CompanionProcess&) = delete;
  CompanionProcess& operator=(const CompanionProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Completes with the exit code once the process has ended (see ProcessEnd). Any number of
  // awaiters, before or after the end.
  QCoro::Task<int> done() const;

 private:
  struct State;
  pid_t pid_;
  std::shared_ptr<State> state_;
};

// A started process, or why none was started (`process` is null and `error` says why).
struct CompanionStart {
  std::shared_ptr<CompanionProcess> process;
  std::string error;
};

// Asks the gateway for a studio token (bounded by 10 s), then starts the studio with the
// environment id, uid, token, env, region, pid, ZYN_PIPE_NAME, desktopSession and, when not
// empty, templateId and sceneId. No token: nothing is started and `error` carries the gateway's.
QCoro::Task<CompanionStart> startStudio(std::string gameId, std::string userId, std::string templateId,
                                        std::string sceneId, std::string environment, std::string region,
                                        std::string desktopSession);

// Starts the game launcher with VELLIX_LAUNCH_URI and ZYN_PIPE_NAME. `token` is a launcher token
// from the gateway.
QCoro::Task<CompanionStart> startLauncher(std::string userId, std::string gameId, std::string environment,
                                          std::string token, bool isDraft);

// "vellix://<user>:<token>@<staging|int|prod>/game/<game>[?status=draft]", each id and the token
// percent-encoded so none can change the URI's meaning.
std::string launchUri(const std::string& userId, const std::string& gameId, const std::string& environment,
                      const std::string& token, bool isDraft);

// Starts the updater with exactly the arguments "false", this process's id, `scriptPath` and
// `applicationPath`, and the inherited environment. Answers the failure, or nothing once started.
QCoro::Task<std::optional<std::string>> startUpdater(std::filesystem::path executable, std::filesystem::path scriptPath,
                                                     std::filesystem::path applicationPath);

}  // namespace dorvel
