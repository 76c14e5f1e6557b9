#include "dorvel/update/manifest_listing.h"

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/update/update_test_support.h"

namespace dorvel::update {
namespace {

using test::fileEntry;
using test::linkEntry;

std::string joinedPath(const ManifestFile& file) {
  std::string path;
  for (const std::string& component : file.path()) path += (path.empty() ? "" : "/") + component;
  return path;
}

ManifestFile withMode(ManifestFile file, std::string attributes) {
  file.set_attributes(std::move(attributes));
  return file;
}

// What a listing holds: each entry's path and the entry itself, in listing order.
ManifestFiles entriesOf(const ManifestListing& listing) {
  ManifestFiles entries;
  for (std::size_t index = 0; index < listing.size(); ++index) {
    entries.emplace_back(std::string(listing.key(index)), listing.file(index));
  }
  return entries;
}

void expectSameEntries(const ManifestFiles& actual, const ManifestFiles& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t index = 0; index < actual.size(); ++index) {
    SCOPED_TRACE(expected[index].first);
    EXPECT_EQ(actual[index].first, expected[index].first);
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(actual[index].second, expected[index].second))
        << actual[index].second.DebugString() << " instead of " << expected[index].second.DebugString();
  }
}

struct ListingCase {
  const char* name;
  std::vector<ManifestFile> listed;  // in manifest order
  ManifestFiles expected;            // path and entry, in listing order
  std::vector<std::string> absent;   // paths that must not be found
};

std::vector<ListingCase> listingCases() {
  const ManifestFile a1 = fileEntry({"a"}, "first");
  const ManifestFile a2 = withMode(fileEntry({"a"}, "second"), "755");
  const ManifestFile a3 = linkEntry({"a"}, "b");
  const ManifestFile b = fileEntry({"b"}, "b");
  const ManifestFile deep = fileEntry({"x", "y", "z.txt"}, "deep");
  const ManifestFile dotted = fileEntry({"a.b"}, "dotted");
  const ManifestFile nested = fileEntry({"a", "b"}, "nested");
  const ManifestFile spaced = fileEntry({"with space", "tab\there"}, "odd");
  const ManifestFile backslashed = fileEntry({"Data\\Plugins\\log.txt"}, "one name");
  const ManifestFile unicode = fileEntry({"d\xc3\xa9j\xc3\xa0", "\xe6\x96\x87\xe4\xbb\xb6"}, "utf-8");
  const ManifestFile highBytes = fileEntry({"\xff\xfe"}, "bytes");
  const ManifestFile upper = [] {
    ManifestFile file = fileEntry({"UPPER"}, "case");
    for (char& c : *file.mutable_hash()) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return file;
  }();
  const ManifestFile bare = [] {
    ManifestFile file;
    file.add_path("bare");
    return file;
  }();
  const ManifestFile longLink = linkEntry({"far", "link"}, std::string(1 << 20, 'l'));
  return {
      {"empty", {}, {}, {"", "a"}},
      {"one file", {deep}, {{"x/y/z.txt", deep}}, {"x", "x/y", "y/z.txt", "x/y/z.tx", "x/y/z.txt/"}},
      {"a path listed twice keeps its first place and its last entry",
       {a1, b, a2},
       {{"a", a2}, {"b", b}},
       {}},
      {"a path listed three times, last as a link",
       {b, a1, deep, a2, a3},
       {{"b", b}, {"a", a3}, {"x/y/z.txt", deep}},
       {}},
      {"the same entry listed twice", {b, b}, {{"b", b}}, {}},
      {"paths that are prefixes of each other",
       {nested, dotted, a1},
       {{"a/b", nested}, {"a.b", dotted}, {"a", a1}},
       {"a/", "a/b/c", "a.", "a/a"}},
      {"odd names",
       {spaced, backslashed, unicode, highBytes},
       {{"with space/tab\there", spaced},
        {"Data\\Plugins\\log.txt", backslashed},
        {"d\xc3\xa9j\xc3\xa0/\xe6\x96\x87\xe4\xbb\xb6", unicode},
        {"\xff\xfe", highBytes}},
       {"Data/Plugins/log.txt", "with space"}},
      {"a digest in capitals is kept as listed", {upper}, {{"UPPER", upper}}, {"upper"}},
      {"an entry with nothing but its path", {bare}, {{"bare", bare}}, {}},
      {"a long link target", {longLink, b}, {{"far/link", longLink}, {"b", b}}, {"far"}},
  };
}

TEST(ManifestListingTest, KeepsEveryPathOnceWithItsLastEntryAtItsFirstPlace) {
  for (const ListingCase& listingCase : listingCases()) {
    SCOPED_TRACE(listingCase.name);
    ComponentManifest manifest = test::component(listingCase.listed);
    // Each is a listing a sound manifest may hold (a listed component lists at least one file).
    if (!listingCase.listed.empty()) {
      ASSERT_EQ(checkManifest(test::manifestReply(manifest, test::absent(), test::absent(), test::absent())),
                std::nullopt);
    }

    const ManifestListing listing(manifest.files());
    expectSameEntries(entriesOf(listing), listingCase.expected);
    for (std::size_t index = 0; index < listingCase.expected.size(); ++index) {
      EXPECT_EQ(listing.position(listingCase.expected[index].first), index);
      EXPECT_EQ(listing.hash(index), listingCase.expected[index].second.hash());
      EXPECT_EQ(listing.isLink(index), !listingCase.expected[index].second.link().empty());
    }
    for (const std::string& path : listingCase.absent) EXPECT_EQ(listing.position(path), std::nullopt) << path;

    // Entries already paired with their paths give the same listing.
    ManifestFiles paired;
    for (const ManifestFile& file : listingCase.listed) paired.emplace_back(joinedPath(file), file);
    expectSameEntries(entriesOf(ManifestListing(paired)), listingCase.expected);
  }
}

TEST(ManifestListingTest, AHugeListingFindsEveryPathAtItsPlace) {
  constexpr int kFiles = 100'000;
  ComponentManifest manifest = test::component({});
  for (int i = 0; i < kFiles; ++i) {
    ManifestFile* file = manifest.add_files();
    // Not listed in path order, and every tenth path listed a second time further on.
    file->add_path("d" + std::to_string(i % 97));
    file->add_path("f" + std::to_string(i));
    file->set_hash(std::to_string(i));
    file->set_size(i);
    if (i % 10 == 0) {
      ManifestFile* again = manifest.add_files();
      *again = *file;
      again->set_hash("again " + std::to_string(i));
    }
  }
  const ManifestListing listing(manifest.files());
  ASSERT_EQ(listing.size(), static_cast<std::size_t>(kFiles));
  for (int i = 0; i < kFiles; ++i) {
    const std::string key = "d" + std::to_string(i % 97) + "/f" + std::to_string(i);
    const auto position = listing.position(key);
    ASSERT_EQ(position, static_cast<std::size_t>(i)) << key;
    ASSERT_EQ(listing.hash(*position), (i % 10 == 0 ? "again " : "") + std::to_string(i));
    ASSERT_EQ(listing.file(*position).size(), i);
  }
  EXPECT_EQ(listing.position("d0/f"), std::nullopt);
  EXPECT_EQ(listing.position("d0/f" + std::to_string(kFiles)), std::nullopt);
}

}  // namespace
}  // namespace dorvel::update
