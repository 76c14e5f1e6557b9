/*
 * Configures libzyn as a client of the pipe named in the environment, dumps that environment to a
 * file on request, and writes output lines whole even when several threads print.
 */
#include "tools/standins/standin_pipe.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

extern char** environ;

#include "platform/zyn/zyn.h"

namespace vellix::standin {

void recordEnvironmentIfAsked() {
  const char* path = std::getenv("VELLIX_STANDIN_RECORD");
  if (path == nullptr || path[0] == '\0') return;
  std::ofstream record(path, std::ios::binary | std::ios::trunc);
  for (char** entry = environ; *entry != nullptr; ++entry) record << *entry << '\0';
}

std::string connectToPipe() {
  const char* name = std::getenv("ZYN_PIPE_NAME");
  if (name == nullptr || name[0] == '\0') return "ZYN_PIPE_NAME is not set";
  zyn_context_set("zyn.pipes.beta.host", "false");
  zyn_context_set("zyn.pipes.beta.amount", "1");
  zyn_context_set("zyn.pipes.beta.0.name", name);
  zyn_initialize();
  // The outcome is read back from the context after zyn_initialize; any text but "true" becomes an
  // error naming the pipe.
  char* connected = zyn_context_get("zyn.pipes.beta.0.connected");
  std::string answer = std::string(connected) == "true" ? "" : std::string("cannot connect to ") + name;
  // The text belongs to libzyn, so it goes back only after the comparison has read it.
  zyn_release(connected);
  return answer;
}

void printLine(const std::string& line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace vellix::standin
