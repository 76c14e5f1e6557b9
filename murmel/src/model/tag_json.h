#pragma once

#include <google/protobuf/message.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

// The tag-keyed JSON form of chat records, in which the local database keeps nested records
// (message meta, rich spans, notices): an object keyed by the decimal field numbers of the set
// fields, in ascending order; enumerations as numbers, 64-bit integers as decimal text, bytes as
// Base64, nested records as objects, repeated fields as arrays and maps as arrays of
// {"1": key, "2": value}.
namespace murmel {

nlohmann::ordered_json toTagJson(const google::protobuf::Message& message);
std::string writeTagJson(const google::protobuf::Message& message);

struct TagJsonRead {
  bool ok = false;
  std::string error;  // why the text was refused, when !ok
};

// Reads `text` into `message`. Numbers are also accepted as decimal text and booleans also as
// "true", "false", 1 or 0; keys that name no field are skipped. A value of a kind its field cannot
// take refuses the whole text and leaves `message` unchanged.
TagJsonRead readTagJson(std::string_view text, google::protobuf::Message& message);

}  // namespace murmel
