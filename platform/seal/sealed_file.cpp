#include "platform/seal/sealed_file.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

namespace sealfile {
namespace {

// Standard base64 with padding, as EVP_EncodeBlock writes it (plus its terminating NUL).
std::array<char, kEncodedSignatureSize + 1> encode(const Signature& signature) {
  std::array<char, kEncodedSignatureSize + 1> text{};
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), signature.data(), static_cast<int>(signature.size()));
  return text;
}

bool endsWith(std::span<const uint8_t> bytes, std::size_t offset, std::string_view expected) {
  return std::memcmp(bytes.data() + offset, expected.data(), expected.size()) == 0;
}

}  // namespace

std::optional<SealedParts> split(std::span<const uint8_t> file) {
  if (file.size() <= kTrailerSize) return std::nullopt;
  const std::size_t messageSize = file.size() - kTrailerSize;
  const std::size_t encodedAt = messageSize + kMemberOpening.size();
  if (!endsWith(file, messageSize, kMemberOpening) || !endsWith(file, encodedAt + kEncodedSignatureSize, kClosing)) {
    return std::nullopt;
  }

  // 88 base64 characters decode to 66 bytes, the last two being the padding's zeros.
  std::array<unsigned char, kEncodedSignatureSize / 4 * 3> decoded{};
  const int decodedSize =
      EVP_DecodeBlock(decoded.data(), file.data() + encodedAt, static_cast<int>(kEncodedSignatureSize));
  if (decodedSize != static_cast<int>(decoded.size())) return std::nullopt;

  SealedParts parts{file.first(messageSize), {}};
  std::copy_n(decoded.begin(), kSignatureSize, parts.signature.begin());
  // Only the canonical text is accepted, so no two files carry the same signature: the decoder
  // would otherwise let unused low bits or other padding through.
  const auto canonical = encode(parts.signature);
  if (std::memcmp(canonical.data(), file.data() + encodedAt, kEncodedSignatureSize) != 0) return std::nullopt;
  return parts;
}

std::string join(std::string_view message, const Signature& signature) {
  const auto encoded = encode(signature);
  std::string file;
  file.reserve(message.size() + kTrailerSize);
  file.append(message);
  file.append(kMemberOpening);
  file.append(encoded.data(), kEncodedSignatureSize);
  file.append(kClosing);
  return file;
}

}  // namespace sealfile
