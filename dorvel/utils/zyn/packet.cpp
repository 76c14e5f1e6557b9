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

namespace {

// The envelope's text as JsonData::toJson would give it, without copying `content` into an
// envelope first.
void appendEnvelope(std::string& out, int type, const nlohmann::ordered_json& content) {
  out += R"({"type":)";
  out += std::to_string(type);
  out += R"(,"content":)";
  out += content.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  out += '}';
}

// The parts of a frame: its id, the envelope's type and its content, read as `Json` (member
// order kept or not).
template <typename Json>
struct Envelope {
  int32_t id = 0;
  int type = 0;
  Json content;
};

}  // namespace

std::string JsonData::encode() const {
  std::string text;
  appendEnvelope(text, type, content);
  return text;
}

void NativeBlockDeleter::operator()(void* block) const {
  ::zyn::ZynReleasePool::release(block);
}

Packet Packet::of(int32_t id, const JsonData& envelope) {
  Packet packet;
  packet.id = id;
  appendEnvelope(packet.data, envelope.type, envelope.content);
  packet.data.push_back('\0');
  return packet;
}

std::string frameOf(int32_t id, int type, const nlohmann::ordered_json& content) {
  const int32_t constantKind = 1;
  std::string frame(2 * Packet::kInt32Size, '\0');
  std::memcpy(frame.data(), &id, Packet::kInt32Size);
  std::memcpy(frame.data() + Packet::kInt32Size, &constantKind, Packet::kInt32Size);
  appendEnvelope(frame, type, content);
  frame.push_back('\0');
  return frame;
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

namespace {

template <typename Json>
std::optional<Envelope<Json>> parseEnvelope(const void* bytes, std::size_t length) {
  constexpr std::size_t header = 2 * Packet::kInt32Size;
  if (bytes == nullptr || length < header + 1) return std::nullopt;
  const auto* raw = static_cast<const char*>(bytes);
  Envelope<Json> frame;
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
  Json envelope = Json::parse(text, nullptr, false);
  if (envelope.is_discarded() || !envelope.is_object()) return std::nullopt;
  auto type = envelope.find("type");
  if (type == envelope.end() || !type->is_number_integer()) return std::nullopt;
  int64_t typeValue = type->template get<int64_t>();
  if (typeValue != JsonData::reply && typeValue != JsonData::call) return std::nullopt;
  frame.type = static_cast<int>(typeValue);
  auto content = envelope.find("content");
  if (content == envelope.end()) return std::nullopt;
  frame.content = std::move(*content);
  return frame;
}

}  // namespace

std::optional<Frame> parseFrame(const void* bytes, std::size_t length) {
  auto envelope = parseEnvelope<nlohmann::ordered_json>(bytes, length);
  if (!envelope) return std::nullopt;
  return Frame{envelope->id, envelope->type, std::move(envelope->content)};
}

std::optional<LauncherCall> parseLauncherCall(const void* bytes, std::size_t length) {
  // Read straight into the handlers' JSON type: the arguments are moved out, never converted.
  auto frame = parseEnvelope<nlohmann::json>(bytes, length);
  if (!frame || frame->type != JsonData::call || !frame->content.is_object()) return std::nullopt;
  auto name = frame->content.find("name");
  auto arguments = frame->content.find("arguments");
  if (name == frame->content.end() || !name->is_string()) return std::nullopt;
  bool hasArguments = arguments != frame->content.end() && !arguments->is_null();
  if (hasArguments && !arguments->is_array()) return std::nullopt;
  LauncherCall call;
  call.id = frame->id;
  call.name = std::move(name->get_ref<std::string&>());
  if (hasArguments) call.arguments = std::move(*arguments);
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
