#pragma once

#include <string_view>

namespace dorvel {

// Deepest nesting of arrays and objects accepted in JSON that comes from outside the process (pipe
// frames, files on disk, stored records). Real documents nest a handful of levels; the bound keeps
// every recursive conversion and serialisation far from the end of the stack.
inline constexpr int kMaxJsonDepth = 256;

// True when no array or object in `text` nests deeper than `maxDepth`; brackets inside strings do
// not count. A linear scan that runs before any parser, so a hostile document is refused before
// anything recursive touches it. Text that is not JSON at all can pass; the parser refuses it.
bool jsonNestingWithin(std::string_view text, int maxDepth = kMaxJsonDepth);

}  // namespace dorvel
