#pragma once

// A component's listed files, held compactly for the comparison: the text of every entry (its
// "/"-joined path, digest, mode and link target) back to back in one buffer, each entry a few
// offsets into it, and a table of entry positions by path (open addressing, a few bytes per entry).
// A large install lists a hundred thousand files; as protocol messages they take several times the
// memory (one object and several strings per file), and the comparison keeps the listing for as
// long as an update may follow.
//
// A path listed more than once keeps the place of its first listing and the content of its last.
// Paths are built from components that passed readManifest's checks (none empty, none holding
// "/"), so an entry's components are its path split at "/".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dorvel/update/update_files_info.h"

namespace dorvel::update {

class ManifestListing {
 public:
  class Builder;

  ManifestListing() = default;
  // In manifest order, repeated paths included.
  explicit ManifestListing(const ManifestFiles& files);

  std::size_t size() const { return entries_.size(); }
  std::string_view key(std::size_t index) const;
  std::string_view hash(std::size_t index) const;
  // The octal mode text, empty when the manifest gives none.
  std::string_view attributes(std::size_t index) const;
  bool isLink(std::size_t index) const { return entries_[index].linkSize > 0; }
  // The entry as the manifest listed it.
  ManifestFile file(std::size_t index) const;
  // The entry listed under `key`, if any.
  std::optional<std::size_t> position(std::string_view key) const;

 private:
  // Offsets fit in 32 bits: a manifest arrives in one message of at most 64 MiB.
  struct Entry {
    std::uint32_t offset;  // of the path; the digest, the mode and the link target follow it
    std::uint32_t keySize;
    std::uint32_t hashSize;
    std::uint32_t attributesSize;
    std::uint32_t linkSize;
    std::int32_t size;
  };

  template <typename AppendKey>
  void append(const ManifestFile& file, AppendKey appendKey);
  void dropRepeatedPaths();
  // Fills slots_ with the first listing of each path, in listing order; a later listing of a path
  // hands its content to the first one and is marked in `repeated`. Answers whether any was.
  bool indexEntries(std::vector<bool>& repeated);
  // The slot of `key` in slots_, or the empty slot where it would go.
  std::size_t slotOf(std::string_view key) const;

  std::string text_;
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> slots_;  // position in entries_ + 1, or 0 when empty; a power of two
};

// Takes a manifest's entries one at a time, in manifest order, repeated paths included, so that a
// listing can be read straight from the manifest's wire form.
class ManifestListing::Builder {
 public:
  // Room for `bytes` more of entry text (paths, digests, modes and link targets), so that the buffer
  // does not hold its text twice while it grows.
  void reserve(std::size_t bytes);
  void add(const ManifestFile& file);
  ManifestListing build() &&;

 private:
  ManifestListing listing_;
};

// One component of the reply, as the comparison keeps it.
struct ListedComponent {
  bool exist = false;
  std::string version;
  std::string endpoint;
  std::string changeLog;
  ManifestListing files;
};

}  // namespace dorvel::update
