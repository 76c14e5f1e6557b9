#pragma once

// The contacts checksum both ends of the chat stream compute, so a client learns with a short
// request whether the friend list it holds is still the service's.

#include <string>
#include <vector>

namespace murmel {

// 32 lowercase hexadecimal digits: the MD5 digest of the user ids sorted by their UTF-16 code
// units and joined without separator, each code unit taken as one byte (its low 8 bits; for ASCII
// ids the UTF-8 bytes). With no ids it is the digest of the empty text.
std::string contactsChecksum(std::vector<std::string> userIds);

}  // namespace murmel
