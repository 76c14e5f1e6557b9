#include "dorvel/update/manifest_reader.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "korvan/src/application.pb.h"
#include "korvan/src/gateway_messages.h"

namespace dorvel::update {

namespace {

using google::protobuf::internal::WireFormatLite;
using google::protobuf::io::CodedInputStream;

// GetDesktopVersionReply's components are its fields 1 to 4, in this order; a component's files
// are its field 4.
constexpr std::array<const char*, 4> kComponentNames = {"updater", "studio", "desktop", "launcher"};
constexpr int kDesktopField = 3;
constexpr int kFilesField = 4;

bool isPlainVersion(const std::string& version) {
  if (version.empty() || version == "." || version == "..") return false;
  return std::all_of(version.begin(), version.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

bool isSafeComponent(const std::string& component) {
  return !component.empty() && component != "." && component != ".." && component.find('/') == std::string::npos &&
         component.find('\0') == std::string::npos;
}

bool isStrictOctal(const std::string& mode) {
  return !mode.empty() && mode.size() <= 4 &&
         std::all_of(mode.begin(), mode.end(), [](char c) { return c >= '0' && c <= '7'; });
}

// A link target must name something inside the component folder, judged from the link's folder.
bool linkStaysInside(const ManifestFile& file) {
  const std::string& target = file.link();
  if (target.find('\0') != std::string::npos || target.front() == '/') return false;
  const std::filesystem::path root("component");
  std::filesystem::path folder = root;
  for (int i = 0; i + 1 < file.path_size(); ++i) folder /= file.path(i);
  const std::filesystem::path relative = (folder / target).lexically_normal().lexically_relative(root);
  return !relative.empty() && *relative.begin() != "..";
}

UpdateError fileRefusal(const std::string& name, const ManifestFile& file) {
  if (file.path().empty()) return "A " + name + " manifest file has no path";
  for (const std::string& component : file.path()) {
    if (!isSafeComponent(component)) return "A " + name + " manifest file has an unsafe path component";
  }
  if (file.size() < 0) return "A " + name + " manifest file has a negative size";
  if (!file.attributes().empty() && !isStrictOctal(file.attributes())) {
    return "A " + name + " manifest file has a mode that is not octal";
  }
  if (!file.link().empty() && !linkStaysInside(file)) return "A " + name + " manifest link points outside its folder";
  return std::nullopt;
}

// One component as it is read. A component field may come more than once, and its occurrences
// merge: the files of each are added in turn, and the other fields of all are parsed together.
struct ComponentReading {
  std::string otherFields;  // in wire form
  ManifestListing::Builder files;
  bool listsFiles = false;
  UpdateError fileRefusal;  // of the first unsafe file
};

// Walks the fields of one message's bytes, reading tags and lengths by the rules of protobuf's own
// parser, so that exactly the bytes it would refuse are refused.
class FieldWalk {
 public:
  FieldWalk(const std::uint8_t* data, int size) : data_(data), size_(size) {}

  bool atEnd() const { return at_ == size_; }
  int position() const { return at_; }

  // A tag of at most five bytes (higher bits dropped) with a field number.
  bool readTag(std::uint32_t& tag) {
    const std::optional<std::uint64_t> value = readVarint();
    tag = static_cast<std::uint32_t>(value.value_or(0));
    return value && WireFormatLite::GetTagFieldNumber(tag) != 0;
  }

  // A length of at most five bytes whose bytes are all there; `start` is where they begin, and the
  // walk goes on after them.
  bool readLength(int& start, int& length) {
    const std::optional<std::uint64_t> value = readVarint();
    if (!value || *value > static_cast<std::uint64_t>(size_ - at_)) return false;
    start = at_;
    length = static_cast<int>(*value);
    at_ += length;
    return true;
  }

  // Any other field, after its tag.
  bool skipField(std::uint32_t tag) {
    CodedInputStream input(data_ + at_, size_ - at_);
    if (!WireFormatLite::SkipField(&input, tag)) return false;
    at_ += input.CurrentPosition();
    return true;
  }

 private:
  std::optional<std::uint64_t> readVarint() {
    std::uint64_t value = 0;
    for (int index = 0; index < 5 && at_ < size_; ++index) {
      const std::uint8_t byte = data_[at_++];
      value |= static_cast<std::uint64_t>(byte & 0x7f) << (7 * index);
      if (byte < 0x80) return value;
    }
    return std::nullopt;
  }

  const std::uint8_t* data_;
  int size_;
  int at_ = 0;
};

bool isLengthDelimited(std::uint32_t tag) {
  return WireFormatLite::GetTagWireType(tag) == WireFormatLite::WIRETYPE_LENGTH_DELIMITED;
}

// One occurrence of a component: each file entry is parsed into `file` (reused, so that its
// strings keep their room) and added to the listing.
bool readComponent(const std::uint8_t* data, int size, const std::string& name, ManifestFile& file,
                   ComponentReading& reading) {
  // Every byte of listing text comes from a string of the component, so its size bounds the text.
  reading.files.reserve(static_cast<std::size_t>(size));
  FieldWalk walk(data, size);
  while (!walk.atEnd()) {
    const int fieldStart = walk.position();
    std::uint32_t tag = 0;
    if (!walk.readTag(tag)) return false;
    if (WireFormatLite::GetTagFieldNumber(tag) == kFilesField && isLengthDelimited(tag)) {
      int start = 0;
      int length = 0;
      if (!walk.readLength(start, length) || !file.ParseFromArray(data + start, length)) return false;
      reading.listsFiles = true;
      if (!reading.fileRefusal) reading.fileRefusal = fileRefusal(name, file);
      reading.files.add(file);
    } else {
      if (!walk.skipField(tag)) return false;
      reading.otherFields.append(reinterpret_cast<const char*>(data) + fieldStart,
                                 static_cast<std::size_t>(walk.position() - fieldStart));
    }
  }
  return true;
}

// The components' fields go to `readings`; the reply's other fields are parsed on their own, so
// that protobuf judges them as it would in the whole reply.
bool readReply(std::string_view encoded, std::array<ComponentReading, 4>& readings) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(encoded.data());
  const int size = static_cast<int>(encoded.size());
  ManifestFile file;
  std::string otherFields;
  FieldWalk walk(data, size);
  while (!walk.atEnd()) {
    const int fieldStart = walk.position();
    std::uint32_t tag = 0;
    if (!walk.readTag(tag)) return false;
    const int number = WireFormatLite::GetTagFieldNumber(tag);
    if (number <= static_cast<int>(readings.size()) && isLengthDelimited(tag)) {
      int start = 0;
      int length = 0;
      const auto index = static_cast<std::size_t>(number - 1);
      if (!walk.readLength(start, length) ||
          !readComponent(data + start, length, kComponentNames[index], file, readings[index])) {
        return false;
      }
    } else {
      if (!walk.skipField(tag)) return false;
      otherFields.append(reinterpret_cast<const char*>(data) + fieldStart,
                         static_cast<std::size_t>(walk.position() - fieldStart));
    }
  }
  return otherFields.empty() || GetDesktopVersionReply().ParseFromString(otherFields);
}

ListedManifest refused(std::string reason) {
  ListedManifest manifest;
  manifest.refusal = std::move(reason);
  return manifest;
}

}  // namespace

ListedManifest readManifest(std::string_view encoded) {
  if (encoded.size() > static_cast<std::size_t>(korvan::kMaxReplyBytes)) {
    return refused("The update manifest is larger than a reply can be");
  }
  std::array<ComponentReading, 4> readings;
  if (!readReply(encoded, readings)) return refused("The update manifest cannot be read");

  ListedManifest manifest;
  const std::array<ListedComponent*, 4> components = {&manifest.updater, &manifest.studio, &manifest.desktop,
                                                      &manifest.launcher};
  for (std::size_t index = 0; index < readings.size(); ++index) {
    ComponentReading& reading = readings[index];
    ComponentManifest fields;
    if (!fields.ParseFromString(reading.otherFields)) return refused("The update manifest cannot be read");
    // Checked in the order of the components, each as a whole, so the first fault named is the
    // same whatever order the fields came in.
    if (!manifest.refusal && fields.exist()) {
      const std::string name = kComponentNames[index];
      if (!reading.listsFiles) {
        manifest.refusal = "The " + name + " manifest exists but lists no files";
      } else if (index + 1 == kDesktopField && !isPlainVersion(fields.version())) {
        manifest.refusal = "The " + name + " manifest has an unsafe version";
      } else {
        manifest.refusal = std::move(reading.fileRefusal);
      }
    }
    ListedComponent& component = *components[index];
    component.exist = fields.exist();
    component.version = std::move(*fields.mutable_version());
    component.endpoint = std::move(*fields.mutable_endpoint());
    component.changeLog = std::move(*fields.mutable_changelog());
    component.files = std::move(reading.files).build();
  }
  if (manifest.refusal) return refused(std::move(*manifest.refusal));
  return manifest;
}

}  // namespace dorvel::update
