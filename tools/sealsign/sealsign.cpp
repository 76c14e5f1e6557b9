/*
 * Creates Ed25519 key pairs, signs JSON objects and turns a public key into source text, with
 * OpenSSL doing the cryptography. signFile() reads its input, passes it to seal() and opens the
 * output only once sealing has succeeded, so refused input leaves an existing output as it was.
 * Errors travel back as text, and nothing is kept between calls.
 */
#include "tools/sealsign/sealsign.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/seal/sealed_file.h"

namespace sealsign {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
// The result of fclose() is lost here, so the writers below release the file and close it
// themselves; this deleter serves reading and the error paths.
struct FileClose {
  void operator()(FILE* file) const { std::fclose(file); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using File = std::unique_ptr<FILE, FileClose>;

// Opens `path` for writing, created or truncated with `mode` (applied even when it existed).
File openForWriting(const std::filesystem::path& path, mode_t mode) {
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (descriptor < 0) return nullptr;
  // open() reduces the mode by the umask and ignores it for an existing file. Setting it here,
  // before anything is written, gives the exact bits in both cases.
  if (::fchmod(descriptor, mode) != 0) {
    ::close(descriptor);
    return nullptr;
  }
  File file(::fdopen(descriptor, "wb"));
  // A successful fdopen() takes over the descriptor, so it is closed by hand only when that fails.
  if (!file) ::close(descriptor);
  return file;
}

std::optional<std::string> readWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  // An empty file yields an empty string and not an error; seal() then refuses it because it isn't
  // JSON.
  content << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(content).str();
}

Pkey readKey(const std::filesystem::path& path, bool privateKey) {
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) return nullptr;
  Pkey key(privateKey ? PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr)
                      : PEM_read_PUBKEY(file.get(), nullptr, nullptr, nullptr));
  // Keys of other types, such as RSA, count as unreadable, so callers can rely on having an
  // Ed25519 key.
  if (key && EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) return nullptr;
  return key;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

Failure generateKeyPair(const std::filesystem::path& privateKeyOut, const std::filesystem::path& publicKeyOut) {
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
  EVP_PKEY* generated = nullptr;
  if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &generated) != 1) {
    return "cannot generate an Ed25519 key";
  }
  Pkey key(generated);

  File privateFile = openForWriting(privateKeyOut, 0600);
  // Written data may still sit in the buffer, and an error such as a full disk can show up only on
  // closing, so fclose() is part of the check. If the write itself fails, release() isn't reached
  // and the deleter closes the file.
  if (!privateFile || PEM_write_PrivateKey(privateFile.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
      std::fclose(privateFile.release()) != 0) {
    return "cannot write the private key to " + privateKeyOut.string();
  }
  File publicFile = openForWriting(publicKeyOut, 0644);
  if (!publicFile || PEM_write_PUBKEY(publicFile.get(), key.get()) != 1 || std::fclose(publicFile.release()) != 0) {
    return "cannot write the public key to " + publicKeyOut.string();
  }
  return std::nullopt;
}

Sealed seal(std::string_view json, const std::filesystem::path& privateKeyPem) {
  while (!json.empty() && isSpace(json.back())) json.remove_suffix(1);
  // The last argument turns exceptions off; bad input gives a discarded value instead.
  const auto parsed = nlohmann::json::parse(json, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return {std::nullopt, "the input is not a JSON object"};
  if (parsed.empty()) return {std::nullopt, "the input object has no member"};
  if (parsed.contains("seal")) return {std::nullopt, "the input already has a \"seal\" member"};

  // The object's closing brace moves behind the signature member.
  const std::string_view message = json.substr(0, json.size() - 1);
  Pkey key = readKey(privateKeyPem, true);
  if (!key) return {std::nullopt, "cannot read an Ed25519 private key from " + privateKeyPem.string()};
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
  sealfile::Signature signature{};
  // Goes in as the room in the buffer and comes back as the length written, which must fill the
  // signature exactly.
  std::size_t signatureSize = signature.size();
  // Ed25519 does its own hashing, so no digest is named and the message is signed in one call. For
  // {"a":1} the signature covers the first 6 of 7 bytes, without the closing brace.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), signature.data(), &signatureSize,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      signatureSize != signature.size()) {
    return {std::nullopt, "signing failed"};
  }
  return {sealfile::join(message, signature), {}};
}

Failure signFile(const std::filesystem::path& privateKeyPem, const std::filesystem::path& input,
                 const std::filesystem::path& output) {
  const auto json = readWhole(input);
  if (!json) return "cannot read " + input.string();
  const Sealed sealed = seal(*json, privateKeyPem);
  if (!sealed.file) return input.string() + ": " + sealed.error;
  File out = openForWriting(output, 0644);
  if (!out || std::fwrite(sealed.file->data(), 1, sealed.file->size(), out.get()) != sealed.file->size() ||
      std::fclose(out.release()) != 0) {
    return "cannot write " + output.string();
  }
  return std::nullopt;
}

Failure writePublicKeySource(const std::filesystem::path& publicKeyPem, const std::filesystem::path& output) {
  Pkey key = readKey(publicKeyPem, false);
  if (!key) return "cannot read an Ed25519 public key (PEM) from " + publicKeyPem.string();
  unsigned char raw[sealfile::kPublicKeySize];
  std::size_t rawSize = sizeof raw;
  if (EVP_PKEY_get_raw_public_key(key.get(), raw, &rawSize) != 1 || rawSize != sizeof raw) {
    return "cannot take the raw public key from " + publicKeyPem.string();
  }
  std::ostringstream source;
  source << "// Generated by sealsign from " << publicKeyPem.filename().string() << ".\n"
         << "static const unsigned char kTrustedPublicKey[" << sizeof raw << "] = {";
  // A line break comes before every eighth byte. The two hex digits are written separately to keep
  // a leading zero: 10 becomes 0x0a, not 0xa. The array size above is written before std::hex
  // takes effect, so it stays decimal.
  for (std::size_t i = 0; i < sizeof raw; ++i) {
    source << (i % 8 == 0 ? "\n   " : "") << " 0x" << std::hex << (raw[i] >> 4) << (raw[i] & 0xf) << ",";
  }
  source << "\n};\n";
  const std::string text = std::move(source).str();
  File out = openForWriting(output, 0644);
  if (!out || std::fwrite(text.data(), 1, text.size(), out.get()) != text.size() || std::fclose(out.release()) != 0) {
    return "cannot write " + output.string();
  }
  return std::nullopt;
}

}  // namespace sealsign
