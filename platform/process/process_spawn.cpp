/*
 * Builds the argument and environment arrays for a new program, starts it with posix_spawn under
 * fixed signal and stream settings, and turns a wait status into one number. The strings, the
 * pointer arrays into them and the setup all live in spawn() until posix_spawn returns. A pid from
 * spawn() can go to waitForExit(), which reaps the child, so wait once per pid.
 */
#include "platform/process/process_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <set>

extern char** environ;

namespace vellix::process {
namespace {

// Without a '=', find gives npos and the whole entry counts as the name.
std::string variableName(const std::string& entry) { return entry.substr(0, entry.find('=')); }

std::vector<std::string> mergedEnvironment(const std::vector<std::string>& added) {
  std::set<std::string> addedNames;
  for (const auto& entry : added) addedNames.insert(variableName(entry));
  std::vector<std::string> merged;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string text(*entry);
    // With PATH=/a inherited and PATH=/b added, only PATH=/b reaches the child.
    if (!addedNames.contains(variableName(text))) merged.push_back(std::move(text));
  }
  merged.insert(merged.end(), added.begin(), added.end());
  return merged;
}

// The pointers lead into the strings' own buffers, so `texts` must outlive the result unchanged;
// the final null marks the array's end.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// Owns the spawn attributes and file actions for one start.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawnattr_init(&attributes_);
    posix_spawn_file_actions_init(&actions_);
    // The child starts with no blocked signals and default handlers, whatever this thread had.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes_, &none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes_, &all);
    // posix_spawn ignores the mask and the default set stored above unless these flags are set.
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  const posix_spawnattr_t* attributes() const { return &attributes_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attributes_;
  posix_spawn_file_actions_t actions_;
};

}  // namespace

std::variant<pid_t, std::string> spawn(const SpawnRequest& request) {
  std::vector<std::string> argumentTexts{request.executable};
  argumentTexts.insert(argumentTexts.end(), request.arguments.begin(), request.arguments.end());
  std::vector<std::string> environmentTexts = mergedEnvironment(request.addedEnvironment);
  std::vector<char*> argv = pointers(argumentTexts);
  std::vector<char*> envp = pointers(environmentTexts);
  SpawnSetup setup;
  pid_t pid = 0;
  // glibc's posix_spawn reports a failed exec (missing file, no execute bit) as its result.
  const int result =
      posix_spawn(&pid, request.executable.c_str(), setup.actions(), setup.attributes(), argv.data(), envp.data());
  // The error number is the return value itself; posix_spawn does not promise to set errno.
  if (result != 0) return request.executable + ": " + std::strerror(result);
  return pid;
}

int waitForExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    // A signal handler can interrupt the wait while the child still runs, so EINTR only repeats
    // it.
    if (errno != EINTR) return -1;
  }
  // SIGKILL (9) gives 137, which a plain exit code of 137 would also give.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace vellix::process
