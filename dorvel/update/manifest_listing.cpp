/*
 * Packs manifest entries into one text buffer with fixed-size records, then finds them by path
 * through a hash table of positions. Entries come in through the constructor or the Builder, and
 * both routes end in dropRepeatedPaths, which fills the table. Until that has run, position
 * answers nothing for entries already added. The views returned by key, hash and attributes point
 * into the buffer, so they last only as long as the listing stays unchanged.
 */
#include "dorvel/update/manifest_listing.h"

#include <algorithm>
#include <bit>
#include <functional>

namespace dorvel::update {

// Counted on top of the text already held, because one builder may be given several batches.
void ManifestListing::Builder::reserve(std::size_t bytes) { listing_.text_.reserve(listing_.text_.size() + bytes); }

void ManifestListing::Builder::add(const ManifestFile& file) {
  listing_.append(file, [&file](std::string& text) {
    for (int i = 0; i < file.path_size(); ++i) {
      if (i > 0) text += '/';
      text += file.path(i);
    }
  });
}

ManifestListing ManifestListing::Builder::build() && {
  listing_.dropRepeatedPaths();
  return std::move(listing_);
}

// The key of each pair is stored as the path; the path components inside the message are not read
// here.
ManifestListing::ManifestListing(const ManifestFiles& files) {
  // Sized first, so that the buffer never holds twice its text while it grows.
  std::size_t textSize = 0;
  for (const auto& [key, file] : files) {
    textSize += key.size() + file.hash().size() + file.attributes().size() + file.link().size();
  }
  text_.reserve(textSize);
  entries_.reserve(files.size());
  for (const auto& entry : files) {
    append(entry.second, [&entry](std::string& text) { text += entry.first; });
  }
  dropRepeatedPaths();
}

template <typename AppendKey>
void ManifestListing::append(const ManifestFile& file, AppendKey appendKey) {
  // The text is written in the order path, digest, mode, link target, and the accessors find each
  // part by adding the sizes before it. With offset 100, a path of 3 bytes and a digest of 32, the
  // digest starts at 103 and the mode at 135.
  Entry entry{};
  entry.offset = static_cast<std::uint32_t>(text_.size());
  appendKey(text_);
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

// For paths a, b, a the first pass copies the third record over the first and marks index 2; the
// loop then keeps two records. Dropping records shifts later positions, so the table has to be
// filled again.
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
    // A slot holds position plus one, which leaves 0 free to mean empty. Three entries get 8
    // slots, since 6 is rounded up to a power of two.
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

// Linear probing, wrapped by the mask. It needs a table that is not empty, and it ends because at
// least half of the slots stay free.
std::size_t ManifestListing::slotOf(std::string_view wanted) const {
  const std::size_t mask = slots_.size() - 1;
  const std::size_t hashed = std::hash<std::string_view>{}(wanted);
  for (std::size_t slot = hashed & mask;; slot = (slot + 1) & mask) {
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

std::string_view ManifestListing::attributes(std::size_t index) const {
  const Entry& entry = entries_[index];
  return std::string_view(text_).substr(entry.offset + entry.keySize + entry.hashSize, entry.attributesSize);
}

ManifestFile ManifestListing::file(std::size_t index) const {
  const Entry& entry = entries_[index];
  const std::string_view text = std::string_view(text_).substr(entry.offset);
  ManifestFile file;
  const std::string_view path = text.substr(0, entry.keySize);
  // For "a/b" the rounds start at 0 and 2 and add "a" and "b"; the next start, 4, is past the size
  // 3 and ends the loop.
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
  // An empty listing has no slots, and slotOf cannot probe a table of size 0.
  if (slots_.empty()) return std::nullopt;
  const std::uint32_t slot = slots_[slotOf(wanted)];
  if (slot == 0) return std::nullopt;
  return slot - 1;
}

}  // namespace dorvel::update
