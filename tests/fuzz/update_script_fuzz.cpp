// The update script's escaping as a property: for any file, folder and link names, mode and link
// target, the generator either refuses them or writes a script that loads in the updater's Lua 5.4
// state and hands every host function exactly the original bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "dorvel/update_script/update_script.h"
#include "platform/updater/script_host.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/update_script/recording_host.h"

namespace {

namespace fs = std::filesystem;
using File = GetDesktopVersionReply::File;

// Set once in LLVMFuzzerInitialize. The generator gets both folders as roots, and the expected
// calls are built from the same two.
fs::path staging;
fs::path target;

// Takes one to four digits from 0 to 7: "755" and "0755" pass, while "", "888" and "00755" do not.
// A mode that passes can go through std::stoi in base 8 without throwing.
bool isStrictOctal(const std::string& mode) {
  if (mode.empty() || mode.size() > 4) return false;
  for (const char digit : mode) {
    if (digit < '0' || digit > '7') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const fs::path root = vellix::fuzz::scratchFolder("update-script");
  staging = root / "staging";
  target = root / "target";
  fs::create_directories(staging);
  fs::create_directories(target);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  // The order and the length limits of these reads decide how an input is split, so changing them
  // gives saved inputs another meaning. The mode may be six characters long, two more than
  // isStrictOctal takes.
  const std::string folder = input.ConsumeRandomLengthString(64);
  const std::string name = input.ConsumeRandomLengthString(64);
  const std::string mode = input.ConsumeRandomLengthString(6);
  const std::string deleted = input.ConsumeRandomLengthString(64);
  const std::string linkName = input.ConsumeRandomLengthString(64);
  const std::string linkTarget = input.ConsumeRemainingBytesAsString();

  File copied;
  copied.add_path(folder);
  copied.add_path(name);
  copied.set_attributes(mode);
  File link;
  link.add_path(folder);
  link.add_path(linkName);
  link.set_link(linkTarget);
  // The deletion list takes a joined path, so a slash inside either name makes further components.
  const std::string deletedPath = folder + "/" + deleted;

  const dorvel::ScriptGeneration generated =
      dorvel::generateSelfUpdateScript({deletedPath}, {copied}, {link}, staging, target);

  // Checks each piece between slashes, empty ones too: "a//b" gives "a", "" and "b". For the last
  // piece slash is npos, so the length runs past the end and substr takes what is left.
  bool deletedSafe = true;
  for (std::size_t start = 0;;) {
    const std::size_t slash = deletedPath.find('/', start);
    deletedSafe = deletedSafe && vellix::fuzz::isSafePathComponent(deletedPath.substr(start, slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  const bool namesSafe = vellix::fuzz::isSafePathComponent(folder) && vellix::fuzz::isSafePathComponent(name) &&
                         vellix::fuzz::isSafePathComponent(linkName);
  // An empty mode is allowed and means that no change_mode call is expected.
  if (!namesSafe || !deletedSafe || (!mode.empty() && !isStrictOctal(mode)) || linkTarget.empty() ||
      linkTarget.front() == '/' || linkTarget.find('\0') != std::string::npos) {
    FUZZ_REQUIRE(generated.error);
    return 0;
  }
  if (generated.error) return 0;  // a name the file system refuses, or a link target that leaves the folder

  vellix::test::RecordingHost host;
  const auto failure = vellix::updater::runScript(generated.script, host);
  FUZZ_REQUIRE(!failure);

  const fs::path destination = target / folder / name;
  std::vector<std::vector<std::string>> expected = {
      {"delete_file", (target / folder / deleted).string()},
      {"create_directory", (target / folder).string()},
      {"copy_file", (staging / folder / name).string(), destination.string()},
  };
  if (!mode.empty()) {
    // The host gets the mode as decimal text: "755" becomes "493", which is 7*64 + 5*8 + 5.
    expected.push_back({"change_mode", destination.string(), std::to_string(std::stoi(mode, nullptr, 8))});
  }
  expected.push_back({"create_symbol", (target / folder).string(), linkTarget, linkName});
  // The whole list is compared, so a missing, additional or reordered call fails as a wrong
  // argument does.
  FUZZ_REQUIRE(host.calls == expected);
  return 0;
}
