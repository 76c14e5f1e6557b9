#pragma once

// Resident memory of a process, read from its status in /proc.

#include <sys/types.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace vellix::bench {

// "VmHWM" (the peak), "VmRSS" (now) or "RssFile" (mapped files: the libraries' code) of `process`
// ("self" or a process id), in MiB; 0 when it cannot be read.
inline double residentMebibytes(const std::string& field, const std::string& process = "self") {
  std::ifstream status("/proc/" + process + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::atof(line.c_str() + field.size() + 1) / 1024.0;
  }
  return 0;
}

inline double residentMebibytes(const std::string& field, pid_t process) {
  return residentMebibytes(field, std::to_string(process));
}

}  // namespace vellix::bench
