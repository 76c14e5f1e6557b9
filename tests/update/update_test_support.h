/*
 * Builds release manifests in memory, so that a test can describe a release without serving it.
 * File and link records go into a component, four components go into one reply, and the reply is
 * serialized to the bytes a files manager is constructed from. Hash and size are taken from the
 * content a test passes, so writing the same content with `put` below the matching layout folder
 * gives a file that agrees with its entry.
 */
#pragma once

// Shared by the update tests: digests, manifest records and a temporary install layout.

#include <openssl/evp.h>

#include <QCoro/QCoroTask>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "dorvel/update/update_files_manager.h"
#include "tests/support/test_support.h"

namespace dorvel::update::test {

// Writes the high half of each byte first, in lowercase, so the byte 0x0a becomes "0a" and the
// 16-byte MD5 digest becomes 32 characters. The buffer fits the largest digest, but just the
// `length` bytes that were filled in are read.
inline std::string md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += "0123456789abcdef"[digest[i] >> 4];
    hex += "0123456789abcdef"[digest[i] & 15];
  }
  return hex;
}

// The content itself is not kept, just its hash and length: "new bytes\n" gives size 10.
inline ManifestFile fileEntry(std::vector<std::string> path, const std::string& content, std::string attributes = "") {
  ManifestFile file;
  for (auto& part : path) file.add_path(part);
  file.set_hash(md5Hex(content));
  file.set_size(static_cast<int>(content.size()));
  file.set_attributes(std::move(attributes));
  return file;
}

// Hash, size and attributes keep their protobuf defaults, so a link is told apart by its target.
inline ManifestFile linkEntry(std::vector<std::string> path, const std::string& target) {
  ManifestFile file;
  for (auto& part : path) file.add_path(part);
  file.set_link(target);
  return file;
}

inline ComponentManifest component(std::vector<ManifestFile> files, std::string endpoint = "https://127.0.0.1/x/",
                                   std::string version = "1.0.0") {
  ComponentManifest manifest;
  manifest.set_exist(true);
  manifest.set_version(std::move(version));
  manifest.set_endpoint(std::move(endpoint));
  for (auto& file : files) *manifest.add_files() = std::move(file);
  return manifest;
}

inline ComponentManifest absent() {
  ComponentManifest manifest;
  manifest.set_exist(false);
  return manifest;
}

// The release manifest of the four components.
inline GetDesktopVersionReply manifestReply(ComponentManifest updater, ComponentManifest studio,
                                            ComponentManifest desktop, ComponentManifest launcher) {
  GetDesktopVersionReply reply;
  *reply.mutable_updaterbitsversioninfo() = std::move(updater);
  *reply.mutable_studiobitsversioninfo() = std::move(studio);
  *reply.mutable_desktopbitsversioninfo() = std::move(desktop);
  *reply.mutable_launcherbitsversioninfo() = std::move(launcher);
  return reply;
}

// The reply in the wire form the gateway client hands over.
inline korvan::Encoded<GetDesktopVersionReply> encoded(const GetDesktopVersionReply& reply) {
  return {reply.SerializeAsString()};
}

// Writes a file, creating its folders.
inline void put(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  vellix::test::writeFile(path, content);
}

// An install layout inside a temporary folder: support/{updater,studio,launcher}, Vellix/ as the
// desktop install folder and a private temporary folder.
struct TempInstall {
  // Deletes the folder with this object, which must therefore outlive whatever still works on the
  // layout.
  QTemporaryDir dir;
  std::filesystem::path root() const { return dir.path().toStdString(); }
  // Composes paths and creates nothing; a test makes the folders it needs.
  InstallLayout layout() const {
    return InstallLayout{root() / "support/updater", root() / "support/studio", root() / "support/launcher",
                         root() / "Vellix", root() / "tmp"};
  }
};

using vellix::test::await;

}  // namespace dorvel::update::test
