#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/channels/encodable_value.h"

// The two messages between a page's script and the plugin, carried by the kit as a name and an
// argument list in JSON text.
//
//   "vimu-request"  (page to plugin):  [id, "method", {"type": "int"|"bool"|"string", "name": n, "value": v}, ...]
//   "vimu-response" (plugin to page):  [id, {"name": n, "type": "bool"|"int"|"string", "value": v}, ...]
//
// A response entry of a kind the page script cannot type (a 64-bit number, a real, a list, a map,
// null) carries its name only.
namespace chromium::kit {

inline constexpr const char* kPageRequestMessage = "vimu-request";
inline constexpr const char* kPageResponseMessage = "vimu-response";

// Messages longer than this are a misbehaving page; they are dropped unread.
inline constexpr std::size_t kLongestPageMessage = 1 << 20;

struct PageRequest {
  int32_t id = 0;
  std::string method;
  // Argument names to 32-bit integers, booleans or strings.
  engine::EncodableMap arguments;
};

// Answers one page request: the request's id and the application's reply map.
using PageReply = std::function<void(int32_t id, const engine::EncodableMap& reply)>;

// The request in a "vimu-request" argument list, or none when the list is not one: not JSON, too
// long, nested deeper than the form above, an id that is not a 32-bit integer, a method that is not
// a string. An argument entry that is not of the form above is skipped; of two entries with one
// name the later one counts.
std::optional<PageRequest> decodePageRequest(std::string_view argumentList);

// The "vimu-response" argument list for `reply`, entries in the map's order.
std::string encodePageResponse(int32_t id, const engine::EncodableMap& reply);

}  // namespace chromium::kit
