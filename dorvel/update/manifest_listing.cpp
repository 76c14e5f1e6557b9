#include "dorvel/update/manifest_listing.h"

#include <algorithm>
#include <bit>
#include <functional>

namespace dorvel::update {

namespace {

// The two kinds of listings: manifest entries, and entries already paired with their path.
std::size_t keySize(const ManifestFile& file) {
  std::size_t size = 0;
  for (const std::string& component : file.path()) size += component.size() + 1;
  return size == 0 ? 0 : size - 1;
}
void appendKey(const ManifestFile& file, std::string& text) {
  for (int i = 0; i < file.path_size(); ++i) {
    if (i > 0) text += '/';
    text += file.path(i);
  }
}
const ManifestFile& fileOf(const ManifestFile& file) { return file; }

std::size_t keySize(const ManifestFiles::value_type& entry) { return entry.first.size(); }
void appendKey(const ManifestFiles::value_type& entry, std::string& text) { text += entry.first; }
const ManifestFile& fileOf(const ManifestFiles::value_type& entry) { return entry.second; }

}  // namespace

ManifestListing::ManifestListing(const google::protobuf::RepeatedPtrField<ManifestFile>& files) { build(files); }

ManifestListing::ManifestListing(const ManifestFiles& files) { build(files); }

template <typename Listings>
void ManifestListing::build(const Listings& listings) {
  // Sized first, so that the buffer never holds twice its text while it grows.
  std::size_t textSize = 0;
  for (const auto& listing : listings) {
    const ManifestFile& file = fileOf(listing);
    textSize += keySize(listing) + file.hash().size() + file.attributes().size() + file.link().size();
  }
  text_.reserve(textSize);
  entries_.reserve(static_cast<std::size_t>(listings.size()));
  for (const auto& listing : listings) {
    const ManifestFile& file = fileOf(listing);
    Entry entry{};
    entry.offset = static_cast<std::uint32_t>(text_.size());
    appendKey(listing, text_);
    entry.keySize = static_cast<std::uint32_t>(text_.size() - entry.offset);
    entry.hashSize = static_cast<std::uint32_t>(file.hash().size());
    entry.attributesSize = static_cast<std::uint32_t>(file.attributes().size());
    entry.linkSize = static_cast<std::uint32_t>(file.link().size());
    entry.size = file.size();
    text_ += file.hash();
    text_ += file.attributes();
    text_ += file.link();
    entries_.push_back(entry);
  }
  dropRepeatedPaths();
}

void ManifestListing::dropRepeatedPaths() {
  std::vector<bool> repeated;
  if (!indexEntries(repeated)) return;
  // Their text stays in the buffer, unreferenced: repeats are rare.
  std::uint32_t kept = 0;
  for (std::uint32_t index = 0; index < entries_.size(); ++index) {
    if (!repeated[index]) entries_[kept++] = entries_[index];
  }
  entries_.resize(kept);
  indexEntries(repeated);
}

bool ManifestListing::indexEntries(std::vector<bool>& repeated) {
  // At most half full, so that a probe ends after a slot or two.
  slots_.assign(entries_.empty() ? 0 : std::bit_ceil(entries_.size() * 2), 0);
  bool anyRepeated = false;
  for (std::uint32_t index = 0; index < entries_.size(); ++index) {
    std::uint32_t& slot = slots_[slotOf(key(index))];
    if (slot == 0) {
      slot = index + 1;
      continue;
    }
    entries_[slot - 1] = entries_[index];  // the same path, so the first entry's key reads the same
    if (repeated.empty()) repeated.resize(entries_.size(), false);
    repeated[index] = true;
    anyRepeated = true;
  }
  return anyRepeated;
}

std::size_t ManifestListing::slotOf(std::string_view wanted) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = std::hash<std::string_view>{}(wanted) & mask;; slot = (slot + 1) & mask) {
    if (slots_[slot] == 0 || key(slots_[slot] - 1) == wanted) return slot;
  }
}

std::string_view ManifestListing::key(std::size_t index) const {
  const Entry& entry = entries_[index];
  return std::string_view(text_).substr(entry.offset, entry.keySize);
}

std::string_view ManifestListing::hash(std::size_t index) const {
  const Entry& entry = entries_[index];
  return std::string_view(text_).substr(entry.offset + entry.keySize, entry.hashSize);
}

ManifestFile ManifestListing::file(std::size_t index) const {
  const Entry& entry = entries_[index];
  const std::string_view text = std::string_view(text_).substr(entry.offset);
  ManifestFile file;
  const std::string_view path = text.substr(0, entry.keySize);
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    file.add_path(std::string(path.substr(start, end - start)));
    start = end + 1;
  }
  std::size_t at = entry.keySize;
  file.set_hash(std::string(text.substr(at, entry.hashSize)));
  at += entry.hashSize;
  file.set_attributes(std::string(text.substr(at, entry.attributesSize)));
  at += entry.attributesSize;
  file.set_link(std::string(text.substr(at, entry.linkSize)));
  file.set_size(entry.size);
  return file;
}

std::optional<std::size_t> ManifestListing::position(std::string_view wanted) const {
  if (slots_.empty()) return std::nullopt;
  const std::uint32_t slot = slots_[slotOf(wanted)];
  if (slot == 0) return std::nullopt;
  return slot - 1;
}

ListedComponent::ListedComponent(const ComponentManifest& manifest)
    : exist(manifest.exist()),
      version(manifest.version()),
      endpoint(manifest.endpoint()),
      changeLog(manifest.changelog()),
      files(manifest.files()) {}

}  // namespace dorvel::update
