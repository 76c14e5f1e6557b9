// The update manifest as the gateway sends it (protocol bytes): parsing, the path and link checks,
// and for a manifest that passes them, the comparison's plan against a fixed installed folder. The
// plan only names listed paths, and only what passed the checks reaches it. Nothing touches the
// file system.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "dorvel/update/file_walk.h"
#include "dorvel/update/update_files_manager.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using namespace dorvel::update;

std::string keyOf(const ManifestFile& file) {
  std::string key;
  for (const std::string& component : file.path()) key += (key.empty() ? "" : "/") + component;
  return key;
}

void planComponent(const ComponentManifest& manifest) {
  const auto installedFolder = [] {
    return detail::HashedFiles{{"bin/Vellix", {0x00}}, {"lib/old.so", {0x11}}, {"Resources/seal.json", {0x22}},
                               {"Resources/a.txt", {0x33}}};
  };
  detail::HashedFiles installed = installedFolder();
  const detail::ComparisonPlan plan = detail::planComparison(ManifestListing(manifest.files()), installed);
  std::unordered_set<std::string> listed;
  for (const ManifestFile& file : manifest.files()) {
    for (const std::string& component : file.path()) FUZZ_REQUIRE(vellix::fuzz::isSafePathComponent(component));
    listed.insert(keyOf(file));
  }
  for (const auto& [key, file] : plan.filesToUpdate) {
    FUZZ_REQUIRE(listed.contains(key) && file.link().empty());
  }
  for (const ManifestFile& link : plan.linkEntries) FUZZ_REQUIRE(listed.contains(keyOf(link)) && !link.link().empty());
  for (const std::string& key : plan.filesToDelete) FUZZ_REQUIRE(!listed.contains(key));
  detail::HashedFiles staged = installedFolder();
  const ManifestFiles toDownload = detail::planComparison(ManifestListing(plan.filesToUpdate), staged).filesToUpdate;
  FUZZ_REQUIRE(toDownload.size() <= plan.filesToUpdate.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  GetDesktopVersionReply reply;
  if (!reply.ParseFromArray(data, static_cast<int>(size))) return 0;
  if (checkManifest(reply)) return 0;
  for (const ComponentManifest* manifest :
       {&reply.updaterbitsversioninfo(), &reply.studiobitsversioninfo(), &reply.desktopbitsversioninfo(),
        &reply.launcherbitsversioninfo()}) {
    if (manifest->exist()) planComponent(*manifest);
  }
  return 0;
}
