#include "platform/seal/seal.h"

#include <openssl/evp.h>

#include <memory>

#include "platform/seal/sealed_file.h"
// kTrustedPublicKey: the raw Ed25519 public key chosen when libseal was built.
#include "platform/seal/seal_public_key.inc"

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

bool signatureMatches(const sealfile::SealedParts& parts) {
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, kTrustedPublicKey, sizeof kTrustedPublicKey));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
  if (!key || !context) return false;
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(context.get(), parts.signature.data(), parts.signature.size(), parts.message.data(),
                          parts.message.size()) == 1;
}

}  // namespace

extern "C" int32_t seal_verify(const uint8_t* data, int32_t length) {
  if (data == nullptr || length < 0) return 0;
  try {
    const auto parts = sealfile::split({data, static_cast<std::size_t>(length)});
    return parts && signatureMatches(*parts) ? 1 : 0;
  } catch (...) {
    // Nothing may cross the C boundary; a failure to check is a failed check.
    return 0;
  }
}
