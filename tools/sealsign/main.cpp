/*
 * Turns the command line into one call of the sealsign functions and the result into an exit
 * status: 0 for success, 1 for a failed operation, 2 for arguments that fit no command.
 */
#include <cstdio>
#include <string_view>

#include "tools/sealsign/sealsign.h"

namespace {

int usage() {
  std::fputs(
      "usage: sealsign keygen <private-out> <public-out>\n"
      "       sealsign sign <private-key> <input.json> <output.json>\n"
      "       sealsign public-key-source <public-key> <output.inc>\n",
      stderr);
  return 2;
}

int report(const sealsign::Failure& failure) {
  if (!failure) return 0;
  std::fprintf(stderr, "sealsign: %s\n", failure->c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string_view command = argv[1];
  // argc includes the program name and the command, so two paths make 4.
  if (command == "keygen" && argc == 4) return report(sealsign::generateKeyPair(argv[2], argv[3]));
  if (command == "sign" && argc == 5) return report(sealsign::signFile(argv[2], argv[3], argv[4]));
  if (command == "public-key-source" && argc == 4) return report(sealsign::writePublicKeySource(argv[2], argv[3]));
  return usage();
}
