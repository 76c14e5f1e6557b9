// One frame received on the launcher or studio pipe, taken through everything the listeners do with
// it before the dispatch: the frame and envelope checks, the call's arguments, the log line of its
// name, and the echo of those arguments as a reply frame; and the studio's notice as its handler reads it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "dorvel/utils/json_limits.h"
#include "dorvel/utils/log.h"
#include "dorvel/utils/zyn/packet.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dorvel::zyn;
  const auto frame = parseFrame(data, size);
  const auto call = parseLauncherCall(data, size);
  FUZZ_REQUIRE(!call || frame);
  if (frame) {
    FUZZ_REQUIRE(dorvel::jsonNestingWithin(frame->content.dump()));
    // The call is read as the parser goes; it must be the one the parsed frame holds.
    const nlohmann::ordered_json& content = frame->content;
    const auto name = content.is_object() ? content.find("name") : content.end();
    const auto arguments = content.is_object() ? content.find("arguments") : content.end();
    const bool noArguments = arguments == content.end() || arguments->is_null();
    const bool isCall = frame->type == JsonData::call && name != content.end() && name->is_string() &&
                        (noArguments || arguments->is_array());
    FUZZ_REQUIRE(isCall == call.has_value());
    if (call) {
      FUZZ_REQUIRE(call->id == frame->id && call->name == name->get<std::string>());
      FUZZ_REQUIRE(call->arguments == (noArguments ? nlohmann::json::array() : nlohmann::json(*arguments)));
    }
  }
  if (call) {
    (void)dorvel::escapeForLog(call->name);
    const Packet reply = Packet::of(call->id, JsonData{JsonData::reply, nlohmann::ordered_json(call->arguments)});
    // The reply is itself a frame the peer can read back.
    std::string bytes(2 * Packet::kInt32Size, '\0');
    const std::int32_t kind = 1;
    std::memcpy(bytes.data(), &call->id, Packet::kInt32Size);
    std::memcpy(bytes.data() + Packet::kInt32Size, &kind, Packet::kInt32Size);
    bytes += reply.data;
    const auto echoed = parseFrame(bytes.data(), bytes.size());
    FUZZ_REQUIRE(echoed && echoed->id == call->id && echoed->type == JsonData::reply);
  }
  // The studio's notices are zero-terminated JSON text without a frame header.
  const void* terminator = std::memchr(data, '\0', size);
  const std::string notice(reinterpret_cast<const char*>(data),
                           terminator != nullptr ? static_cast<const std::uint8_t*>(terminator) - data : size);
  (void)dorvel::escapeForLog(notice);
  const StudioNotice studio = parseStudioNotice(notice);
  FUZZ_REQUIRE(studio.kind != StudioNotice::Kind::tooDeep || !dorvel::jsonNestingWithin(notice));
  FUZZ_REQUIRE(studio.kind == StudioNotice::Kind::unreadable || studio.error.empty());
  return 0;
}
