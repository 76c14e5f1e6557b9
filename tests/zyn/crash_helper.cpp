// Crashes after libzyn's crash handler was installed with the crash-log path given as argument.
#include <csignal>

#include "platform/zyn/zyn.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  zyn_context_set("zyn.crash.log_file_path", argv[1]);
  zyn_context_set("zyn.pipes.beta.amount", "0");
  zyn_initialize();
  std::raise(SIGSEGV);
  return 0;
}
