#pragma once

// The GetDesktopVersion reply read from its wire form straight into the listings the comparison
// keeps. A large install lists a hundred thousand files, and parsed as one message the reply takes
// several times the memory of its bytes; here each file entry is parsed on its own, checked, and
// added to its component's listing.
//
// A reply that does not parse, and one that would reach outside the component folders (bad path
// components, a link target that leaves its component, an unsafe desktop version, an `exist`
// component listing no files), is refused.

#include <string_view>

#include "dorvel/update/manifest_listing.h"

namespace dorvel::update {

struct ListedManifest {
  ListedComponent updater;
  ListedComponent studio;
  ListedComponent desktop;
  ListedComponent launcher;
  // Why the reply is refused; every component is left empty then.
  UpdateError refusal;
};

ListedManifest readManifest(std::string_view encoded);

}  // namespace dorvel::update
