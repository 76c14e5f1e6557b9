// Stands in for a started program in tests: writes its arguments (without the program name), each
// followed by a NUL byte, to the file named by VELLIX_RECORD_FILE, then exits 0.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  const char* path = std::getenv("VELLIX_RECORD_FILE");
  if (path == nullptr) return 1;
  // Written to a part file and renamed, so a reader never sees half the arguments.
  const std::string part = std::string(path) + ".part";
  {
    std::ofstream record(part, std::ios::binary | std::ios::trunc);
    for (int index = 1; index < argc; ++index) record << argv[index] << '\0';
  }
  return std::rename(part.c_str(), path) == 0 ? 0 : 1;
}
