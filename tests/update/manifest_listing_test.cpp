#include "dorvel/update/manifest_listing.h"
#include "dorvel/update/manifest_reader.h"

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
      {"a path listed twice keeps its first place and its last entry", {a1, b, a2}, {{"a", a2}, {"b", b}}, {}},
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
       {spaced, backslashed, unicode},
       {{"with space/tab\there", spaced},
        {"Data\\Plugins\\log.txt", backslashed},
        {"d\xc3\xa9j\xc3\xa0/\xe6\x96\x87\xe4\xbb\xb6", unicode}},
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
    const ListedManifest read =
        readManifest(test::manifestReply(manifest, test::absent(), test::absent(), test::absent()).SerializeAsString());
    // Each is a listing a sound manifest may hold (a listed component lists at least one file).
    if (!listingCase.listed.empty()) {
      ASSERT_EQ(read.refusal, std::nullopt);
    }

    const ManifestListing& listing = read.updater.files;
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
  ManifestListing::Builder builder;
  for (int i = 0; i < kFiles; ++i) {
    ManifestFile file;
    // Not listed in path order, and every tenth path listed a second time further on.
    file.add_path("d" + std::to_string(i % 97));
    file.add_path("f" + std::to_string(i));
    file.set_hash(std::to_string(i));
    file.set_size(i);
    builder.add(file);
    if (i % 10 == 0) {
      file.set_hash("again " + std::to_string(i));
      builder.add(file);
    }
  }
  const ManifestListing listing = std::move(builder).build();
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

// Bytes gRPC would have refused to parse as the reply are refused, whatever part they spoil.
TEST(ManifestReaderTest, BytesThatAreNotAReplyAreRefused) {
  const std::string sound =
      test::manifestReply(test::component({fileEntry({"a", "b"}, "b")}), test::absent(), test::absent(), test::absent())
          .SerializeAsString();
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"cut short", sound.substr(0, sound.size() - 1)},
      {"a component longer than the reply", std::string("\x0a\x05\x08\x01", 4)},
      {"a file entry longer than its component", std::string("\x0a\x04\x22\x02\x0a\x05", 6)},
      {"a path that is not UTF-8", std::string("\x0a\x05\x22\x03\x0a\x01\xff", 7)},
      {"a version that is not UTF-8", std::string("\x0a\x03\x12\x01\xff", 5)},
      {"a tag of zero", std::string("\x00", 1)},
      {"a field numbered zero", std::string("\x02\x00", 2)},
      {"a field numbered zero in a component", std::string("\x0a\x02\x02\x00", 4)},
      {"the end of a group never begun", "\x2c"},
      {"a group never ended, in a component", std::string("\x0a\x01\x2b", 3)},
      {"an unknown wire type", std::string("\x2e\x00", 2)},
      {"a length that does not end", std::string("\x0a\xff\xff\xff\xff\xff", 6)},
      {"a tag longer than five bytes", std::string("\x88\x80\x80\x80\x80\x00\x01", 7)},
      {"a component's length longer than five bytes", std::string("\x0a\x81\x80\x80\x80\x80\x00\x08", 8)},
      {"an unknown field's length longer than five bytes", std::string("\x42\x81\x80\x80\x80\x80\x00\x08", 8)},
      {"an unknown field's tag longer than five bytes, in a component",
       std::string("\x0a\x08\xa8\x80\x80\x80\x80\x00\x01\x00", 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GetDesktopVersionReply parsed;
    ASSERT_FALSE(parsed.ParseFromString(c.bytes)) << "protobuf itself takes these bytes";
    const ListedManifest read = readManifest(c.bytes);
    EXPECT_EQ(read.refusal, "The update manifest cannot be read");
    EXPECT_EQ(read.updater.files.size(), 0u);
  }
  const std::string tooLarge(static_cast<std::size_t>(korvan::kMaxReplyBytes) + 1, '\0');
  EXPECT_EQ(readManifest(tooLarge).refusal, "The update manifest is larger than a reply can be");
}

// However the reply's fields are laid out (a component in several parts, fields in any order,
// fields this version does not know), the components read are those protobuf parses.
TEST(ManifestReaderTest, ReadsWhatProtobufParsesHoweverTheFieldsAreLaidOut) {
  const ManifestFile a = fileEntry({"a"}, "a");
  const ManifestFile b = fileEntry({"d", "b"}, "b", "755");
  const ManifestFile link = linkEntry({"d", "current"}, "b");
  GetDesktopVersionReply first = test::manifestReply(test::component({a, b}, "https://first/", "1.0"), test::absent(),
                                                     test::absent(), test::absent());
  first.mutable_updaterbitsversioninfo()->set_changelog("first notes");
  GetDesktopVersionReply second;
  *second.mutable_updaterbitsversioninfo()->add_files() = withMode(a, "644");
  *second.mutable_updaterbitsversioninfo()->add_files() = link;
  second.mutable_updaterbitsversioninfo()->set_version("2.0");
  *second.mutable_launcherbitsversioninfo() = test::component({b}, "https://launcher/", "3.0");
  // Fields no version of the reply has, of every wire type, at both levels; and known numbers with
  // the wrong wire type, which protobuf keeps aside as unknown.
  const std::string unknownFields(
      "\x28\x07\x35\x01\x02\x03\x04\x39\x01\x02\x03\x04\x05\x06\x07\x08\x42\x02hi\x4b\x50\x01\x4c\x20\x01");
  const std::string unknownInComponent =
      std::string("\x0a", 1) + static_cast<char>(unknownFields.size()) + unknownFields;
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"in one part", first.SerializeAsString()},
      {"a component in two parts", first.SerializeAsString() + second.SerializeAsString()},
      {"the later part first", second.SerializeAsString() + first.SerializeAsString()},
      {"with fields it does not know",
       unknownFields + first.SerializeAsString() + unknownInComponent + second.SerializeAsString() + "\x08\x01"},
      {"nothing at all", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GetDesktopVersionReply parsed;
    ASSERT_TRUE(parsed.ParseFromString(c.bytes));
    const ListedManifest read = readManifest(c.bytes);
    ASSERT_EQ(read.refusal, std::nullopt);
    const std::pair<const ComponentManifest*, const ListedComponent*> components[] = {
        {&parsed.updaterbitsversioninfo(), &read.updater},
        {&parsed.studiobitsversioninfo(), &read.studio},
        {&parsed.desktopbitsversioninfo(), &read.desktop},
        {&parsed.launcherbitsversioninfo(), &read.launcher}};
    for (const auto& [expected, component] : components) {
      EXPECT_EQ(component->exist, expected->exist());
      EXPECT_EQ(component->version, expected->version());
      EXPECT_EQ(component->endpoint, expected->endpoint());
      EXPECT_EQ(component->changeLog, expected->changelog());
      ManifestFiles paired;
      for (const ManifestFile& file : expected->files()) paired.emplace_back(joinedPath(file), file);
      expectSameEntries(entriesOf(component->files), entriesOf(ManifestListing(paired)));
    }
  }
}

// The first fault named is that of the first component at fault, in the reply's order of
// components, wherever its bytes come; a component that does not exist is not checked.
TEST(ManifestReaderTest, NamesTheFirstFaultInTheOrderOfTheComponents) {
  GetDesktopVersionReply launcherAtFault;
  *launcherAtFault.mutable_launcherbitsversioninfo() = test::component({fileEntry({".."}, "x")});
  GetDesktopVersionReply studioAtFault;
  *studioAtFault.mutable_studiobitsversioninfo() = test::component({fileEntry({"a"}, "a", "9")});
  GetDesktopVersionReply existsAfterItsFiles;
  *existsAfterItsFiles.mutable_desktopbitsversioninfo()->add_files() = fileEntry({"a"}, "a");
  existsAfterItsFiles.mutable_desktopbitsversioninfo()->set_version("../up");
  GetDesktopVersionReply exists;
  exists.mutable_desktopbitsversioninfo()->set_exist(true);
  GetDesktopVersionReply absentAtFault;
  *absentAtFault.mutable_updaterbitsversioninfo() = test::component({linkEntry({"l"}, "/etc")});
  absentAtFault.mutable_updaterbitsversioninfo()->set_exist(false);
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {"launcher's bytes before the studio's", launcherAtFault.SerializeAsString() + studioAtFault.SerializeAsString(),
       "A studio manifest file has a mode that is not octal"},
      {"exist told after the files", existsAfterItsFiles.SerializeAsString() + exists.SerializeAsString(),
       "The desktop manifest has an unsafe version"},
      {"a component that does not exist", absentAtFault.SerializeAsString(), std::nullopt},
      {"one that exists with no files", exists.SerializeAsString(), "The desktop manifest exists but lists no files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readManifest(c.bytes).refusal, c.refusal);
  }
}

}  // namespace
}  // namespace dorvel::update
