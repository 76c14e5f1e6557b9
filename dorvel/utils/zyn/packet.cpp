#include "dorvel/utils/zyn/packet.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "dorvel/utils/json_limits.h"
#include "dorvel/utils/log.h"
#include "zyn_vellix/src/zyn_binding.h"

namespace dorvel::zyn {

nlohmann::ordered_json FunctionCall::toJson() const {
  nlohmann::ordered_json json;
  json["name"] = name;
  json["arguments"] = arguments;
  return json;
}

nlohmann::ordered_json JsonData::toJson() const {
  nlohmann::ordered_json json;
  json["type"] = type;
  json["content"] = content;
  return json;
}

std::string JsonData::encode() const {
  return toJson().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void NativeBlockDeleter::operator()(void* block) const {
  ::zyn::ZynReleasePool::release(block);
}

Packet Packet::of(int32_t id, const JsonData& envelope) {
  Packet packet;
  packet.id = id;
  packet.data = envelope.encode();
  packet.data.push_back('\0');
  return packet;
}

int32_t Packet::size() const {
  return static_cast<int32_t>(data.size()) + 2 * kInt32Size;
}

NativeBlock Packet::staple() const {
  auto* block = static_cast<std::byte*>(std::malloc(static_cast<std::size_t>(size())));
  if (block == nullptr) throw std::bad_alloc();
  const int32_t constantKind = 1;
  std::memcpy(block, &id, kInt32Size);
  std::memcpy(block + kInt32Size, &constantKind, kInt32Size);
  std::memcpy(block + 2 * kInt32Size, data.data(), data.size());
  return NativeBlock(block);
}

std::optional<Frame> parseFrame(const void* bytes, std::size_t length) {
  constexpr std::size_t header = 2 * Packet::kInt32Size;
  if (bytes == nullptr || length < header + 1) return std::nullopt;
  const auto* raw = static_cast<const char*>(bytes);
  Frame frame;
  int32_t kind = 0;
  std::memcpy(&frame.id, raw, Packet::kInt32Size);
  std::memcpy(&kind, raw + Packet::kInt32Size, Packet::kInt32Size);
  if (kind != 1) return std::nullopt;
  const void* terminator = std::memchr(raw + header, '\0', length - header);
  if (terminator == nullptr) return std::nullopt;
  std::string_view text(raw + header, static_cast<std::size_t>(static_cast<const char*>(terminator) - (raw + header)));
  if (!jsonNestingWithin(text)) {
    log("Dropped a pipe frame nested deeper than " + std::to_string(kMaxJsonDepth) + " levels", LogLevel::warning);
    return std::nullopt;
  }
  nlohmann::ordered_json envelope = nlohmann::ordered_json::parse(text, nullptr, false);
  if (envelope.is_discarded() || !envelope.is_object()) return std::nullopt;
  auto type = envelope.find("type");
  if (type == envelope.end() || !type->is_number_integer()) return std::nullopt;
  int64_t typeValue = type->get<int64_t>();
  if (typeValue != JsonData::reply && typeValue != JsonData::call) return std::nullopt;
  frame.type = static_cast<int>(typeValue);
  auto content = envelope.find("content");
  if (content == envelope.end()) return std::nullopt;
  frame.content = std::move(*content);
  return frame;
}

std::optional<LauncherCall> parseLauncherCall(const void* bytes, std::size_t length) {
  auto frame = parseFrame(bytes, length);
  if (!frame || frame->type != JsonData::call || !frame->content.is_object()) return std::nullopt;
  auto name = frame->content.find("name");
  auto arguments = frame->content.find("arguments");
  if (name == frame->content.end() || !name->is_string()) return std::nullopt;
  bool hasArguments = arguments != frame->content.end() && !arguments->is_null();
  if (hasArguments && !arguments->is_array()) return std::nullopt;
  LauncherCall call;
  call.id = frame->id;
  call.name = name->get<std::string>();
  if (hasArguments) call.arguments = nlohmann::json(*arguments);
  return call;
}

StudioNotice parseStudioNotice(std::string_view text) {
  using Kind = StudioNotice::Kind;
  if (!jsonNestingWithin(text)) return {Kind::tooDeep, {}, {}};
  const nlohmann::json notice = nlohmann::json::parse(text, nullptr, false);
  const auto name = notice.is_object() ? notice.find("name") : notice.end();
  if (notice.is_discarded() || !notice.is_object() || name == notice.end() || !name->is_string()) {
    return {Kind::unreadable, {}, "The studio's notice is not a JSON object with a text \"name\""};
  }
  if (name->get_ref<const std::string&>() != "Save") return {Kind::other, {}, {}};
  const auto gameId = notice.find("gameId");
  if (gameId == notice.end() || !gameId->is_string()) {
    return {Kind::unreadable, {}, "The studio's \"Save\" notice has no text \"gameId\""};
  }
  return {Kind::save, gameId->get<std::string>(), {}};
}

}  // namespace dorvel::zyn
