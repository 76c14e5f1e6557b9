#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

// Shared by the fuzz targets.

// A property that fails is a finding, reported like a crash so libFuzzer keeps the input.
#define FUZZ_REQUIRE(condition)                                                             \
  do {                                                                                      \
    if (!(condition)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                         \
    }                                                                                       \
  } while (false)

namespace vellix::fuzz {

// A fresh private folder for a target's files, in memory-backed storage when there is one (so a
// write's fsync costs nothing), removed when the process ends.
inline std::filesystem::path scratchFolder(const char* name) {
  static std::filesystem::path folder;
  const std::filesystem::path base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
  std::string pattern = (base / (std::string("vellix-fuzz-") + name + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  folder = pattern;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  });
  return folder;
}

// The rule a manifest path component must pass, written out here on its own so the targets check the
// code against it rather than against itself.
inline bool isSafePathComponent(const std::string& component) {
  return !component.empty() && component != "." && component != ".." && component.find('/') == std::string::npos &&
         component.find('\0') == std::string::npos;
}

}  // namespace vellix::fuzz
