#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The byte form of a sealed file (see platform/seal/seal.h), shared by libseal, which splits a
// file, and the signing tool, which builds one.
namespace sealfile {

inline constexpr std::size_t kSignatureSize = 64;
inline constexpr std::size_t kPublicKeySize = 32;
using Signature = std::array<uint8_t, kSignatureSize>;

// What stands between the message and the signature, and what ends the file.
inline constexpr std::string_view kMemberOpening = ",\"seal\":\"";
inline constexpr std::string_view kClosing = "\"}";
inline constexpr std::size_t kEncodedSignatureSize = 88;
inline constexpr std::size_t kTrailerSize = kMemberOpening.size() + kEncodedSignatureSize + kClosing.size();

struct SealedParts {
  std::span<const uint8_t> message;
  Signature signature;
};

// The message and the signature of `file`; nothing when the file does not end in the exact
// trailer form (including a signature whose base64 is not the canonical encoding) or its message
// is empty.
std::optional<SealedParts> split(std::span<const uint8_t> file);

// `message` followed by the trailer that carries `signature`.
std::string join(std::string_view message, const Signature& signature);

}  // namespace sealfile
