#include "chromium/kit/page_messages.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace chromium::kit {
namespace {

using Json = nlohmann::json;

// The list, its argument entries, and nothing inside them: the request form is this deep.
constexpr int kDeepestRequest = 2;

std::optional<int32_t> int32From(const Json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  if (value.is_number_unsigned()) {
    const auto number = value.get<uint64_t>();
    if (number > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return std::nullopt;
    return static_cast<int32_t>(number);
  }
  const auto number = value.get<int64_t>();
  if (number < std::numeric_limits<int32_t>::min() || number > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(number);
}

const Json* memberOf(const Json& object, const char* name) {
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

// One argument entry as a name and a value, or none when it is not of the request form.
std::optional<std::pair<std::string, engine::EncodableValue>> argumentFrom(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const Json* type = memberOf(entry, "type");
  const Json* name = memberOf(entry, "name");
  const Json* value = memberOf(entry, "value");
  if (!type || !type->is_string() || !name || !name->is_string() || !value) return std::nullopt;
  const auto& kind = type->get_ref<const std::string&>();
  const auto& key = name->get_ref<const std::string&>();
  if (kind == "int") {
    const auto number = int32From(*value);
    if (!number) return std::nullopt;
    return std::pair{key, engine::EncodableValue(*number)};
  }
  if (kind == "bool" && value->is_boolean()) return std::pair{key, engine::EncodableValue(value->get<bool>())};
  if (kind == "string" && value->is_string()) {
    return std::pair{key, engine::EncodableValue(value->get_ref<const std::string&>())};
  }
  return std::nullopt;
}

}  // namespace

std::optional<PageRequest> decodePageRequest(std::string_view argumentList) {
  if (argumentList.size() > kLongestPageMessage) return std::nullopt;
  bool tooDeep = false;
  // The parser runs without recursion; the callback drops everything below the request's depth,
  // so a deeply nested message costs a linear scan and nothing more.
  const Json list = Json::parse(
      argumentList,
      [&tooDeep](int depth, Json::parse_event_t, Json&) {
        if (depth > kDeepestRequest) tooDeep = true;
        return !tooDeep;
      },
      false);
  if (tooDeep || !list.is_array() || list.size() < 2) return std::nullopt;
  const auto id = int32From(list[0]);
  if (!id || !list[1].is_string()) return std::nullopt;
  PageRequest request{*id, list[1].get<std::string>(), {}};
  for (std::size_t i = 2; i < list.size(); ++i) {
    if (auto argument = argumentFrom(list[i])) {
      request.arguments.insert_or_assign(engine::EncodableValue(std::move(argument->first)),
                                         std::move(argument->second));
    }
  }
  return request;
}

std::string encodePageResponse(int32_t id, const engine::EncodableMap& reply) {
  Json list = Json::array({id});
  for (const auto& [key, value] : reply) {
    const auto* name = key.getIf<std::string>();
    if (!name) continue;
    Json entry{{"name", *name}};
    if (const auto* flag = value.getIf<bool>()) {
      entry["type"] = "bool";
      entry["value"] = *flag;
    } else if (const auto* number = value.getIf<int32_t>()) {
      entry["type"] = "int";
      entry["value"] = *number;
    } else if (const auto* text = value.getIf<std::string>()) {
      entry["type"] = "string";
      entry["value"] = *text;
    }
    list.push_back(std::move(entry));
  }
  // Text that is not valid UTF-8 goes out with replacement characters rather than failing.
  return list.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace chromium::kit
