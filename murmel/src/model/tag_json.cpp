/*
 * Converts protobuf messages to JSON keyed by field number and back, using reflection, so it works
 * for any message type without code of its own. Writing recurses between toTagJson and
 * scalarToJson, with maps handled apart. Reading checks the nesting depth, parses the text, and
 * lets a Reader walk the JSON and fill a scratch message. The caller's message is replaced only
 * after the whole text has been accepted.
 */
#include "murmel/src/model/tag_json.h"

#include <QByteArray>
#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "dorvel/utils/json_limits.h"

namespace murmel {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;
using Json = nlohmann::ordered_json;

// The explicit length keeps zero bytes inside the data; building from the pointer alone would stop
// at the first one.
std::string toBase64(const std::string& bytes) {
  return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64().toStdString();
}

// Converts one value: element `index` of a repeated field, or the single value of any other field,
// for which `index` is ignored and callers pass -1. Despite the name it also takes nested
// messages, which go back through toTagJson.
Json scalarToJson(const Message& message, const FieldDescriptor* field, int index) {
  const Reflection* reflection = message.GetReflection();
  const bool repeated = field->is_repeated();
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_BOOL:
      return repeated ? reflection->GetRepeatedBool(message, field, index) : reflection->GetBool(message, field);
    case FieldDescriptor::CPPTYPE_INT32:
      return repeated ? reflection->GetRepeatedInt32(message, field, index) : reflection->GetInt32(message, field);
    case FieldDescriptor::CPPTYPE_UINT32:
      return repeated ? reflection->GetRepeatedUInt32(message, field, index) : reflection->GetUInt32(message, field);
    // Text keeps all digits for JSON readers that hold numbers as doubles: 9007199254740993 would
    // otherwise reach them as 9007199254740992.
    case FieldDescriptor::CPPTYPE_INT64:
      return std::to_string(repeated ? reflection->GetRepeatedInt64(message, field, index)
                                     : reflection->GetInt64(message, field));
    case FieldDescriptor::CPPTYPE_UINT64:
      return std::to_string(repeated ? reflection->GetRepeatedUInt64(message, field, index)
                                     : reflection->GetUInt64(message, field));
    case FieldDescriptor::CPPTYPE_FLOAT:
      return repeated ? reflection->GetRepeatedFloat(message, field, index) : reflection->GetFloat(message, field);
    case FieldDescriptor::CPPTYPE_DOUBLE:
      return repeated ? reflection->GetRepeatedDouble(message, field, index) : reflection->GetDouble(message, field);
    // The number is written, not the name, so renaming an enumerator leaves stored text readable.
    case FieldDescriptor::CPPTYPE_ENUM:
      return repeated ? reflection->GetRepeatedEnumValue(message, field, index)
                      : reflection->GetEnumValue(message, field);
    case FieldDescriptor::CPPTYPE_STRING: {
      std::string value =
          repeated ? reflection->GetRepeatedString(message, field, index) : reflection->GetString(message, field);
      // Protobuf gives text and bytes the same C++ type, so only the declared type tells them
      // apart. Raw bytes need not be valid UTF-8, which a JSON string requires.
      if (field->type() == FieldDescriptor::TYPE_BYTES) return toBase64(value);
      return value;
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
      return toTagJson(repeated ? reflection->GetRepeatedMessage(message, field, index)
                                : reflection->GetMessage(message, field));
  }
  return nullptr;
}

// Map entries in key order, so the same map always gives the same text; an entry always carries
// both its key and its value.
Json mapToJson(const Message& message, const FieldDescriptor* field) {
  const Reflection* reflection = message.GetReflection();
  // Protobuf presents a map as a repeated field of entry messages whose key is field 1 and whose
  // value is field 2.
  const FieldDescriptor* keyField = field->message_type()->FindFieldByNumber(1);
  const FieldDescriptor* valueField = field->message_type()->FindFieldByNumber(2);
  const int count = reflection->FieldSize(message, field);
  std::vector<const Message*> entries;
  entries.reserve(static_cast<std::size_t>(count));
  // Only pointers are collected, so sorting moves no entries; they stay valid because the message
  // is not changed here.
  for (int i = 0; i < count; ++i) entries.push_back(&reflection->GetRepeatedMessage(message, field, i));
  // Keys are compared by their JSON text, which serves every key type but is not numeric order:
  // int32 keys 9 and 10 come out as 10, 9, since "10" sorts before "9".
  const auto keyText = [keyField](const Message* entry) { return scalarToJson(*entry, keyField, -1).dump(); };
  std::stable_sort(entries.begin(), entries.end(),
                   [&](const Message* a, const Message* b) { return keyText(a) < keyText(b); });
  Json array = Json::array();
  for (const Message* entry : entries) {
    Json pair = Json::object();
    // Both members are read by reflection without a presence check, so a key of 0 or an empty
    // value is still written.
    pair["1"] = scalarToJson(*entry, keyField, -1);
    pair["2"] = scalarToJson(*entry, valueField, -1);
    array.push_back(std::move(pair));
  }
  return array;
}

// ---- reading ----

class Reader {
 public:
  // Describes the failure once readMessage has returned false. Callers pass a failure up without
  // rewriting it, so it names the innermost field or message at fault.
  std::string error;

  // Fills `message` from one JSON object and stops at the first bad value, leaving the fields read
  // so far in place. That is why readTagJson hands it a scratch message.
  bool readMessage(const Json& json, Message& message) {
    if (!json.is_object()) return fail("expected an object", message.GetDescriptor()->full_name());
    const auto* descriptor = message.GetDescriptor();
    for (const auto& [key, value] : json.items()) {
      const auto tag = parseTag(key);
      if (!tag) continue;
      const FieldDescriptor* field = descriptor->FindFieldByNumber(*tag);
      if (field == nullptr) continue;
      if (!readField(value, message, field)) return false;
    }
    return true;
  }

 private:
  // Returns false so that a caller can record the reason and give up in one statement.
  bool fail(std::string_view what, std::string_view where) {
    error = std::string(what) + " at " + std::string(where);
    return false;
  }

  static std::optional<int> parseTag(const std::string& key) {
    int tag = 0;
    const auto* end = key.data() + key.size();
    auto [ptr, ec] = std::from_chars(key.data(), end, tag);
    // The whole key must be a positive decimal number that fits an int. "12" gives 12, while
    // "12a", "0", "-3" and "" give nothing, and readMessage then skips the key.
    if (ec != std::errc() || ptr != end || tag <= 0) return std::nullopt;
    return tag;
  }

  bool readField(const Json& value, Message& message, const FieldDescriptor* field) {
    if (field->is_repeated()) {
      if (!value.is_array()) return fail("expected an array", field->full_name());
      // Two different keys can name one field, since "1" and "01" both parse to 1. Clearing first
      // makes the later array replace the earlier one instead of extending it.
      message.GetReflection()->ClearField(&message, field);
      for (const auto& element : value) {
        if (!readValue(element, message, field, true)) return false;
      }
      return true;
    }
    // Null is not taken as "unset" here; an unset field is expressed by leaving its key out.
    if (value.is_null()) return fail("unexpected null", field->full_name());
    return readValue(value, message, field, false);
  }

  // Reads an integer that must fit T exactly, from a JSON integer or from decimal text. Numbers
  // with a fraction or exponent, such as 3.0, are held as floating point by the JSON library and
  // are refused.
  template <typename T>
  std::optional<T> integer(const Json& value) {
    // This test comes first because is_number_integer is also true for unsigned values, and those
    // above the int64 range would be misread there. For int32, 3000000000 exceeds 2147483647 and
    // is refused; for uint32 it passes.
    if (value.is_number_unsigned()) {
      const auto v = value.get<std::uint64_t>();
      if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
      return static_cast<T>(v);
    }
    if (value.is_number_integer()) {
      const auto v = value.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        // The sign is checked before the cast below, which would turn -1 into the largest uint64
        // value.
        if (v < 0) return std::nullopt;
        if (static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max()) return std::nullopt;
      } else {
        if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) return std::nullopt;
      }
      return static_cast<T>(v);
    }
    if (value.is_string()) {
      const auto& text = value.get_ref<const std::string&>();
      T v{};
      const auto* end = text.data() + text.size();
      auto [ptr, ec] = std::from_chars(text.data(), end, v);
      // The text must be used up entirely: "42" is taken, while "42 ", "+42" and "4.2" are
      // refused, as is a number too large for T.
      if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
      return v;
    }
    return std::nullopt;
  }

  static std::optional<double> real(const Json& value) {
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) {
      const auto& text = value.get_ref<const std::string&>();
      double v = 0;
      const auto* end = text.data() + text.size();
      auto [ptr, ec] = std::from_chars(text.data(), end, v);
      if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
      return v;
    }
    return std::nullopt;
  }

  static std::optional<bool> boolean(const Json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number_integer() || value.is_number_unsigned()) {
      const auto v = value.get<std::int64_t>();
      // Any other number is refused rather than counted as true, so 2 is an error.
      if (v == 0 || v == 1) return v == 1;
      return std::nullopt;
    }
    if (value.is_string()) {
      const auto& text = value.get_ref<const std::string&>();
      if (text == "true") return true;
      if (text == "false") return false;
    }
    return std::nullopt;
  }

  // Converts `value` to the field's C++ type and stores it, appending when `add` is set and
  // overwriting otherwise. Conversion comes before the store, so a refused scalar changes nothing.
  bool readValue(const Json& value, Message& message, const FieldDescriptor* field, bool add) {
    const Reflection* r = message.GetReflection();
    const auto wrong = [&] { return fail("value of the wrong kind", field->full_name()); };
    switch (field->cpp_type()) {
      case FieldDescriptor::CPPTYPE_BOOL: {
        auto v = boolean(value);
        if (!v) return wrong();
        add ? r->AddBool(&message, field, *v) : r->SetBool(&message, field, *v);
        return true;
      }
      case FieldDescriptor::CPPTYPE_INT32: {
        auto v = integer<std::int32_t>(value);
        if (!v) return wrong();
        add ? r->AddInt32(&message, field, *v) : r->SetInt32(&message, field, *v);
        return true;
      }
      case FieldDescriptor::CPPTYPE_UINT32: {
        auto v = integer<std::uint32_t>(value);
        if (!v) return wrong();
        add ? r->AddUInt32(&message, field, *v) : r->SetUInt32(&message, field, *v);
        return true;
      }
      case FieldDescriptor::CPPTYPE_INT64: {
        auto v = integer<std::int64_t>(value);
        if (!v) return wrong();
        add ? r->AddInt64(&message, field, *v) : r->SetInt64(&message, field, *v);
        return true;
      }
      case FieldDescriptor::CPPTYPE_UINT64: {
        auto v = integer<std::uint64_t>(value);
        if (!v) return wrong();
        add ? r->AddUInt64(&message, field, *v) : r->SetUInt64(&message, field, *v);
        return true;
      }
      case FieldDescriptor::CPPTYPE_FLOAT: {
        auto v = real(value);
        if (!v) return wrong();
        add ? r->AddFloat(&message, field, static_cast<float>(*v))
            : r->SetFloat(&message, field, static_cast<float>(*v));
        return true;
      }
      case FieldDescriptor::CPPTYPE_DOUBLE: {
        auto v = real(value);
        if (!v) return wrong();
        add ? r->AddDouble(&message, field, *v) : r->SetDouble(&message, field, *v);
        return true;
      }
      case FieldDescriptor::CPPTYPE_ENUM: {
        auto v = integer<std::int32_t>(value);
        // Only the int32 range is checked here, not whether the enumeration defines the number.
        if (!v) return wrong();
        add ? r->AddEnumValue(&message, field, *v) : r->SetEnumValue(&message, field, *v);
        return true;
      }
      case FieldDescriptor::CPPTYPE_STRING: {
        if (!value.is_string()) return wrong();
        std::string text = value.get<std::string>();
        if (field->type() == FieldDescriptor::TYPE_BYTES) {
          // Without the abort option Qt skips characters outside the Base64 alphabet, and damaged
          // text would decode to different bytes unnoticed.
          auto decoded =
              QByteArray::fromBase64Encoding(QByteArray::fromStdString(text), QByteArray::AbortOnBase64DecodingErrors);
          if (!decoded) return wrong();
          text = decoded.decoded.toStdString();
        }
        add ? r->AddString(&message, field, std::move(text)) : r->SetString(&message, field, std::move(text));
        return true;
      }
      case FieldDescriptor::CPPTYPE_MESSAGE: {
        // The child belongs to `message`, so it is not freed here. Map entries take this path too:
        // each {"1": key, "2": value} object is added as an entry message and read like any other
        // record.
        Message* child = add ? r->AddMessage(&message, field) : r->MutableMessage(&message, field);
        return readMessage(value, *child);
      }
    }
    return wrong();
  }
};

}  // namespace

// ListFields reports only fields that are set and repeated fields that are not empty, so a message
// with nothing set becomes {}.
Json toTagJson(const Message& message) {
  const Reflection* reflection = message.GetReflection();
  std::vector<const FieldDescriptor*> fields;
  reflection->ListFields(message, &fields);
  // The ordered JSON type keeps insertion order, so this sort decides the order of keys in the
  // text.
  std::sort(fields.begin(), fields.end(), [](auto* a, auto* b) { return a->number() < b->number(); });
  Json object = Json::object();
  for (const FieldDescriptor* field : fields) {
    const std::string key = std::to_string(field->number());
    // Must be tested before is_repeated, which is also true for maps.
    if (field->is_map()) {
      object[key] = mapToJson(message, field);
    } else if (field->is_repeated()) {
      Json array = Json::array();
      const int count = reflection->FieldSize(message, field);
      for (int i = 0; i < count; ++i) array.push_back(scalarToJson(message, field, i));
      object[key] = std::move(array);
    } else {
      object[key] = scalarToJson(message, field, -1);
    }
  }
  return object;
}

std::string writeTagJson(const Message& message) { return toTagJson(message).dump(); }

TagJsonRead readTagJson(std::string_view text, Message& message) {
  // Runs before parsing, so that over-deep text reaches neither the parser nor the recursion in
  // Reader.
  if (!dorvel::jsonNestingWithin(text)) return {false, "nested too deeply"};
  // With exceptions turned off, bad syntax yields a discarded value, which the next line tests.
  const Json json = Json::parse(text, nullptr, false);
  if (json.is_discarded()) return {false, "not JSON text"};
  // New() creates an empty message of the same concrete type and passes ownership to the caller.
  std::unique_ptr<Message> scratch(message.New());
  Reader reader;
  if (!reader.readMessage(json, *scratch)) return {false, reader.error};
  // CopyFrom clears the target first, so fields absent from the text end up unset instead of
  // keeping old values.
  message.CopyFrom(*scratch);
  return {true, {}};
}

}  // namespace murmel
