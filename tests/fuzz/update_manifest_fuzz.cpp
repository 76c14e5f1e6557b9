// The update manifest as the gateway sends it (protocol bytes), read straight into the comparison's
// listings, against protobuf's own parse of the whole reply: bytes protobuf refuses are refused,
// and a reply protobuf takes gives the same components, entry for entry, or a refusal by the path
// and link checks. For a manifest that passes them, the comparison's plan against a fixed installed
// folder only names listed paths, and only what passed the checks reaches it. Nothing touches the
// file system.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "dorvel/update/file_walk.h"
#include "dorvel/update/manifest_reader.h"
#include "dorvel/update/update_files_manager.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using namespace dorvel::update;

std::string keyOf(const ManifestFile& file) {
  std::string key;
  for (const std::string& component : file.path()) key += (key.empty() ? "" : "/") + component;
  return key;
}

bool sameFile(const ManifestFile& a, const ManifestFile& b) {
  return a.hash() == b.hash() && a.size() == b.size() && a.attributes() == b.attributes() && a.link() == b.link();
}

// The component read from the bytes holds what protobuf parsed, its files listed as a listing of
// them paired with their paths would be.
void requireSameComponent(const ComponentManifest& parsed, const ListedComponent& read) {
  FUZZ_REQUIRE(read.exist == parsed.exist() && read.version == parsed.version() && read.endpoint == parsed.endpoint() &&
               read.changeLog == parsed.changelog());
  ManifestFiles paired;
  for (const ManifestFile& file : parsed.files()) paired.emplace_back(keyOf(file), file);
  const ManifestListing expected(paired);
  FUZZ_REQUIRE(read.files.size() == expected.size());
  for (std::size_t index = 0; index < expected.size(); ++index) {
    FUZZ_REQUIRE(read.files.key(index) == expected.key(index));
    FUZZ_REQUIRE(sameFile(read.files.file(index), expected.file(index)));
  }
}

void planComponent(const ComponentManifest& manifest, const ListedComponent& read) {
  const auto installedFolder = [] {
    return detail::HashedFiles{
        {"bin/Vellix", {0x00}}, {"lib/old.so", {0x11}}, {"Resources/seal.json", {0x22}}, {"Resources/a.txt", {0x33}}};
  };
  detail::HashedFiles installed = installedFolder();
  const detail::ComparisonPlan plan = detail::planComparison(read.files, installed);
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
  const ListedManifest read = readManifest(std::string_view(reinterpret_cast<const char*>(data), size));
  GetDesktopVersionReply reply;
  if (!reply.ParseFromArray(data, static_cast<int>(size))) {
    FUZZ_REQUIRE(read.refusal == "The update manifest cannot be read");
    return 0;
  }
  FUZZ_REQUIRE(read.refusal != "The update manifest cannot be read");
  if (read.refusal) return 0;
  const ComponentManifest* parsed[] = {&reply.updaterbitsversioninfo(), &reply.studiobitsversioninfo(),
                                       &reply.desktopbitsversioninfo(), &reply.launcherbitsversioninfo()};
  const ListedComponent* listed[] = {&read.updater, &read.studio, &read.desktop, &read.launcher};
  for (std::size_t index = 0; index < 4; ++index) {
    requireSameComponent(*parsed[index], *listed[index]);
    if (parsed[index]->exist()) planComponent(*parsed[index], *listed[index]);
  }
  return 0;
}
