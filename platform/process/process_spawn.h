#pragma once

#include <sys/types.h>

#include <string>
#include <variant>
#include <vector>

// Starting a program without a shell, shared by the desktop and the updater program (no Qt here).
namespace vellix::process {

// `environment` entries are "NAME=value"; `inherited` ones are overridden by `added` ones of the
// same name. Standard input, output and error are /dev/null: started programs outlive our
// terminal and pipes, and what they print is not used.
struct SpawnRequest {
  std::string executable;
  std::vector<std::string> arguments;  // without the program name
  std::vector<std::string> addedEnvironment;
};

// The started process's id, or the system's reason why it could not be started (missing file,
// not executable...), as "<executable>: <strerror>".
std::variant<pid_t, std::string> spawn(const SpawnRequest& request);

// The process's exit code, or 128 + the signal number when a signal ended it, or -1 when it is not
// a child of this process. Blocks.
int waitForExit(pid_t pid);

}  // namespace vellix::process
