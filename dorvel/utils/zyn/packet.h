#pragma once

// Frames on the launcher pipe and the bridge envelope inside them.
//
// A frame is 4 bytes id (signed, machine order), 4 bytes kind (always 1), then the envelope's JSON
// text in UTF-8 with its zero terminator. The envelope is {"type":1,"content":{"name":…,"arguments":[…]}}
// for a call and {"type":0,"content":…} for a reply.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace dorvel::zyn {

struct FunctionCall {
  std::string name;
  nlohmann::ordered_json arguments = nlohmann::ordered_json::array();

  nlohmann::ordered_json toJson() const;
};

struct JsonData {
  enum Type : int { reply = 0, call = 1 };
  int type = call;
  nlohmann::ordered_json content;

  // The JSON text without spaces; invalid UTF-8 in texts is replaced, never thrown.
  std::string encode() const;
};

// Native blocks made by `staple` are freed with ZynReleasePool::release.
struct NativeBlockDeleter {
  void operator()(void* block) const;
};
using NativeBlock = std::unique_ptr<std::byte, NativeBlockDeleter>;

struct Packet {
  static constexpr int32_t kInt32Size = 4;

  int32_t id = 0;
  int32_t kind = 1;
  std::string data;  // the envelope's text, terminator included

  static Packet of(int32_t id, const JsonData& envelope);

  int32_t size() const;
  // The frame in native memory: id, the constant 1, then `data`.
  NativeBlock staple() const;
};

// The whole frame of the envelope {"type":`type`,"content":`content`} as it goes on the pipe: the
// bytes Packet::of(id, envelope).staple() holds, built without copying `content`.
std::string frameOf(int32_t id, int type, const nlohmann::ordered_json& content);

// A call from the game launcher, as the UI loop dispatches it.
struct LauncherCall {
  int32_t id = 0;
  std::string name;
  nlohmann::json arguments = nlohmann::json::array();
};

// Reads one received frame strictly within `length`: a frame shorter than its header plus one
// byte, without a zero byte inside it, of another kind, with text that is not JSON, nested deeper
// than kMaxJsonDepth (refused with a log line before it is parsed) or without the envelope's
// members is not a frame (nullopt).
struct Frame {
  int32_t id = 0;
  int type = 0;
  nlohmann::ordered_json content;  // members in the order they arrived
};
std::optional<Frame> parseFrame(const void* bytes, std::size_t length);

// A frame that is a call (type 1) with a text "name" and an array "arguments"; null or missing
// arguments are no arguments.
std::optional<LauncherCall> parseLauncherCall(const void* bytes, std::size_t length);

// One notice on the studio pipe: JSON text {"name":…} without a frame header; "Save" carries the
// saved game's text "gameId".
struct StudioNotice {
  enum class Kind { save, other, tooDeep, unreadable } kind = Kind::unreadable;
  std::string gameId;  // save: the game the studio saved
  std::string error;   // unreadable: what is wrong with it
};
StudioNotice parseStudioNotice(std::string_view text);

}  // namespace dorvel::zyn
