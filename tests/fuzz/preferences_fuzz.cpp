// The preferences file as read from disk: any content is read into a store object, its entries are
// looked up in every kind, and the next write either keeps the file's entries or sets a corrupt file
// aside.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "dorvel/utils/shared_preference.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

std::filesystem::path configFolder;

std::filesystem::path preferencesFile() { return configFolder / "vellix" / "preferences.json"; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  configFolder = vellix::fuzz::scratchFolder("preferences");
  std::filesystem::create_directories(configFolder / "vellix");
  // Every input of the run reads and writes this folder's preferences, so it holds for the whole process.
  ::setenv("XDG_CONFIG_HOME", configFolder.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    std::ofstream file(preferencesFile(), std::ios::binary);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto preferences = dorvel::SharedPreference::getInstance();
  for (const dorvel::PreferenceKey& key :
       {dorvel::PreferenceKey{"SOFTWARE", "vellix", "Desktop", "CLIENT_ID"}, dorvel::PreferenceKey{"a"},
        dorvel::PreferenceKey{"SOFTWARE", "vellix", "Desktop", "TOKEN"}}) {
    (void)preferences->getString(key);
    (void)preferences->getBytes(key);
    (void)preferences->getInt64(key);
  }
  FUZZ_REQUIRE(preferences->setInt64({"fuzz", "written"}, 1));
  FUZZ_REQUIRE(dorvel::SharedPreference::getInstance()->getInt64({"fuzz", "written"}) == 1);
  // A corrupt file is kept aside whole; each input's is removed, so the next one finds the name free.
  const std::filesystem::path aside = preferencesFile().string() + ".corrupt";
  if (std::filesystem::exists(aside)) {
    std::ifstream kept(aside, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    FUZZ_REQUIRE(text == std::string(reinterpret_cast<const char*>(data), size));
    std::filesystem::remove(aside);
  }
  return 0;
}
