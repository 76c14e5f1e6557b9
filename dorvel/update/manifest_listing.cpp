#include "dorvel/update/manifest_listing.h"

#include <algorithm>
#include <numeric>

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
  byKey_.resize(entries_.size());
  std::iota(byKey_.begin(), byKey_.end(), 0u);
  // Ties by position, so that each run of one path is in listing order.
  std::sort(byKey_.begin(), byKey_.end(), [&](std::uint32_t left, std::uint32_t right) {
    const std::string_view leftKey = key(left);
    const std::string_view rightKey = key(right);
    return leftKey < rightKey || (leftKey == rightKey && left < right);
  });
  bool anyRepeated = false;
  std::vector<bool> repeated(entries_.size(), false);
  for (std::size_t run = 0; run < byKey_.size();) {
    std::size_t end = run + 1;
    while (end < byKey_.size() && key(byKey_[end]) == key(byKey_[run])) repeated[byKey_[end++]] = true;
    if (end - run > 1) {
      // The first listing keeps its place and takes the last one's content (its path is the same).
      entries_[byKey_[run]] = entries_[byKey_[end - 1]];
      anyRepeated = true;
    }
    run = end;
  }
  if (!anyRepeated) return;
  // The repeats leave, in place; the index follows the entries to their new places. Their text
  // stays in the buffer, unreferenced: repeats are rare.
  std::vector<std::uint32_t> newPosition(entries_.size());
  std::uint32_t kept = 0;
  for (std::uint32_t index = 0; index < entries_.size(); ++index) {
    if (repeated[index]) continue;
    newPosition[index] = kept;
    entries_[kept++] = entries_[index];
  }
  entries_.resize(kept);
  std::uint32_t indexed = 0;
  for (const std::uint32_t index : byKey_) {
    if (!repeated[index]) byKey_[indexed++] = newPosition[index];
  }
  byKey_.resize(indexed);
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
  const auto found = std::lower_bound(byKey_.begin(), byKey_.end(), wanted,
                                      [&](std::uint32_t index, std::string_view key) { return this->key(index) < key; });
  if (found == byKey_.end() || key(*found) != wanted) return std::nullopt;
  return *found;
}

ListedComponent::ListedComponent(const ComponentManifest& manifest)
    : exist(manifest.exist()),
      version(manifest.version()),
      endpoint(manifest.endpoint()),
      changeLog(manifest.changelog()),
      files(manifest.files()) {}

}  // namespace dorvel::update
