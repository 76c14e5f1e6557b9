#pragma once

#include <algorithm>
#include <string_view>

namespace dorvel {

// True when `text` can go out as gRPC metadata (an access token): printable ASCII, 0x20-0x7E.
// gRPC aborts the process on any other byte, so callers refuse such text instead.
inline bool canTravelAsMetadata(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

}  // namespace dorvel
