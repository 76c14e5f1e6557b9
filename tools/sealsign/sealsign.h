#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Development signing of seal.json files (see platform/seal/seal.h for the sealed form). Release
// keys never pass through here: the build only trusts the public key it is given.
namespace sealsign {

// Empty on success; otherwise what went wrong.
using Failure = std::optional<std::string>;

// A new Ed25519 key pair as PEM files: the private key (PKCS#8, mode 0600) and the public key
// (SubjectPublicKeyInfo).
Failure generateKeyPair(const std::filesystem::path& privateKeyOut, const std::filesystem::path& publicKeyOut);

// The sealed form of `json`, which must be a JSON object with at least one member and no "seal"
// member. Whitespace after the object's closing brace is dropped; everything before it is kept
// byte for byte.
struct Sealed {
  std::optional<std::string> file;
  std::string error;
};
Sealed seal(std::string_view json, const std::filesystem::path& privateKeyPem);

// Reads `input`, seals it and writes the result to `output`.
Failure signFile(const std::filesystem::path& privateKeyPem, const std::filesystem::path& input,
                 const std::filesystem::path& output);

// Writes a C++ source fragment defining `kTrustedPublicKey`, the raw bytes of the Ed25519 public
// key in `publicKeyPem`, for libseal's build.
Failure writePublicKeySource(const std::filesystem::path& publicKeyPem, const std::filesystem::path& output);

}  // namespace sealsign
